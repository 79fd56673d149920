/*
 * Converts text between UTF-8 and UTF-16 elements, and offers small tests and edits on byte and
 * wide strings. Both conversions go one code point at a time: nextUtf8 or the joining of
 * surrogates yields a value, isValidScalar judges it, and it is written out or replaced by U+FFFD.
 * sanitizeUtf8 runs the same decoder and encoder under a byte limit. Prefix, suffix and case-free
 * comparisons share sameRange, which leaves the length checks to its callers.
 */
#include "core/common/StringUtils.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdint>
#include <cstdlib>
#include <unicode/utf8.h>

namespace sdk::common {

namespace {
constexpr wchar_t kReplacement = 0xFFFD;

// The 64-bit parameter takes both the decoder's -1 and a full uint32_t without a change of sign,
// so -1 is rejected here along with the surrogates D800 to DFFF.
bool isValidScalar(int64_t value) {
  return (value >= 0 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0x10FFFF);
}

// Decodes one UTF-8 character at *pos; returns -1 for an invalid one (consuming the
// lead byte and the continuation bytes that belong to it).
int32_t nextUtf8(const char* source, std::size_t length, std::size_t* pos) {
  auto byte = static_cast<uint8_t>(source[*pos]);
  if (byte < 0x80) {
    ++*pos;
    return byte;
  }
  // Stray continuation bytes (80 to BF) and the bytes FE and FF cannot start a character. One byte
  // is still consumed, so that the caller's loop moves on.
  if (byte <= 0xBF || byte >= 0xFE) {
    ++*pos;
    return -1;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(source);
  int32_t i = static_cast<int32_t>(*pos);
  const int32_t end = static_cast<int32_t>(length);
  UChar32 c = 0;
  // U8_NEXT moves i past what it read and gives a negative c for an ill-formed sequence; end keeps
  // it inside the text when the last character is cut off.
  U8_NEXT(bytes, i, end, c);
  *pos = static_cast<std::size_t>(i);
  return c;
}
}  // namespace

void appendUtf8(std::string* out, uint32_t cp) {
  if (!isValidScalar(cp)) cp = kReplacement;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC: the top 4 bits, then 6, then 6.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void PrepareForUTF8Output(const wchar_t* source, std::size_t length, std::string* output) {
  output->clear();
  // A guess from the first element alone: three bytes are the most a single UTF-16 unit needs. A
  // wrong guess costs only a reallocation or spare room.
  output->reserve(length > 0 && static_cast<uint32_t>(source[0]) < 0x80 ? length : length * 3);
}

void PrepareForUTF16Or32Output(const char* source, std::size_t length, std::wstring* output) {
  output->clear();
  output->reserve(length > 0 && static_cast<uint8_t>(source[0]) >= 0x80 ? length / 2 : length);
}

bool ConvertUnicode(const char* source, std::size_t length, std::wstring* output) {
  PrepareForUTF16Or32Output(source, length, output);
  bool ok = true;
  std::size_t pos = 0;
  while (pos < length) {
    int32_t value = nextUtf8(source, length, &pos);
    if (!isValidScalar(value)) {
      output->push_back(kReplacement);
      ok = false;
    } else if (value < 0x10000) {
      output->push_back(static_cast<wchar_t>(value));
    } else {
      // U+1F600 becomes D83D DE00. The low half needs no subtraction, because the lower ten bits
      // of 0x10000 are zero.
      output->push_back(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
      output->push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
    }
  }
  return ok;
}

bool ConvertUnicode(const wchar_t* source, std::size_t length, std::string* output) {
  PrepareForUTF8Output(source, length, output);
  bool ok = true;
  for (std::size_t i = 0; i < length; ++i) {
    auto unit = static_cast<uint32_t>(source[i]);
    int64_t value = unit;
    // Only a high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. A lone half keeps its own value, fails isValidScalar below and becomes one
    // U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
      auto low = static_cast<uint32_t>(source[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((static_cast<int64_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (isValidScalar(value)) {
      appendUtf8(output, static_cast<uint32_t>(value));
    } else {
      appendUtf8(output, kReplacement);
      ok = false;
    }
  }
  return ok;
}

std::wstring StringToWString(const std::string& text) {
  std::wstring out;
  ConvertUnicode(text.data(), text.size(), &out);
  return out;
}

std::string WStringToString(const std::wstring& text) {
  std::string out;
  ConvertUnicode(text.data(), text.size(), &out);
  return out;
}

std::string WStringToNarrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Elements above FF lose their upper bits: U+0141 becomes 41, the letter A.
  for (wchar_t c : text) out.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
  return out;
}

bool isBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }
bool isBlank(const std::wstring& text) { return text.find_first_not_of(L' ') == std::wstring::npos; }

std::string trim(const std::string& text) {
  static const char* const kSpace = "\r\t\n ";
  std::string out = text;
  std::size_t first = out.find_first_not_of(kSpace);
  if (first != std::string::npos) out.erase(0, first);
  std::size_t last = out.find_last_not_of(kSpace);
  if (last != std::string::npos) out.erase(last + 1);
  return out;
}

std::string toLowerAscii(std::string text) {
  for (char& c : text) c = toLowerAscii(c);
  return text;
}

std::string toLower(const std::string& text) {
  return toLowerAscii(text.substr(0, text.find('\0')));
}

int toInt(const std::string& text) {
  try {
    return boost::lexical_cast<int>(text);
  } catch (const boost::bad_lexical_cast&) {
    // lexical_cast wants the whole text to be a number, so "12px" lands here and gives 12; a text
    // with no leading number gives 0.
    return static_cast<int>(std::atol(text.c_str()));
  }
}

namespace {
template <typename Char>
bool sameRange(const Char* a, const Char* b, std::size_t n, bool caseSensitive) {
  for (std::size_t i = 0; i < n; ++i) {
    if (caseSensitive ? a[i] != b[i] : toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}
}  // namespace

template <typename Char>
bool EndsWithT(const std::basic_string<Char>& text, const std::basic_string<Char>& suffix,
               bool caseSensitive) {
  // Without this check the subtraction below would wrap around and sameRange would read outside
  // the text. An empty suffix matches every text.
  if (suffix.size() > text.size()) return false;
  return sameRange(text.data() + (text.size() - suffix.size()), suffix.data(), suffix.size(),
                   caseSensitive);
}

template <typename Char>
bool StartsWithT(const std::basic_string<Char>& text, const std::basic_string<Char>& prefix,
                 bool caseSensitive) {
  if (prefix.size() > text.size()) return false;
  return sameRange(text.data(), prefix.data(), prefix.size(), caseSensitive);
}

// The template bodies live in this file, so other files can link only against the character types
// instantiated here.
template bool EndsWithT<char>(const std::string&, const std::string&, bool);
template bool EndsWithT<wchar_t>(const std::wstring&, const std::wstring&, bool);
template bool StartsWithT<char>(const std::string&, const std::string&, bool);
template bool StartsWithT<wchar_t>(const std::wstring&, const std::wstring&, bool);

bool EndsWith(const std::string& t, const std::string& s, bool cs) { return EndsWithT(t, s, cs); }
bool EndsWith(const std::wstring& t, const std::wstring& s, bool cs) { return EndsWithT(t, s, cs); }
bool StartsWith(const std::string& t, const std::string& p, bool cs) { return StartsWithT(t, p, cs); }
bool StartsWith(const std::wstring& t, const std::wstring& p, bool cs) { return StartsWithT(t, p, cs); }

std::string sanitizeUtf8(const std::string& text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  std::size_t pos = 0;
  while (pos < text.size()) {
    int32_t value = nextUtf8(text.data(), text.size(), &pos);
    std::string piece;
    appendUtf8(&piece, isValidScalar(value) ? static_cast<uint32_t>(value) : 0xFFFD);
    // Stops at the first character that does not fit, even if a shorter one follows, so the result
    // is a prefix of the repaired text. With maxBytes 4, "a", a two-byte and a three-byte
    // character give the first two, 3 bytes in all. The replacement for a single bad byte counts
    // as three.
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
  }
  return out;
}

}  // namespace sdk::common

// Sizes are compared first because sameRange reads a.size() bytes from both texts.
bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sdk::common::sameRange(a.data(), b.data(), a.size(), false);
}

std::string generateUuid() {
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}
