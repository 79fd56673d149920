/*
 * Provides stateless text helpers over UTF-8 strings. The functions that take or return an index
 * convert the text to UTF-16 on each call, work on its units and convert back where they return
 * text, so their cost grows with the text's length. Containment, equality, replacement and
 * splitting compare raw bytes, while case mapping and pattern tests go through ICU. The decoding
 * done here runs through nextCodePoint, which turns malformed input into U+FFFD instead of
 * failing.
 */
#include "app/foundation/text/BWString.h"

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/common/StringUtils.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at *i (advancing it); U+FFFD for a bad sequence.
char32_t nextCodePoint(const std::string& s, std::size_t* i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // *i must be below the size on entry. Each path moves it forward by at least one byte, which is
  // what ends the callers' loops.
  unsigned char c = byte(*i);
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, and bytes from F5 up would pass U+10FFFF. Like
  // stray continuation bytes, they reach the last branch, which consumes a single byte.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
    minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
    minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
    minimum = 0x10000;
  } else {
    ++*i;
    return kReplacement;
  }
  std::size_t k = *i + 1;
  for (int n = 0; n < extra; ++n, ++k) {
    // The byte that breaks the sequence is not consumed, so it is decoded on its own next: E2 82
    // 41 gives U+FFFD and then "A".
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
      *i = k;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  *i = k;
  // Rejects values written in more bytes than they need, such as E0 80 80, which decodes to 0
  // where three bytes require at least 0x800. Encoded surrogates are refused as well.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void appendUtf8(std::string* out, char32_t cp) { sdk::common::appendUtf8(out, cp); }

std::string upToNul(const std::string& text) {
  auto nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

std::u32string toCodePoints(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(nextCodePoint(text, &i));
  return out;
}

std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = nextCodePoint(text, &i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper bits give D83D and its lower ten bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string fromUtf16(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // Only a high unit directly followed by a low one is joined. A lone half, such as a cut
    // through a pair leaves, goes to appendUtf8 as it is.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(&out, u);
  }
  return out;
}

// Maps the library's npos to the -1 that callers test for. The narrowing to int limits these
// indexes to texts shorter than 2^31 units.
int toIndex(std::size_t position) {
  return position == std::u16string::npos ? -1 : static_cast<int>(position);
}

int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

icu::UnicodeString toIcu(const std::string& text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromIcu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Includes the no-break space U+00A0 and the ideographic space U+3000, but not the zero width
// space U+200B, which Unicode does not class as white space.
bool isSpaceOrLineBreak(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85;
}

bool regexFinds(const char* pattern, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), toIcu(text), 0, status);
  // An error from ICU counts as "no match", so the callers never see it.
  if (U_FAILURE(status)) return false;
  bool found = matcher.find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace

std::string BWString::stringWithstring(const std::string& text) {
  std::string cut = upToNul(text);
  std::string out;
  for (std::size_t i = 0; i < cut.size();) appendUtf8(&out, nextCodePoint(cut, &i));
  return out;
}

// Cuts at the NUL only; unlike stringWithstring, it leaves malformed bytes as they are.
std::string BWString::getstring(const std::string& text) { return upToNul(text); }

std::string BWString::stringWithwstring(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<std::uint32_t>(text[i]);
    // Joins a pair spread over two elements: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
    // U+1F600. Without this each half would be encoded separately.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
      auto low = static_cast<std::uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    appendUtf8(&out, u);
  }
  return out;
}

std::wstring BWString::getwstring(const std::string& text) {
  std::wstring out;
  // One element per character needs a 32-bit wchar_t, as on Linux and macOS; a 16-bit one would
  // cut characters above U+FFFF.
  for (char32_t cp : toCodePoints(text)) out.push_back(static_cast<wchar_t>(cp));
  return out;
}

int BWString::length(const std::string& text) { return static_cast<int>(toUtf16(text).size()); }

char16_t BWString::charAt(const std::string& text, int index) {
  std::u16string units = toUtf16(text);
  // The cast to an unsigned type is valid only after the test for a negative index. A NUL held in
  // the text also reads as 0, so the result alone does not prove that the index was outside.
  if (index < 0 || static_cast<std::size_t>(index) >= units.size()) return 0;
  return units[static_cast<std::size_t>(index)];
}

int BWString::compareTo(const std::string& a, const std::string& b) {
  // Unit order differs from byte order above the surrogates: U+1F600 starts with D83D and sorts
  // before U+FF5E, although its UTF-8 bytes sort after. compare() promises only a sign, hence
  // sign().
  return sign(toUtf16(a).compare(toUtf16(b)));
}

int BWString::compareToIgnoreCase(const std::string& a, const std::string& b) {
  // Case folding equates more than lower-casing does: "ß" folds to "ss" and compares as 0 with it,
  // while equalsIgnoreCase tells the two apart.
  return sign(toIcu(a).caseCompare(toIcu(b), U_FOLD_CASE_DEFAULT));
}

bool BWString::contains(const std::string& text, const std::string& part) {
  // An empty part is never contained, in line with indexOfString, whereas startsWith and endsWith
  // accept an empty affix.
  return !part.empty() && text.find(part) != std::string::npos;
}

bool BWString::startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 && prefix.size() <= text.size();
}

