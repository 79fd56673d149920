/*
 * Pins down how text is made fit to show: control and bidi characters and bad bytes become visible
 * escapes, names are judged clean or not, and text is measured, cut and given break points. Most
 * tests run a table of inputs and expected results. The checks lean on one another: escaped output
 * has to pass isCleanText, and cut or wrapped text is measured again with displayWidth.
 */
#include "core/common/DisplayText.h"

#include <gtest/gtest.h>

using namespace sdk::common;

TEST(DisplayText, EscapesWhatWouldMoveTheCursorOrReorderTheLine) {
  struct Case {
    std::string in;
    std::string shown;
  };
  const Case cases[] = {
      {"plain name.jpg", "plain name.jpg"},
      {"M\r\x1b[2KAccept files", "M\\x0d\\x1b[2KAccept files"},
      {"a\tb\nc", "a\\x09b\\x0ac"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b" "2J", "c1\\x9b2J"},                     // U+009B, the one-byte CSI
      {"\xe2\x80\xae" "exe.txt", "\\u202eexe.txt"},         // right-to-left override
      {"x\xe2\x81\xa6y\xe2\x81\xa9", "x\\u2066y\\u2069"},  // isolates
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"cut\xc3", "cut\\xc3"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                  // an encoded surrogate
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeForDisplay(c.in), c.shown) << c.shown;
    EXPECT_TRUE(isCleanText(escapeForDisplay(c.in))) << c.shown;
    // The expected text doubles as the verdict: input is clean exactly when escaping leaves it
    // unchanged, so a backslash is clean and a tab is not.
    EXPECT_EQ(isCleanText(c.in), c.in == c.shown) << c.shown;
  }
  // Controls are valid UTF-8; bad bytes, cut sequences and encoded surrogates are not.
  EXPECT_TRUE(isValidUtf8(std::string("a\tb\x1b\xe2\x80\xae\0", 8)));
  // The last entry is "/" spread over two bytes, an overlong form that UTF-8 forbids.
  for (const char* bad : {"bad\xff", "cut\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << escapeForDisplay(bad);
  }
}

TEST(DisplayText, MessagesKeepTheirLineBreaksOnly) {
  struct Case {
    std::string in;
    std::string shown;
  };
  // A "\r\n" pair gives one line break and a lone "\r" gives one too, so no carriage return
  // survives.
  const Case cases[] = {
      {"one\ntwo", "one\ntwo"},
      {"dos\r\nmac\rend\n", "dos\nmac\nend\n"},
      {"\n\n", "\n\n"},
      {"", ""},
      {"tab\tesc\x1b\xe2\x80\xae\nbad\xff", "tab\\x09esc\\x1b\\u202e\nbad\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLinesForDisplay(c.in), c.shown) << c.shown;
}

TEST(DisplayText, CleanNames) {
  struct Case {
    std::string name;
    bool clean;
  };
  const Case cases[] = {
      {"photo.jpg", true},       {"日本.txt", true},         {".hidden", true},
      {"", false},               {".", false},                {"..", false},
      {"a/b", false},            {std::string("a\0.jpg", 6), false},
      {"\xe2\x80\xae" "exe.txt", false}, {"tab\tname", false}, {"bad\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCleanName(c.name), c.clean) << escapeForDisplay(c.name);
}

TEST(DisplayText, WidthAndCutting) {
  EXPECT_EQ(displayWidth("abc"), 3u);
  EXPECT_EQ(displayWidth("\xe6\x97\xa5\xe6\x9c\xac"), 4u);  // two wide characters
  EXPECT_EQ(displayWidth("e\xcc\x81"), 1u);                 // e + combining acute
  EXPECT_EQ(displayWidth("\xf0\x9f\x98\x80"), 2u);

  EXPECT_EQ(cutToDisplayWidth("short", 10), "short");
  EXPECT_EQ(cutToDisplayWidth("abcdefgh", 5), "abcd\u2026");
  // A wide character that would straddle the limit is left out whole.
  EXPECT_EQ(cutToDisplayWidth("ab\xe6\x97\xa5\xe6\x9c\xac", 4), "ab\u2026");
  // Six columns cut to 5: two wide characters take 4 and the ellipsis 1, which fills the limit
  // exactly.
  EXPECT_EQ(displayWidth(cutToDisplayWidth("\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5", 5)), 5u);
  EXPECT_EQ(cutToDisplayWidth("abc", 0), "");
}

TEST(DisplayText, PathsBreakBeforeTheirSlashesOnly) {
  // Neither character takes a column. The zero-width space allows a break before a slash and the
  // word joiner forbids one after it; a leading slash gets no break before it.
  const std::string zws = "\u200B", wj = "\u2060";
  EXPECT_EQ(pathForWrapping("/tmp/a"), "/" + wj + "tmp" + zws + "/" + wj + "a");
  EXPECT_EQ(pathForWrapping("a/b/"), "a" + zws + "/" + wj + "b" + zws + "/" + wj);
  EXPECT_EQ(pathForWrapping("no slash"), "no slash");
  EXPECT_EQ(pathForWrapping(""), "");
  // Still one column per character of the path where it is shown in a terminal.
  EXPECT_EQ(displayWidth(pathForWrapping("/tmp/a")), 6u);
}
