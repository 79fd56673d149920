/*
 * Fills "%" slots of a format from a list of typed arguments, without handing the format itself to
 * printf. Both public functions walk the text the same way: readSlot parses one slot and reports
 * where it ends, and the walk resumes there. One writes the arguments out, the other only records
 * which kind each argument is read as. Their rules for numbering and for skipping unknown kinds
 * must stay the same, or the recorded kinds no longer describe what is written.
 */
#include "platform/locale/LocalizedFormat.h"

#include <cctype>
#include <cstdio>

namespace platform::ui {
namespace {

std::string asText(const FormatArg& a, int decimals) {
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&a)) return std::to_string(*u);
  char buf[64];
  // Without a given precision this uses 6 decimals, as printf does.
  std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 6 : decimals, std::get<double>(a));
  return buf;
}

std::string asNumber(const FormatArg& a, char kind, int decimals) {
  if (std::holds_alternative<std::string>(a)) return std::get<std::string>(a);
  // Integers are widened first, so "%.1f" given the integer 3 shows "3.0".
  if (kind == 'f') {
    double v = std::holds_alternative<double>(a) ? std::get<double>(a)
               : std::holds_alternative<std::int64_t>(a) ? double(std::get<std::int64_t>(a))
                                                         : double(std::get<std::uint64_t>(a));
    return asText(FormatArg{v}, decimals);
  }
  if (auto* d = std::get_if<double>(&a)) {
    // The cast drops the fraction towards zero: 2.9 shows as "2".
    return kind == 'u' && *d < 0 ? "0" : std::to_string(std::int64_t(*d));
  }
  if (kind == 'u') {
    if (auto* i = std::get_if<std::int64_t>(&a)) return std::to_string(std::uint64_t(*i));
  }
  return asText(a, decimals);
}

// One "%..." slot of a format, read from the '%' at format[start] (not "%%").
struct Slot {
  std::size_t end = 0;       // one past its last character
  std::size_t position = 0;  // 1-based argument number of "N$", 0 when unnumbered
  int decimals = -1;         // of ".N", -1 when not given
  char kind = 0;             // the conversion character, 0 when the format ends inside it
};

Slot readSlot(const std::string& format, std::size_t start) {
  Slot slot;
  std::size_t i = start + 1;
  // Optional position "N$".
  std::size_t position = 0;
  std::size_t j = i;
  // At most three digits are read, which caps a position at 999 and so bounds how far
  // formatArgumentKinds grows its result.
  while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && j - i < 3) {
    position = position * 10 + std::size_t(format[j] - '0');
    ++j;
  }
  // Digits count only when '$' follows and the number is not 0. Otherwise i stays on the first
  // digit, which becomes an unknown kind: "%5d" is written unchanged.
  if (j > i && j < format.size() && format[j] == '$' && position > 0) {
    slot.position = position;
    i = j + 1;
  }
  // Optional precision ".N" (numbers only), then length modifiers.
  if (i < format.size() && format[i] == '.') {
    std::size_t k = i + 1;
    int d = 0;
    while (k < format.size() && std::isdigit(static_cast<unsigned char>(format[k])) && k - i <= 2) {
      d = d * 10 + (format[k] - '0');
      ++k;
    }
    // A '.' without digits is not consumed and ends up as the unknown kind itself.
    if (k > i + 1) {
      slot.decimals = d;
      i = k;
    }
  }
  while (i < format.size() && (format[i] == 'l' || format[i] == 'q' || format[i] == 'h') && i - start < 8) ++i;
  // The format ended inside the slot: kind stays 0 and the caller copies the rest as text.
  if (i >= format.size()) {
    slot.end = format.size();
    return slot;
  }
  slot.kind = format[i];
  slot.end = i + 1;
  return slot;
}

bool knownKind(char kind) {
  return kind == '@' || kind == 'd' || kind == 'i' || kind == 'u' || kind == 'f';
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
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const Slot slot = readSlot(format, i);
    // Numbered slots leave the running counter alone: in "%2$@ %@" the second slot still takes
    // argument 1.
    const std::size_t index = slot.position > 0 ? slot.position - 1 : next;
    if (!knownKind(slot.kind) || index >= args.size()) {
      out += format.substr(i, slot.end - i);  // shown as it stands, no argument read
      // One short of the end, because the loop's own ++i takes the last step.
      i = slot.end - 1;
      continue;
    }
    // Counted only after the check above, so an unknown slot uses up no argument.
    if (slot.position == 0) ++next;
    const FormatArg& a = args[index];
    if (slot.kind == '@') {
      out += asText(a, slot.decimals);
    } else {
      out += asNumber(a, slot.kind == 'i' ? 'd' : slot.kind, slot.decimals);
    }
    i = slot.end - 1;
  }
  return out;
}

std::string formatArgumentKinds(const std::string& format) {
  std::string kinds;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    const Slot slot = readSlot(format, i);
    i = slot.end - 1;
    if (!knownKind(slot.kind)) continue;  // written as it stands: reads nothing
    const std::size_t index = slot.position > 0 ? slot.position - 1 : next;
    if (slot.position == 0) ++next;
    const char kind = slot.kind == 'i' ? 'd' : slot.kind;
    // Skipped arguments are filled with '-': "%2$d" alone gives "-d".
    if (kinds.size() <= index) kinds.resize(index + 1, '-');
    // Once '?', an entry stays so, as it matches neither '-' nor a known kind.
    kinds[index] = kinds[index] == '-' || kinds[index] == kind ? kind : '?';
  }
  return kinds;
}

}  // namespace platform::ui