bool BWString::endsWith(const std::string& text, const std::string& suffix) {
  // The length test must come first: with a longer suffix the subtraction would wrap and compare()
  // would throw std::out_of_range.
  return suffix.size() <= text.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool BWString::equals(const std::string& a, const std::string& b) { return a == b; }

bool BWString::equalsIgnoreCase(const std::string& a, const std::string& b) {
  return toLowerCase(a) == toLowerCase(b);
}

int BWString::indexOfChar(const std::string& text, char16_t c) { return indexOfChar(text, c, 0); }

int BWString::indexOfChar(const std::string& text, char16_t c, int start) {
  std::u16string units = toUtf16(text);
  if (start < 0) start = 0;
  if (static_cast<std::size_t>(start) >= units.size()) return -1;
  return toIndex(units.find(c, static_cast<std::size_t>(start)));
}

int BWString::lastIndexOfChar(const std::string& text, char16_t c) {
  return lastIndexOfChar(text, c, length(text) - 1);
}

int BWString::lastIndexOfChar(const std::string& text, char16_t c, int start) {
  std::u16string units = toUtf16(text);
  int size = static_cast<int>(units.size());
  // The order of these two checks matters. For an empty text the first sets start to -1, which the
  // second then catches before the cast to an unsigned type.
  if (start >= size) start = size - 1;
  if (start < 0) return -1;
  return toIndex(units.rfind(c, static_cast<std::size_t>(start)));
}

int BWString::indexOfString(const std::string& text, const std::string& part) {
  return indexOfString(text, part, 0);
}

int BWString::indexOfString(const std::string& text, const std::string& part, int start) {
  std::u16string units = toUtf16(text);
  // An empty part has to be refused here, since find() would report it at start itself.
  if (part.empty() || start < 0 || static_cast<std::size_t>(start) > units.size()) return -1;
  return toIndex(units.find(toUtf16(part), static_cast<std::size_t>(start)));
}

int BWString::lastIndexOfString(const std::string& text, const std::string& part) {
  return lastIndexOfString(text, part, length(text));
}

int BWString::lastIndexOfString(const std::string& text, const std::string& part, int start) {
  std::u16string units = toUtf16(text);
  std::u16string needle = toUtf16(part);
  if (needle.empty() || start < 0) return -1;
  // start is an end boundary here, not the position of a last candidate as in lastIndexOfChar.
  // Looking for "ab" in "abab", a start of 4 gives 2, but 3 leaves only "aba" and gives 0.
  std::size_t limit = std::min(units.size(), static_cast<std::size_t>(start));
  if (needle.size() > limit) return -1;
  return toIndex(units.substr(0, limit).rfind(needle));
}

std::string BWString::substringFromIndex(const std::string& text, int from, int to) {
  if (from >= to) return {};
  std::u16string units = toUtf16(text);
  // Negative bounds become 0 before the cast, which would otherwise make them huge. From -2 to 3,
  // "hello" gives "hel".
  auto begin = static_cast<std::size_t>(std::max(0, from));
  auto end = std::min(units.size(), static_cast<std::size_t>(std::max(0, to)));
  if (begin >= end) return {};
  return fromUtf16(units.substr(begin, end - begin));
}

std::string BWString::toLowerCase(const std::string& text) {
  // The root locale keeps the result independent of the user's language; Turkish rules would map
  // "I" to a dotless "ı".
  return fromIcu(toIcu(text).toLower(icu::Locale::getRoot()));
}

std::string BWString::toUpperCase(const std::string& text) {
  return fromIcu(toIcu(text).toUpper(icu::Locale::getRoot()));
}

std::string BWString::trim(const std::string& text) {
  // Works on whole characters so that multi-byte white space is recognised. The text is encoded
  // anew, so malformed bytes come back as U+FFFD even when nothing is trimmed.
  std::u32string cps = toCodePoints(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && isSpaceOrLineBreak(cps[begin])) ++begin;
  while (end > begin && isSpaceOrLineBreak(cps[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) appendUtf8(&out, cps[i]);
  return out;
}

std::string BWString::replaceAll(const std::string& text, const std::string& from,
                                 const std::string& to) {
  // An empty pattern would be found at the same position forever, and the loop would not end.
  if (from.empty()) return text;
  std::string out;
  std::size_t position = 0;
  for (;;) {
    std::size_t found = text.find(from, position);
    if (found == std::string::npos) break;
    out.append(text, position, found - position);
    out += to;
    // The search resumes behind the match in the original text, so inserted text is never
    // searched: replacing "aa" with "b" in "aaa" gives "ba".
    position = found + from.size();
  }
  out.append(text, position, std::string::npos);
  return out;
}

std::vector<std::string> BWString::split(const std::string& text, const std::string& separator) {
  if (separator.empty()) return {text};
  std::vector<std::string> parts;
  std::size_t position = 0;
  for (;;) {
    std::size_t found = text.find(separator, position);
    if (found == std::string::npos) break;
    parts.push_back(text.substr(position, found - position));
    position = found + separator.size();
  }
  // The rest is added even when empty, so n separators give n + 1 parts: "a,,b," split at ","
  // gives "a", "", "b" and "".
  parts.push_back(text.substr(position));
  return parts;
}

bool BWString::isEmpty(const std::optional<std::string>& value) { return isEmpty(value, true); }

bool BWString::isNotEmpty(const std::optional<std::string>& value) { return !isEmpty(value); }

bool BWString::isEmpty(const std::optional<std::string>& value, bool shouldCleanWhiteSpace) {
  // The test for none comes first because trim needs a value to read. Without the cleaning flag, a
  // text of blanks counts as not empty.
  if (!value || value->empty()) return true;
  return shouldCleanWhiteSpace && trim(*value).empty();
}

bool BWString::isEmail(const std::optional<std::string>& value) {
  // isEmpty guards the dereference of value below: && stops before it when there is none.
  return !isEmpty(value) &&
         regexFinds("[\\w!#$%&'*+/=?^_`{|}~-]+(?:\\.[\\w!#$%&'*+/=?^_`{|}~-]+)*@"
                    "(?:\\w(?:[\\w-]*\\w)?\\.)+\\w(?:[\\w-]*\\w)?",
                    *value);
}

bool BWString::isZip(const std::optional<std::string>& value) {
  return !isEmpty(value) && regexFinds("[1-9]\\d{5}(?!\\d)", *value);
}

bool BWString::isPhoneNumber(const std::optional<std::string>& value) {
  return !isEmpty(value) && regexFinds("\\d{3}-\\d{8}|\\d{4}-\\d{7,8}|\\d{11,12}", *value);
}

std::string BWString::stringOfNullToEmpty(const std::optional<std::string>& value) {
  return value ? *value : std::string();
}

std::string BWString::uniqueString() { return toUpperCase(generateUuid()); }

std::string BWString::stringOfFileSize(std::uint64_t bytes) {
  // Decimal units with one decimal, as the desktop's file manager writes them, so a file
  // reads the same here, on the command line and in the folder it came from.
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // Tenths of the unit, rounded half up, in integers: a double loses the last digits of a
  // count near 2^64. The unit is the first one in which the rounded figure stays below
  // 1000 (999,999 bytes are "1.0 MB", not "1000.0 kB").
  std::uint64_t tenth = 100;  // a tenth of a kB
  std::size_t unit = 0;
  std::uint64_t tenths = 0;
  for (;; ++unit, tenth *= 1000) {
    const std::uint64_t whole = bytes / tenth;
    // The rounding compares the remainder with what is missing to a full tenth. For 1,250 bytes,
    // whole is 12 and rest is 50; 50 >= 50 rounds up to 13, "1.3 kB".
    const std::uint64_t rest = bytes % tenth;
    tenths = whole + (rest >= tenth - rest ? 1 : 0);
    // 3,141,592 bytes give 31416 tenths of a kB, too many, then 31 tenths of a MB: "3.1 MB". The
    // second condition stops at the last unit, which keeps the index within kUnits.
    if (tenths < 10000 || unit + 1 == std::size(kUnits)) break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), kUnits[unit]);
  return text;
}

std::optional<std::string> BWString::stringWithTimeInterval(double seconds) {
  if (!(seconds <= 86400 && seconds >= -86400)) return std::nullopt;  // also NaN
  bool negative = seconds < 0;
  // The range check above has to precede this cast, as converting an out-of-range double or NaN to
  // int is undefined. Fractions are dropped: 59.9 seconds read "0:59".
  int s = static_cast<int>(std::fabs(seconds));
  int h = s / 3600;
  int m = (s % 3600) / 60;
  int r = s % 60;
  char text[64];
  if (s >= 3600) {
    if (negative) {
      std::snprintf(text, sizeof text, "-%d:%d:%d", h, m, r);
    } else {
      std::snprintf(text, sizeof text, "%d:%d:%d%d", h, m, r / 10, r % 10);
    }
  } else {
    std::snprintf(text, sizeof text, negative ? "-%d:%d%d" : "%d:%d%d", m, r / 10, r % 10);
  }
  return std::string(text);
}

std::optional<std::string> BWString::stringOfMD5(const std::string& text) {
  std::string bytes = upToNul(text);
  if (bytes.empty()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest that OpenSSL cannot compute gives none, just as an empty text does.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  std::string hex;
  static const char* const kDigits = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    // The high half comes first, so 0xAF is written "af". The 16 bytes of an MD5 thus give 32
    // digits.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xF]);
  }
  return hex;
}

std::string BWString::encodeQuotedPrintable(const std::string& text) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  int lineLength = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool last = i + 1 == text.size();
    // A blank at the very end is encoded because mail transport may strip trailing white space.
    // Line breaks in the text are encoded as well: "a\n" becomes "a=0A".
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      out.push_back(static_cast<char>(c));
      lineLength += 1;
    } else {
      out.push_back('=');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
      lineLength += 3;
    }
    // Tested after each byte, so a line holds at most 72 + 3 = 75 characters before the break. The
    // "=" of the break makes 76, the longest line quoted-printable permits, and no "=XX" group is
    // ever split.
    if (lineLength > 72) {
      out += "=\r\n";
      lineLength = 0;
    }
  }
  return out;
}

platform::Size BWString::fitSizeWithFont(const std::string& text, const platform::Font& font) {
  return platform::measureTextLine(text, font);
}

platform::Size BWString::fitSizeWithFont(const std::string& text, const platform::Font& font,
                                         platform::Size constrainedToSize) {
  return platform::measureText(text, font, constrainedToSize);
}
