/*
 * Escapes text for query strings and takes such strings apart byte by byte, whatever the character
 * encoding. urlEncode and urlDecode cut their input at the first zero byte, while percentEncodeAll
 * escapes zero bytes too. parseUrlQuery splits first and decodes afterwards, so an escaped &
 * inside a value does not split it.
 */
#include "core/common/UrlUtils.h"

#include <cstring>

#include "core/common/StringUtils.h"

namespace {
const char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string* out, unsigned char byte) {
  out->push_back('%');
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0x0F]);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool keptByMode(unsigned char c, int mode) {
  // Mode 1 keeps the % sign, so text that already holds escapes is not escaped twice.
  if (mode == 1) return c >= 33 && c <= 127 && std::strchr("\\\"^&`<>[]{}", c) == nullptr;
  // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out before
  // the call.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-_.!~*'()", c) != nullptr);
}

// The text up to its first zero byte.
std::string untilNul(const std::string& text) { return text.substr(0, text.find('\0')); }
}  // namespace

std::string percentEncodeAll(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) appendEscaped(&out, static_cast<unsigned char>(c));
  return out;
}

std::string urlEncode(const std::string& text, bool form, int mode) {
  std::string out;
  for (char ch : untilNul(text)) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && form && mode == 0) {
      out.push_back('+');
    } else if (keptByMode(c, mode)) {
      out.push_back(ch);
    } else {
      appendEscaped(&out, c);
    }
  }
  return out;
}

std::string urlDecode(const std::string& text, bool form) {
  std::string in = untilNul(text);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // An escape cut off by the end of the text counts as malformed: "%4" gives "?" and then "4",
      // since only the % is consumed.
      int high = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
      int low = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        out.push_back('?');
      }
    } else if (c == '+' && form) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // A decoded %00 ends the result as well: "a%00b" gives "a".
  return untilNul(out);
}

std::map<std::string, std::string> parseUrlQuery(const std::string& url) {
  std::map<std::string, std::string> result;
  std::size_t mark = url.find('?');
  if (mark == std::string::npos) return result;
  std::string query = url.substr(mark + 1);
  if (sdk::common::isBlank(query)) return result;
  std::size_t start = 0;
  while (true) {
    std::size_t end = query.find('&', start);
    std::string piece = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t eq = piece.find('=');
    // A piece that starts with "=" has no key and is skipped. One without "=" serves as both key
    // and value, so "?a=1&flag" gives a -> 1 and flag -> flag. When a key is repeated, the last
    // value wins.
    if (eq != 0) {
      std::string key = eq == std::string::npos ? piece : piece.substr(0, eq);
      std::string value = eq == std::string::npos ? piece : piece.substr(eq + 1);
      result[key] = urlDecode(value, true);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}
