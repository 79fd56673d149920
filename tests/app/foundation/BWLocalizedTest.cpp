/*
 * Checks how string tables are parsed, how a language name picks its table and what a lookup
 * returns when a translation is missing or unusable. The parser and the table choice are called
 * directly on literals. The lookup tests first set a folder and a language, which later
 * BWLocalizedString calls then use as shared state, so these tests reset the language when they
 * end. The fixture tests write small tables to a temporary folder and check the number of logged
 * warnings as well as the texts returned.
 */
#include "app/foundation/utils/BWLocalized.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures/LogCapture.h"
#include "fixtures/TempDir.h"
#include "platform/locale/LocalizedFormat.h"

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
  // Four entries survive. The second "plain" replaces the first, the entry without '=' is dropped
  // without losing "after" behind it, and the unterminated last text yields nothing. The blank
  // inside the quotes of "spaced key " belongs to the key.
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
  // Each 16-bit unit is written low byte first for one string and high byte first for the other:
  // U+20AC becomes AC 20 and 20 AC. The emoji takes two units, so the parser must join the pair
  // before it can give the four UTF-8 bytes expected.
  for (char16_t u : units) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  const Table expected{{"k", "\xE2\x82\xAC\xF0\x9F\x98\x80"}};
  EXPECT_EQ(BWParseStringsTable(entry), expected);
  // The mark must be skipped, not taken as part of the first entry.
  EXPECT_EQ(BWParseStringsTable("\xEF\xBB\xBF" + entry), expected);
  EXPECT_EQ(BWParseStringsTable(le), expected);
  EXPECT_EQ(BWParseStringsTable(be), expected);
  EXPECT_TRUE(BWParseStringsTable("").empty());
}

// A script named in the tag outranks the region, so zh-Hans-HK is simplified although zh_HK is
// traditional. Letter case, '-' or '_' and an encoding suffix make no difference. The language
// must match whole ("zhx" is English), and "@hant" does not count as a script.
TEST(BWLocalized, LanguagesChooseTheirTable) {
  struct Case {
    const char* language;
    const char* table;
  } cases[] = {
      {"zh-Hans", "zh-Hans"},      {"zh-Hans-CN", "zh-Hans"},  {"zh", "zh-Hans"},
      {"zh-CN", "zh-Hans"},        {"zh_CN.UTF-8", "zh-Hans"}, {"zh_SG", "zh-Hans"},
      {"ZH_cn.gb18030", "zh-Hans"}, {"zh-Hant", "zh-Hant"},    {"zh-Hant-HK", "zh-Hant"},
      {"zh-TW", "zh-Hant"},        {"zh_TW.UTF-8", "zh-Hant"}, {"zh_HK.Big5-HKSCS", "zh-Hant"},
      {"zh_MO", "zh-Hant"},        {"zh-Hans-HK", "zh-Hans"},  {"en", "en"},
      {"en_US.UTF-8", "en"},       {"de", "en"},
      {"ja_JP", "en"},             {"zhx", "en"},              {"C.UTF-8", "en"},
      {"POSIX", "en"},             {"", "en"},                 {"zh@hant", "zh-Hans"},
  };
  for (const auto& c : cases) EXPECT_EQ(BWStringsTableName(c.language), c.table) << c.language;
}

// The tables shipped: every English text has a Chinese one of both scripts that reads the same
// arguments, and each language finds its own.
TEST(BWLocalized, ShippedTablesTranslateEveryText) {
  const auto folder = std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings";
  // EXPECT is used here because a failing ASSERT returns without a value, which a lambda returning
  // a table cannot do.
  auto read = [&](const char* name) {
    std::ifstream in(folder / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::size_t skipped = 0;
    auto table = BWParseStringsTable(text.str(), &skipped);
    EXPECT_EQ(skipped, 0u) << name;
    return table;
  };
  const Table english = read("en.strings");
  // An unreadable file gives an empty table, and the loops below would then check nothing.
  ASSERT_FALSE(english.empty());
  for (const char* name : {"zh-Hans.strings", "zh-Hant.strings"}) {
    const Table chinese = read(name);
    for (const auto& [key, text] : english) {
      const auto it = chinese.find(key);
      // Must stop the test here, since the iterator is dereferenced next.
      ASSERT_NE(it, chinese.end()) << name << ": " << key;
      EXPECT_EQ(platform::ui::formatArgumentKinds(it->second), platform::ui::formatArgumentKinds(text))
          << name << ": " << key;
      if (key != "CFBundleDisplayName") {
        EXPECT_NE(it->second, text) << name << ": " << key;
      }
    }
    // With each English key already found, equal sizes mean that the Chinese table has no keys of
    // its own.
    EXPECT_EQ(chinese.size(), english.size()) << name;
  }

  BWSetStringsFolder(folder);
  struct Case {
    const char* language;
    const char* unknown;
    const char* unimport;
  } cases[] = {
      {"zh-Hans", "未知", "未导入"}, {"zh_TW.UTF-8", "未知", "未匯入"}, {"zh-HK", "未知", "未匯入"},
      {"en-GB", "unknown", "Not imported"}, {"fr", "unknown", "Not imported"},
  };
  for (const auto& c : cases) {
    BWSetStringsLanguage(c.language);
    EXPECT_EQ(BWLocalizedString("unknown"), c.unknown) << c.language;
    EXPECT_EQ(BWLocalizedString("unimport"), c.unimport) << c.language;
    // A key in neither table comes back as its own text.
    EXPECT_EQ(BWLocalizedString("no such key"), "no such key") << c.language;
  }
  BWSetStringsLanguage("");
}

class LocalizedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::writeText(dir.path() / "en.strings",
                               "\"kept\" = \"Kept\";\n"
                               "\"only English\" = \"Only English\";\n"
                               "\"sent\" = \"%@ sent %d files\";\n"
                               "\"cut\" = \"Cut\";\n");
    BWSetStringsFolder(dir.path());
    BWSetStringsLanguage("zh-Hans");
  }
  void TearDown() override { BWSetStringsLanguage(""); }
  // Replaces the Chinese table and has it loaded afresh. The log is cleared last, so the tests
  // count only warnings raised by the lookups that follow.
  void writeChinese(const std::string& text) {
    testing_support::writeText(dir.path() / "zh-Hans.strings", text);
    BWSetStringsFolder(dir.path());  // read again
    logs.clear();
  }

  testing_support::TempDir dir;
  testing_support::LogCapture logs{testing_support::kPlatformWarnings};
};

