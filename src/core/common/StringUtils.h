// Conversions between UTF-8 and wide texts, blank tests, trimming, case-free
// comparison, number parsing and random UUIDs.
//
// A wide string holds UTF-16 code units, one per element (a character above U+FFFF
// takes a surrogate pair); conversion to UTF-8 also accepts one element holding a
// whole code point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sdk::common {

std::wstring StringToWString(const std::string& text);
std::string WStringToString(const std::wstring& text);
// Keeps the low 8 bits of every element, no encoding.
std::string WStringToNarrow(const std::wstring& text);

// Decode UTF-8 into UTF-16 elements / encode wide elements as UTF-8. Invalid input
// becomes U+FFFD and makes the result false; conversion goes on after it.
bool ConvertUnicode(const char* source, std::size_t length, std::wstring* output);
bool ConvertUnicode(const wchar_t* source, std::size_t length, std::string* output);
void PrepareForUTF8Output(const wchar_t* source, std::size_t length, std::string* output);
void PrepareForUTF16Or32Output(const char* source, std::size_t length, std::wstring* output);

// True for an empty text or one made only of U+0020 spaces.
bool isBlank(const std::string& text);
bool isBlank(const std::wstring& text);
// Without leading and trailing characters of "\r\t\n " (ASCII white space of protocol
// texts: header values, message fields). Text that people type or read is trimmed of
// every Unicode white space by the application's BWString::trim.
std::string trim(const std::string& text);

// Case folding has two meanings, each with one home. ASCII folding, here, is for
// protocol tokens, message types, header and column names, schemes and file extensions:
// only A to Z change, byte for byte, whatever the locale, so UTF-8 text passes through
// untouched. Text that people read is folded by Unicode rules in the application
// (BWString::toLowerCase, BWString::equalsIgnoreCase).
template <typename Char>
constexpr Char toLowerAscii(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}
// Every byte ASCII-folded; the length is kept.
std::string toLowerAscii(std::string text);
// The C-string form: toLowerAscii of the text before its first NUL byte.
std::string toLower(const std::string& text);
// Strict decimal int; otherwise what atol reads.
int toInt(const std::string& text);

template <typename Char>
bool EndsWithT(const std::basic_string<Char>& text, const std::basic_string<Char>& suffix,
               bool caseSensitive);
template <typename Char>
bool StartsWithT(const std::basic_string<Char>& text, const std::basic_string<Char>& prefix,
                 bool caseSensitive);

bool EndsWith(const std::string& text, const std::string& suffix, bool caseSensitive);
bool EndsWith(const std::wstring& text, const std::wstring& suffix, bool caseSensitive);
bool StartsWith(const std::string& text, const std::string& prefix, bool caseSensitive);
bool StartsWith(const std::wstring& text, const std::wstring& prefix, bool caseSensitive);

// Appends one code point as UTF-8; a surrogate or a value above U+10FFFF appends U+FFFD.
void appendUtf8(std::string* out, uint32_t codePoint);

// Bounds untrusted text: valid UTF-8 (invalid sequences become U+FFFD) and at most
// maxBytes bytes, never cutting a character in half.
std::string sanitizeUtf8(const std::string& text, std::size_t maxBytes);

}  // namespace sdk::common

// ASCII case-free equality (see toLowerAscii) of the whole texts: a NUL inside one is a
// byte like any other, so "type\0junk" does not pass for "type".
bool equalsNoCase(const std::string& a, const std::string& b);
// A new random (version 4) UUID in its 36-character lower-case form.
std::string generateUuid();
