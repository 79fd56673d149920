/*
 * Walks UTF-8 text one character at a time to escape it for display, check it, or measure and cut
 * it by terminal columns. The character loops go through decodeAt, which advances the caller's
 * position by at least one byte, so they end on broken input too. Escaping, checking and measuring
 * share isControlOrBidi, so a change to it alters all three, and the file name reduction in
 * FileUtils.cpp as well.
 */
#include "core/common/DisplayText.h"

#include <cstdint>
#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/common/StringUtils.h"

namespace sdk::common {

namespace {

// Decodes the character at *pos, advancing past it; -1 for invalid UTF-8, in which case
// exactly one byte is consumed so that each bad byte can be shown on its own.
int32_t decodeAt(std::string_view text, std::size_t* pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(*pos);
  const int32_t end = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  // U8_NEXT may move i over several bytes of a broken sequence; that advance is dropped on
  // failure, so the bytes E2 82 41 give \xe2, \x82 and then "A".
  U8_NEXT(bytes, i, end, c);
  if (c < 0) {
    ++*pos;
    return -1;
  }
  *pos = static_cast<std::size_t>(i);
  return c;
}

// "\xNN" for a byte or a code point below U+0100, "\uNNNN" above.
void appendEscape(std::string* out, unsigned value) {
  char buffer[16];
  if (value < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  }
  *out += buffer;
}

std::size_t widthOf(int32_t c) {
  // Tested first because the bidi controls are format characters, which the category test below
  // would count as 0 columns.
  if (c < 0 || isControlOrBidi(static_cast<char32_t>(c))) return 1;
  if (c == 0x200B || u_getCombiningClass(c) != 0) return 0;
  const auto category = static_cast<int8_t>(u_charType(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  const auto width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return (width == U_EA_WIDE || width == U_EA_FULLWIDTH) ? 2 : 1;
}

}  // namespace

bool isControlOrBidi(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string escapeForDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const int32_t c = decodeAt(text, &pos);
    if (c < 0) {
      appendEscape(&out, static_cast<uint8_t>(text[start]));
    } else if (isControlOrBidi(static_cast<char32_t>(c))) {
      appendEscape(&out, static_cast<unsigned>(c));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string escapeLinesForDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    // Breaks are cut out before escaping, which would turn them into \x0a. For "a\n" the last pass
    // starts at 2, the text's size, and adds nothing, so the final break is kept.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out += escapeForDisplay(text.substr(start, end - start));
    if (end == text.size()) break;
    out += '\n';
    // "\r\n" is one break.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

bool isCleanText(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const int32_t c = decodeAt(text, &pos);
    if (c < 0 || isControlOrBidi(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (decodeAt(text, &pos) < 0) return false;
  }
  return true;
}

bool isCleanName(std::string_view name) {
  // A backslash or a leading dot passes here, and length is not checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         isCleanText(name);
}

std::size_t displayWidth(std::string_view text) {
  std::size_t columns = 0;
  std::size_t pos = 0;
  while (pos < text.size()) columns += widthOf(decodeAt(text, &pos));
  return columns;
}

std::string cutToDisplayWidth(std::string_view text, std::size_t maxColumns) {
  if (displayWidth(text) <= maxColumns) return std::string(text);
  // Without this return, maxColumns - 1 below would wrap around to a huge value.
  if (maxColumns == 0) return {};
  std::string out;
  std::size_t columns = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // For "abcdef" and 4 columns, "abc" fits in 3 and the ellipsis takes the fourth. A wide
    // character that would need the reserved column is left out whole, so the result can be one
    // column short.
    const std::size_t width = widthOf(decodeAt(text, &pos));
    // One column stays free for the ellipsis.
    if (columns + width > maxColumns - 1) break;
    columns += width;
    out.append(text.substr(start, pos - start));
  }
  out += "\u2026";
  return out;
}

std::string pathForWrapping(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  // Working byte by byte is sound because "/" never occurs inside a multi-byte UTF-8 sequence.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') {
      out += path[i];
      continue;
    }
    if (i > 0) out += "\u200B";  // a break may come before the "/"
    out += "/\u2060";             // and never right after it
  }
  return out;
}

}  // namespace sdk::common