// A text missing from the Chinese table is English; a translation that reads other arguments
// than the English text (a slot more, a number for a text) is English too, with a warning, so
// that formatting it with the English text's arguments shows the English form.
TEST_F(LocalizedTables, MissingAndUnfittingTranslationsAreEnglish) {
  // Against the English "%@ sent %d files", "sent" swaps the kinds of its two arguments and "cut"
  // adds a slot. "only Chinese" has no English text to be compared with, so it is used as it
  // stands.
  writeChinese(
      "\"kept\" = \"保留\";\n"
      "\"sent\" = \"%d 发送了 %@ 个文件\";\n"
      "\"cut\" = \"剪切 %@\";\n"
      "\"only Chinese\" = \"仅中文\";\n");
  EXPECT_EQ(BWLocalizedString("kept"), "保留");
  EXPECT_EQ(BWLocalizedString("only English"), "Only English");
  EXPECT_EQ(BWLocalizedString("sent"), "%@ sent %d files");
  EXPECT_EQ(platform::ui::formatLocalized(BWLocalizedString("sent"), {std::string("Ann"), std::int64_t(3)}),
            "Ann sent 3 files");
  EXPECT_EQ(BWLocalizedString("cut"), "Cut");
  EXPECT_EQ(BWLocalizedString("only Chinese"), "仅中文");
  // One warning each for "sent" and "cut": looking "sent" up twice does not repeat it, and the
  // missing "only English" is not reported.
  EXPECT_EQ(logs.size(), 2u);

  // Reordered slots of the same kinds fit.
  writeChinese("\"sent\" = \"%2$d 个文件由 %1$@ 发送\";\n");
  // The numbered slots still take a text as argument 1 and a number as argument 2, as in English,
  // so the translation is returned unchanged.
  EXPECT_EQ(BWLocalizedString("sent"), "%2$d 个文件由 %1$@ 发送");
  EXPECT_TRUE(logs.empty());
}

// A Chinese table that cannot be read whole is not used at all: every text is English, and the
// log says why, once.
TEST_F(LocalizedTables, MalformedChineseTableLeavesEveryTextEnglish) {
  // The binary case passes its length, 16, because the string starts with a zero byte at which a
  // plain literal would end. In the last case the quote opening "cut" closes the text before it.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"an entry without '='", "\"kept\" = \"保留\";\n\"cut\" \"剪切\";\n"},
      {"an unterminated text", "\"kept\" = \"保留\";\n\"cut\" = \"剪切;\n"},
      {"invalid UTF-8", "\"kept\" = \"\xE4\xBF\";\n"},
      {"binary bytes", std::string("\x00\x01\x02\"kept\" = \"x\";", 16)},
      {"a text running into the next", "\"kept\" = \"保留\n\"cut\" = \"剪切\";\n"},
  };
  for (const auto& c : cases) {
    writeChinese(c.content);
    // In the first two cases the "kept" entry is itself well formed, yet the fault after it
    // discards the table as a whole.
    EXPECT_EQ(BWLocalizedString("kept"), "Kept") << c.what;
    EXPECT_EQ(BWLocalizedString("cut"), "Cut") << c.what;
    EXPECT_EQ(BWLocalizedString("sent"), "%@ sent %d files") << c.what;
    EXPECT_EQ(logs.size(), 1u) << c.what;
  }
  // No Chinese table at all: English, said once.
  std::filesystem::remove(dir.path() / "zh-Hans.strings");
  // Setting the folder again drops what was loaded before, so the removal is noticed.
  BWSetStringsFolder(dir.path());
  logs.clear();
  EXPECT_EQ(BWLocalizedString("kept"), "Kept");
  EXPECT_EQ(BWLocalizedString("cut"), "Cut");
  EXPECT_EQ(logs.size(), 1u);

  // The English table, the last resort, is read as far as it can be.
  testing_support::writeText(dir.path() / "en.strings",
                             "\"kept\" = \"Kept\";\n\"cut\" \"Cut\";\n\"sent\" = \"Sent\";\n");
  BWSetStringsFolder(dir.path());
  BWSetStringsLanguage("en");
  EXPECT_EQ(BWLocalizedString("kept"), "Kept");
  // The malformed entry is skipped, so the lookup gives the key "cut", not the text "Cut"; "sent"
  // behind it is still read.
  EXPECT_EQ(BWLocalizedString("cut"), "cut");
  EXPECT_EQ(BWLocalizedString("sent"), "Sent");
}
