/*
 * Checks text helpers that take UTF-8 strings but count positions in UTF-16 units, along with
 * case, trimming, pattern, size, clock, digest and measuring helpers. Most tests run a table of
 * inputs and expected results through one or a few functions, so a new case is usually a new row.
 * Byte escapes are used for non-ASCII text to keep the expected bytes exact. Measuring text fills
 * font caches, which a global test environment releases after the last test.
 */
#include "app/foundation/text/BWString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/common/StringUtils.h"
#include "platform/image/TextMeasure.h"
#include "platform/ui/text/Text.h"

namespace {

// Font caches filled by measuring are freed at the end, so leak checks see only our own;
// unless the screens' text engine loaded fonts, which the font libraries' caches may still
// hold (what they keep is left to the leak checker's list of system libraries).
class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!platform::ui::releaseUiTextCaches()) platform::releaseTextMeasureCaches();
  }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. googletest owns the object and deletes it, so it must not be deleted here.
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

TEST(BWString, WideStringsHoldOneCodePointPerElement) {
  std::string smile = "a\xF0\x9F\x98\x80z";  // U+1F600 between two letters
  std::wstring wide = BWString::getwstring(smile);
  ASSERT_EQ(wide.size(), 3u);
  // The cast makes the comparison unsigned, since wchar_t is a signed type on some platforms.
  EXPECT_EQ(static_cast<std::uint32_t>(wide[1]), 0x1F600u);
  EXPECT_EQ(BWString::stringWithwstring(wide), smile);
  EXPECT_EQ(BWString::length(smile), 4);  // two UTF-16 units for the face
  // The core's own conversion stores a surrogate pair; it reads as the same character.
  std::wstring coreForm = sdk::common::StringToWString(smile);
  // The two halves of the pair are joined into one character, giving four UTF-8 bytes and not two
  // separate three-byte sequences.
  EXPECT_EQ(BWString::stringWithwstring(coreForm), smile);
  // Within the basic plane both forms agree and round-trip.
  std::string chinese = "\xE4\xBD\xA0\xE5\xA5\xBD, world";
  EXPECT_EQ(BWString::getwstring(chinese), sdk::common::StringToWString(chinese));
  EXPECT_EQ(BWString::stringWithwstring(BWString::getwstring(chinese)), chinese);
  // Invalid values become U+FFFD instead of losing the text.
  EXPECT_EQ(BWString::stringWithwstring(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}),
            "a\xEF\xBF\xBD" "b");
  // The byte FF never occurs in valid UTF-8. It is replaced by one U+FFFD, and the letters on both
  // sides survive.
  EXPECT_EQ(BWString::getwstring("x\xFFy"), (std::wstring{L'x', static_cast<wchar_t>(0xFFFD), L'y'}));
  // The explicit length 5 gets the zero byte into the string; without it the constructor would
  // stop there itself. The helpers end the text at that byte.
  EXPECT_EQ(BWString::stringWithstring(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(BWString::getstring(std::string("ab\0cd", 5)), "ab");
}

TEST(BWString, SearchCountsUtf16Units) {
  // Positions in UTF-16 units: h is 0, é 1, the two l 2 and 3, o 4, the space 5, w 6, the face 7
  // and 8, r 9, l 10, d 11, the space 12, and hello runs from 13 to 17. The length is therefore
  // 18.
  const std::string s = "h\xC3\xA9llo w\xF0\x9F\x98\x80rld hello";  // é, then U+1F600
  // The calls run while the table is being filled, so the label is what tells which of them
  // failed.
  struct Case {
    const char* what;
    int actual, expected;
  } cases[] = {
      {"indexOfChar", BWString::indexOfChar(s, u'l'), 2},
      {"indexOfChar from", BWString::indexOfChar(s, u'l', 4), 10},
      {"indexOfChar from end", BWString::indexOfChar(s, u'l', BWString::length(s)), -1},
      {"indexOfChar negative", BWString::indexOfChar(s, u'h', -5), 0},
      {"lastIndexOfChar", BWString::lastIndexOfChar(s, u'l'), 16},
      {"lastIndexOfChar from", BWString::lastIndexOfChar(s, u'l', 9), 3},
      {"lastIndexOfChar beyond end", BWString::lastIndexOfChar(s, u'o', 1000), 17},
      {"lastIndexOfChar negative", BWString::lastIndexOfChar(s, u'h', -1), -1},
      {"indexOfString after astral", BWString::indexOfString(s, "rld"), 9},
      {"indexOfString from", BWString::indexOfString(s, "l", 11), 15},
      {"indexOfString missing", BWString::indexOfString(s, "xyz"), -1},
      {"indexOfString empty", BWString::indexOfString(s, ""), -1},
      {"lastIndexOfString", BWString::lastIndexOfString(s, "l"), 16},
      {"lastIndexOfString within first 11", BWString::lastIndexOfString(s, "l", 11), 10},
      {"lastIndexOfString not wholly within", BWString::lastIndexOfString(s, "rld", 11), -1},
      {"charAt", BWString::charAt(s, 1), 0xE9},
      {"charAt high surrogate", BWString::charAt(s, 7), 0xD83D},
      {"charAt outside", BWString::charAt(s, 99), 0},
      {"compareTo less", BWString::compareTo("abc", "abd"), -1},
      {"compareTo equal", BWString::compareTo("abc", "abc"), 0},
      {"compareTo case", BWString::compareTo("a", "B"), 1},
      {"compareToIgnoreCase", BWString::compareToIgnoreCase("ABC", "abc"), 0},
      {"compareToIgnoreCase less", BWString::compareToIgnoreCase("a", "B"), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

  // The end is exclusive: units 1, 2 and 3 are returned.
  EXPECT_EQ(BWString::substringFromIndex(s, 1, 4), "\xC3\xA9ll");
  EXPECT_EQ(BWString::substringFromIndex(s, 3, 3), "");
  // An end before the start gives an empty text, and below an end past the text is cut to its
  // length.
  EXPECT_EQ(BWString::substringFromIndex(s, 5, 2), "");
  EXPECT_EQ(BWString::substringFromIndex(s, 13, 100), "hello");
  EXPECT_TRUE(BWString::contains(s, "w\xF0\x9F\x98\x80"));
  // An empty pattern is not found, in line with the -1 of indexOfString for the same input.
  EXPECT_FALSE(BWString::contains(s, ""));
  EXPECT_TRUE(BWString::startsWith(s, "h\xC3\xA9"));
  EXPECT_TRUE(BWString::endsWith(s, "hello"));
  EXPECT_FALSE(BWString::endsWith("lo", "hello"));
  // Case is ignored beyond ASCII too: É and é match.
  EXPECT_TRUE(BWString::equalsIgnoreCase("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));
  EXPECT_FALSE(BWString::equals("a", "A"));
}

TEST(BWString, CaseTrimReplaceSplit) {
  // One letter becomes two, so a text can get longer in upper case. The literal is split because
  // the e would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(BWString::toUpperCase("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(BWString::toLowerCase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // The ideographic space U+3000 and the no-break space U+00A0 are trimmed like ASCII white space,
  // while the space between x and y stays.
  EXPECT_EQ(BWString::trim(" \t\r\n\xE3\x80\x80x y\xC2\xA0\n"), "x y");
  EXPECT_EQ(BWString::trim(" \n "), "");
  EXPECT_EQ(BWString::replaceAll("a.b.c", ".", "::"), "a::b::c");
  // Matches are taken from the left and do not overlap: the first two letters become b and the
  // third is left over.
  EXPECT_EQ(BWString::replaceAll("aaa", "aa", "b"), "ba");
  // An empty pattern changes nothing, as an empty separator does not split below.
  EXPECT_EQ(BWString::replaceAll("abc", "", "x"), "abc");
  // The empty piece between two separators is kept, so a piece's position still tells which field
  // it is.
  EXPECT_EQ(BWString::split("1.2..3", "."), (std::vector<std::string>{"1", "2", "", "3"}));
  EXPECT_EQ(BWString::split("", "."), (std::vector<std::string>{""}));
  EXPECT_EQ(BWString::split("abc", ""), (std::vector<std::string>{"abc"}));
}

TEST(BWString, EmptinessAndPatterns) {
  EXPECT_TRUE(BWString::isEmpty(std::nullopt));
  EXPECT_TRUE(BWString::isEmpty(std::string()));
  EXPECT_TRUE(BWString::isEmpty(std::string("   \n")));
  // The second argument turns trimming off, so white space then counts as content. A missing value
  // is empty either way.
  EXPECT_FALSE(BWString::isEmpty(std::string("   \n"), false));
  EXPECT_TRUE(BWString::isEmpty(std::nullopt, false));
  EXPECT_TRUE(BWString::isNotEmpty(std::string(" x ")));
  EXPECT_EQ(BWString::stringOfNullToEmpty(std::nullopt), "");
  EXPECT_EQ(BWString::stringOfNullToEmpty(std::string("v")), "v");

  // The zip answers fit six digits that begin with a non-zero one and are not followed by another
  // digit. 13812345678 ends in 345678 and counts; 1000834 does not, as 100083 is followed by a 4
  // and 000834 begins with zero. Matches may stand inside longer text, as the second row shows for
  // mail addresses.
  struct Case {
    const char* text;
    bool email, zip, phone;
  } cases[] = {
      {"a.b+c@example.co.uk", true, false, false},
      {"write to me: x@y.z please", true, false, false},
      {"x@-bad.com", false, false, false},
      {"@example.com", false, false, false},
      {"name@host", false, false, false},
      {"100083", false, true, false},
      {"zip 310000, city", false, true, false},
      {"012345", false, false, false},
      {"1000834", false, false, false},
      {"010-12345678", false, true, true},
      {"0571-1234567", false, true, true},
      {"13812345678", false, true, true},
      {"138-1234", false, false, false},
      {"   ", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWString::isEmail(std::string(c.text)), c.email) << c.text;
    EXPECT_EQ(BWString::isZip(std::string(c.text)), c.zip) << c.text;
    EXPECT_EQ(BWString::isPhoneNumber(std::string(c.text)), c.phone) << c.text;
  }
  EXPECT_FALSE(BWString::isEmail(std::nullopt));
}

// Rounding can move a value to the next unit: 999949 gives 999.9 kB, but 999950 would round to
// 1000.0 kB and so becomes 1.0 MB. In the same way 1049 stays at 1.0 kB and 1050 becomes 1.1 kB.
TEST(BWString, FileSizeAndClockTexts) {
  // One way of writing a size for every screen and the command line: bytes below a kB, then
  // decimal units with one decimal, rounded half up, never "1000.0" of a unit.
  struct SizeCase {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 bytes"},
               {1, "1 byte"},
               {2, "2 bytes"},
               {999, "999 bytes"},
               {1000, "1.0 kB"},
               {1023, "1.0 kB"},
               {1024, "1.0 kB"},
               {1049, "1.0 kB"},
               {1050, "1.1 kB"},
               {999949, "999.9 kB"},
               {999950, "1.0 MB"},
               {3000000, "3.0 MB"},
               {3145728, "3.1 MB"},
               {5000000000ull, "5.0 GB"},
               {999950000000000000ull, "1.0 EB"},
               {UINT64_MAX, "18.4 EB"}};
  for (const auto& c : sizes) EXPECT_EQ(BWString::stringOfFileSize(c.bytes), c.text) << c.bytes;

  // Fractions of a second are cut off, so 65.9 reads as 1:05. With 3907 seconds the result is one
  // hour, 5 minutes and 7 seconds, and the minutes are not padded. A full day of 86400 is still
  // accepted; one second more in either direction, or NaN, gives no text.
  struct ClockCase {
    double seconds;
    std::optional<std::string> text;
  } clocks[] = {{0, "0:00"},          {65, "1:05"},          {-65, "-1:05"},
                {65.9, "1:05"},       {3599, "59:59"},       {3600, "1:0:00"},
                {3907, "1:5:07"},     {-3907, "-1:5:7"},     {86400, "24:0:00"},
                {86401, std::nullopt}, {-86401, std::nullopt}, {NAN, std::nullopt}};
  for (const auto& c : clocks) {
    EXPECT_EQ(BWString::stringWithTimeInterval(c.seconds), c.text) << c.seconds;
  }
}

TEST(BWString, Md5UuidAndQuotedPrintable) {
  EXPECT_EQ(BWString::stringOfMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Hashing stops at the zero byte, so the digest is the one of abc.
  EXPECT_EQ(BWString::stringOfMD5(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
  // Empty input gives no value, not the digest of zero bytes.
  EXPECT_EQ(BWString::stringOfMD5(""), std::nullopt);

  std::string uuid = BWString::uniqueString();
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                "[0-9A-F]{12}")))
      << uuid;
  EXPECT_NE(uuid, BWString::uniqueString());

  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"ends with space ", "ends with space=20"},
      {"tab\t", "tab=09"},
      {"a=b", "a=3Db"},
      {"line\nfeed", "line=0Afeed"},
      {"\xE4\xBD\xA0", "=E4=BD=A0"},
      {std::string(25, '\xE4'), std::string(75, '?') /* filled below */},
  };
  std::string escapes;
  for (int i = 0; i < 25; ++i) escapes += "=E4";
  // The index means the seventh row, so a row inserted above it has to move this number too. 24
  // escapes make exactly 72 characters and do not break the line; the 25th makes 75 and does, even
  // with no text following.
  cases[6].encoded = escapes + "=\r\n";  // the break follows the escape that passes 72
  for (const auto& c : cases) EXPECT_EQ(BWString::encodeQuotedPrintable(c.text), c.encoded) << c.text;
  // The same limit with plain letters: the 73rd is the first to pass 72, so the break comes after
  // it and 7 of the 80 remain.
  std::string longAscii(80, 'a');
  EXPECT_EQ(BWString::encodeQuotedPrintable(longAscii),
            std::string(73, 'a') + "=\r\n" + std::string(7, 'a'));
}

TEST(BWString, TextSizeGrowsWithTheTextAndWrapsInABox) {
  platform::Font font{"Sans", 14, false};
  // Results are compared with this one measurement and not with fixed numbers, because those
  // depend on the fonts installed.
  platform::Size one = BWString::fitSizeWithFont("Hello", font);
  platform::Size two = BWString::fitSizeWithFont("Hello Hello", font);
  EXPECT_GT(one.width, 0);
  EXPECT_GT(one.height, 0);
  EXPECT_GT(two.width, one.width);
  EXPECT_EQ(two.height, one.height);
  EXPECT_GT(BWString::fitSizeWithFont("Hello", platform::Font{"Sans", 28, false}).width, one.width);

  // The box is just wider than one word, so each word gets its own line. A height of 0 sets no
  // limit.
  platform::Size wrapped = BWString::fitSizeWithFont("Hello Hello Hello", font, {one.width + 2, 0});
  EXPECT_LE(wrapped.width, one.width + 2);
  EXPECT_GE(wrapped.height, 3 * one.height - 3);
  // Room for two lines and one unit more, so the third line cannot add its full height.
  platform::Size clipped =
      BWString::fitSizeWithFont("Hello Hello Hello", font, {one.width + 2, one.height * 2 + 1});
  EXPECT_LT(clipped.height, wrapped.height);
  // With both sides 0 there is no width to wrap at, yet the newline still starts a second line.
  platform::Size lines = BWString::fitSizeWithFont("a\nb", font, {0, 0});
  EXPECT_GE(lines.height, 2 * one.height - 2);
}

}  // namespace
