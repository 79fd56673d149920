/*
 * Checks the string helpers, mostly by comparing inputs with expected results: conversion between
 * UTF-8 and wide text, trimming, case folding, number parsing, prefixes, UUIDs and bounded UTF-8.
 * Malformed text is still converted, with U+FFFD in place of what cannot be decoded, and the
 * result of ConvertUnicode tells whether that happened.
 */
#include "core/common/StringUtils.h"

#include <gtest/gtest.h>

using namespace sdk::common;

// Wide text comes out as UTF-16 units, one per element, even where wchar_t is wider: U+1F600
// becomes D83D DE00. Each undecodable byte gives its own U+FFFD, so ED A0 80 gives three.
TEST(StringConversion, Utf8ToWideAndBack) {
  struct Case {
    std::string utf8;
    std::wstring wide;
    bool valid;
  };
  const Case cases[] = {
      {"abc", L"abc", true},
      {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, true},  // U+1F600
      {"\xC3\xA9", std::wstring{wchar_t(0xE9)}, true},
      {"A\x80" "B", std::wstring{L'A', wchar_t(0xFFFD), L'B'}, false},
      {"x\xC3", std::wstring{L'x', wchar_t(0xFFFD)}, false},                        // cut short
      {"\xFE\xFF", std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD)}, false},
      {"\xED\xA0\x80", std::wstring(3, wchar_t(0xFFFD)), false},                     // a surrogate
  };
  for (const auto& c : cases) {
    std::wstring out;
    EXPECT_EQ(ConvertUnicode(c.utf8.data(), c.utf8.size(), &out), c.valid) << c.utf8;
    EXPECT_EQ(out, c.wide) << c.utf8;
    EXPECT_EQ(StringToWString(c.utf8), c.wide);
    if (c.valid) {
      EXPECT_EQ(WStringToString(c.wide), c.utf8);
    }
  }
}

// A surrogate pair and a single element holding the code point give the same four bytes. A lone
// surrogate or a value above 10FFFF becomes EF BF BD with a false result, and the letter after a
// lone high surrogate is kept.
TEST(StringConversion, WideToUtf8AcceptsBothForms) {
  struct Case {
    std::wstring wide;
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {std::wstring{wchar_t(0x1F600)}, "\xF0\x9F\x98\x80", true},  // one element, whole code point
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80", true},
      {std::wstring{wchar_t(0xDC00)}, "\xEF\xBF\xBD", false},
      {std::wstring{wchar_t(0xD83D)}, "\xEF\xBF\xBD", false},
      {std::wstring{wchar_t(0xD83D), L'a'}, "\xEF\xBF\xBD" "a", false},
      {std::wstring{wchar_t(0x110000)}, "\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(ConvertUnicode(c.wide.data(), c.wide.size(), &out), c.valid);
    EXPECT_EQ(out, c.utf8);
  }
  // Narrowing keeps the low byte of each element: 0x141 becomes 0x41.
  EXPECT_EQ(WStringToNarrow(std::wstring{wchar_t(0x141), L'a'}), std::string("\x41" "a"));
}

TEST(StringHelpers, BlankTrimLowerAndNumbers) {
  // Blank means empty or made of spaces; a tab counts as text here, although trim cuts it from the
  // ends.
  EXPECT_TRUE(isBlank(std::string()));
  EXPECT_TRUE(isBlank(std::string("   ")));
  EXPECT_FALSE(isBlank(std::string("\t")));
  EXPECT_TRUE(isBlank(std::wstring()));
  EXPECT_TRUE(isBlank(std::wstring(L"   ")));
  EXPECT_FALSE(isBlank(std::wstring(L"\t")));

  EXPECT_EQ(trim(" \r\n\tab c \t"), "ab c");
  EXPECT_EQ(trim(" \t "), " \t ");  // only blanks: nothing to cut against
  EXPECT_EQ(toLower(std::string("AbC\0Z", 5)), "abc");
  // ASCII folding changes A to Z only: UTF-8 bytes and NUL stay, so the length is kept.
  EXPECT_EQ(toLowerAscii(std::string("\xC3\x84X\0Y\xE2\x84\xAA", 8)),
            std::string("\xC3\x84x\0y\xE2\x84\xAA", 8));
  EXPECT_EQ(toLowerAscii(L'Q'), L'q');
  EXPECT_EQ(toLowerAscii(L'\u00C4'), L'\u00C4');

  // Leading blanks are skipped, parsing stops at the first character that is not a digit, and text
  // without a number gives 0.
  const std::pair<const char*, int> numbers[] = {{"42", 42}, {"12abc", 12}, {" 7", 7}, {"", 0},
                                                 {"-3", -3}, {"x", 0}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(toInt(text), value) << text;

  EXPECT_TRUE(equalsNoCase("Music", "MUSIC"));
  EXPECT_FALSE(equalsNoCase("music", "musics"));
  // The explicit length keeps the NUL and the x behind it, so a comparison that stopped at the NUL
  // would wrongly match.
  EXPECT_FALSE(equalsNoCase(std::string("user_presence\0x", 15), "USER_PRESENCE"));
  EXPECT_FALSE(equalsNoCase("\xC3\x84", "\xC3\xA4"));  // not Unicode folding
}

TEST(StringHelpers, StartsAndEndsWith) {
  EXPECT_TRUE(EndsWith(std::string("abc_photo"), std::string("_PHOTO"), false));
  EXPECT_FALSE(EndsWith(std::string("abc_photo"), std::string("_PHOTO"), true));
  EXPECT_TRUE(StartsWith(std::string("dev_x"), std::string("DEV"), false));
  EXPECT_FALSE(StartsWith(std::string("dev_x"), std::string("DEV"), true));
  EXPECT_FALSE(StartsWith(std::string("ab"), std::string("abc"), false));
  EXPECT_TRUE(EndsWith(std::wstring(L"x.JPG"), std::wstring(L".jpg"), false));
  EXPECT_TRUE(StartsWith(std::wstring(L"any"), std::wstring(), true));
}

TEST(StringHelpers, UuidIsVersionFourLowerCase) {
  std::string a = generateUuid();
  std::string b = generateUuid();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  // Index 14 starts the third group (8 + 1 + 4 + 1 characters precede it), where a UUID holds its
  // version.
  EXPECT_EQ(a[14], '4');
  EXPECT_EQ(a.find_first_of("ABCDEF"), std::string::npos);
}

TEST(StringHelpers, SanitizeUtf8BoundsAndRepairs) {
  EXPECT_EQ(sanitizeUtf8("abc", 10), "abc");
  EXPECT_EQ(sanitizeUtf8("abcdef", 3), "abc");
  EXPECT_EQ(sanitizeUtf8("a\xC3\xA9", 2), "a");  // never half a character
  EXPECT_EQ(sanitizeUtf8("a\x80", 10), "a\xEF\xBF\xBD");
}
