// Text helpers of the application over UTF-8 std::string values: conversion to and
// from the core's narrow and wide strings, search by UTF-16 index, emptiness and
// pattern tests, size and clock texts, MD5, quoted-printable, UUIDs and text size.
//
// Indexes count UTF-16 code units (a character above U+FFFF takes two), and -1 means
// "not found". An absent value (nil) is std::nullopt where a function accepts one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/TextMeasure.h"

class BWString {
 public:
  // --- Conversions with the core ---
  // The text up to the first NUL; invalid UTF-8 sequences become U+FFFD.
  static std::string stringWithstring(const std::string& text);
  static std::string getstring(const std::string& text);
  // One UTF-32 value per element. A surrogate pair held in two elements (the core's own
  // form) is read as the one character it encodes; any other invalid value becomes U+FFFD.
  static std::string stringWithwstring(const std::wstring& text);
  // One UTF-32 value per element, no byte-order mark; invalid UTF-8 becomes U+FFFD.
  static std::wstring getwstring(const std::string& text);

  // --- Search (UTF-16 indexes) ---
  static int length(const std::string& text);
  // The unit at the index, 0 outside the text.
  static char16_t charAt(const std::string& text, int index);
  // -1, 0 or 1 by UTF-16 unit order / by Unicode case-folded order.
  static int compareTo(const std::string& a, const std::string& b);
  static int compareToIgnoreCase(const std::string& a, const std::string& b);
  static bool contains(const std::string& text, const std::string& part);
  static bool startsWith(const std::string& text, const std::string& prefix);
  static bool endsWith(const std::string& text, const std::string& suffix);
  static bool equals(const std::string& a, const std::string& b);
  // Equality of the Unicode lower-case forms (toLowerCase): for text people read. Protocol
  // tokens, header names and extensions compare ASCII-folded (sdk::common::equalsNoCase).
  static bool equalsIgnoreCase(const std::string& a, const std::string& b);
  static int indexOfChar(const std::string& text, char16_t c);
  // First match at or after start; -1 when start is not below the length.
  static int indexOfChar(const std::string& text, char16_t c, int start);
  static int lastIndexOfChar(const std::string& text, char16_t c);
  // Last match at or before start (a start past the end means the last unit).
  static int lastIndexOfChar(const std::string& text, char16_t c, int start);
  // An empty part is never found.
  static int indexOfString(const std::string& text, const std::string& part);
  static int indexOfString(const std::string& text, const std::string& part, int start);
  static int lastIndexOfString(const std::string& text, const std::string& part);
  // Last occurrence lying wholly within the first `start` units.
  static int lastIndexOfString(const std::string& text, const std::string& part, int start);
  // Units [from, to) when from < to (clipped to the text); else the empty text.
  static std::string substringFromIndex(const std::string& text, int from, int to);
  // Unicode case mapping (root locale), for text people read; see sdk::common::toLowerAscii
  // for protocol tokens.
  static std::string toLowerCase(const std::string& text);
  static std::string toUpperCase(const std::string& text);
  // Without Unicode white space and line breaks at both ends: for text people type or
  // read. Protocol values are trimmed of ASCII blanks by sdk::common::trim.
  static std::string trim(const std::string& text);
  static std::string replaceAll(const std::string& text, const std::string& from,
                                const std::string& to);
  static std::vector<std::string> split(const std::string& text, const std::string& separator);

  // --- Tests ---
  static bool isEmpty(const std::optional<std::string>& value);
  static bool isNotEmpty(const std::optional<std::string>& value);
  static bool isEmpty(const std::optional<std::string>& value, bool shouldCleanWhiteSpace);
  static bool isEmail(const std::optional<std::string>& value);
  static bool isZip(const std::optional<std::string>& value);
  static bool isPhoneNumber(const std::optional<std::string>& value);

  // --- Texts ---
  static std::string stringOfNullToEmpty(const std::optional<std::string>& value);
  // A new random UUID, upper-case, 8-4-4-4-12.
  static std::string uniqueString();
  // A size as every screen and the command line write it: "0 bytes", "1 byte",
  // "999 bytes", then decimal units with one decimal, "1.0 kB", "3.1 MB", ... "18.4 EB".
  static std::string stringOfFileSize(std::uint64_t bytes);
  // "m:ss" or "h:m:ss"; nullopt beyond one day either way.
  static std::optional<std::string> stringWithTimeInterval(double seconds);
  // 32 lower-case hex digits of the MD5 of the UTF-8 bytes up to the first NUL;
  // nullopt when there are none.
  static std::optional<std::string> stringOfMD5(const std::string& text);
  // Quoted-printable form of the UTF-8 bytes with soft line breaks.
  static std::string encodeQuotedPrintable(const std::string& text);
  // Size of the text on one line / laid out within the box (see platform::measureText).
  static platform::Size fitSizeWithFont(const std::string& text, const platform::Font& font);
  static platform::Size fitSizeWithFont(const std::string& text, const platform::Font& font,
                                        platform::Size constrainedToSize);
};
