#include "app/foundation/BWLocalized.h"

#include <gtest/gtest.h>

using Table = std::map<std::string, std::string>;

TEST(BWLocalized, ParsesEntriesCommentsAndEscapes) {
  const std::string text =
      "/* A block comment\n   over lines */\n"
      "\"plain\" = \"Plain text\";\n"
      "// a line comment \"ignored\" = \"x\";\n"
      "\"escaped\"=\"Say \\\"hi\\\"\\nback\\\\slash \\u00e9\";"
      "   \"spaced key \" \t=\n \"v\" ;\n"
      "\"broken\" \"no equals\";\n"
      "\"after\" = \"still read\";\n"
      "\"plain\" = \"Replaced\";\n"
      "\"unterminated\" = \"runs off the end";
  const Table table = BWParseStringsTable(text);
  EXPECT_EQ(table, (Table{{"plain", "Replaced"},
                          {"escaped", "Say \"hi\"\nback\\slash \xC3\xA9"},
                          {"spaced key ", "v"},
                          {"after", "still read"}}));
}

TEST(BWLocalized, ReadsUtf16AndUtf8WithByteOrderMarks) {
  const std::string entry = "\"k\" = \"\xE2\x82\xAC\xF0\x9F\x98\x80\";";  // euro sign, emoji
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  // The same entry in UTF-16: ASCII units, U+20AC, and the pair D83D DE00.
  const std::u16string units = u"\"k\" = \"\u20AC\U0001F600\";";
  for (char16_t u : units) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  const Table expected{{"k", "\xE2\x82\xAC\xF0\x9F\x98\x80"}};
  EXPECT_EQ(BWParseStringsTable(entry), expected);
  EXPECT_EQ(BWParseStringsTable("\xEF\xBB\xBF" + entry), expected);
  EXPECT_EQ(BWParseStringsTable(le), expected);
  EXPECT_EQ(BWParseStringsTable(be), expected);
  EXPECT_TRUE(BWParseStringsTable("").empty());
}
