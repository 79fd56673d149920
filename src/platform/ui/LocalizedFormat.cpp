/*
 * Fills printf-like slots in a format string from a list of typed arguments. The slot's letter
 * picks asText or asNumber, and the stored type of the argument decides the conversion, so a
 * mismatch between the two never misreads memory. Slots that cannot be filled are copied to the
 * output as written.
 */
#include "platform/ui/LocalizedFormat.h"

#include <cctype>
#include <cstdio>

namespace platform::ui {
namespace {

std::string asText(const FormatArg& a, int decimals) {
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&a)) return std::to_string(*u);
  char buf[64];
  // Without a precision, six decimals are printed, as in printf.
  std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 6 : decimals, std::get<double>(a));
  return buf;
}

std::string asNumber(const FormatArg& a, char kind, int decimals) {
  if (std::holds_alternative<std::string>(a)) return std::get<std::string>(a);
  if (kind == 'f') {
    double v = std::holds_alternative<double>(a) ? std::get<double>(a)
               : std::holds_alternative<std::int64_t>(a) ? double(std::get<std::int64_t>(a))
                                                         : double(std::get<std::uint64_t>(a));
    return asText(FormatArg{v}, decimals);
  }
  // The fraction is cut off, not rounded: 2.9 prints as 2. A negative value in an unsigned slot
  // prints as 0.
  if (auto* d = std::get_if<double>(&a)) {
    return kind == 'u' && *d < 0 ? "0" : std::to_string(std::int64_t(*d));
  }
  if (kind == 'u') {
    if (auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(std::uint64_t(*i));
  }
  return asText(a, decimals);
}

}  // namespace

std::string formatLocalized(const std::string& format, const std::vector<FormatArg>& args) {
  std::string out;
  std::size_t next = 0;  // the argument the next unnumbered slot takes
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    const std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      continue;
    }
    // Optional position "N$".
    std::size_t position = 0;
    // Reads at most three digits. In "%2$@" they give position 2, so index 1; without the "$" they
    // are no position, and "%5d" comes out unchanged.
    std::size_t j = i;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && j - i < 3) {
      position = position * 10 + std::size_t(format[j] - '0');
      ++j;
    }
    if (j > i && j < format.size() && format[j] == '$' && position > 0) {
      i = j + 1;
    } else {
      position = 0;
    }
    // Optional precision ".N" (numbers only), then length modifiers.
    int decimals = -1;
    if (i < format.size() && format[i] == '.') {
      std::size_t k = i + 1;
      int d = 0;
      // Takes at most two digits, so "%.2f" turns 1.5 into 1.50.
      while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])) && k - i <= 2) {
        d = d * 10 + (format[k] - '0');
        ++k;
      }
      if (k > i + 1) {
        decimals = d;
        i = k;
      }
    }
    while (i < format.size() && (format[i] == 'l' || format[i] == 'q' || format[i] == 'h') && i - start < 8) ++i;
    // The format ended inside a slot: its text is kept as it is.
    if (i >= format.size()) {
      out += format.substr(start);
      break;
    }
    const char kind = format[i];
    const bool known = kind == '@' || kind == 'd' || kind == 'i' || kind == 'u' || kind == 'f';
    const std::size_t index = position > 0 ? position - 1 : next;
    if (!known || index >= args.size()) {
      out += format.substr(start, i - start + 1);  // shown as it stands, no argument read
      continue;
    }
    // Numbered slots leave the counter alone: in "%2$@ %@" the second slot takes the first
    // argument.
    if (position == 0) ++next;
    const FormatArg& a = args[index];
    if (kind == '@') {
      out += asText(a, decimals);
    } else {
      out += asNumber(a, kind == 'i' ? 'd' : kind, decimals);
    }
  }
  return out;
}

}  // namespace platform::ui
