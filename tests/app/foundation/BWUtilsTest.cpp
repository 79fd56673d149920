/*
 * Covers the general helpers of BWUtils: dates, file names and facts, content types, versions,
 * icons, Wi-Fi texts, opening files, text conversion and the preferred language. Most tests are
 * tables of inputs and expected answers, with the odd inputs beside the ordinary ones. Many
 * answers depend on process-wide state such as the time zone, the home folder, the string tables
 * or the environment, so a test sets that state before it calls a helper. The tests for opening
 * files replace the real opener with one that records its calls.
 */
#include "app/foundation/utils/BWUtils.h"

#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWLocalized.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include <json/value.h>

#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

// Sets the process time zone for one test.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // getenv returns a pointer into the environment, which setenv may make invalid, so the old
    // value is copied before the change.
    const char* old = std::getenv("TZ");
    if (old) mOld = old;
    setenv("TZ", zone, 1);
    // The C library keeps the zone it has read; tzset makes it read TZ again.
    tzset();
  }
  // Objects of this type may be nested. They are destroyed in reverse order, so each one puts back
  // the zone it found.
  ~TimeZone() {
    if (mOld) {
      setenv("TZ", mOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor has to restore by removing the
  // variable, not by setting it to an empty text.
  std::optional<std::string> mOld;
};

TEST(BWUtils, DatesUseTheSystemTimeZoneAndRefuseOtherTexts) {
  TimeZone zone("Asia/Shanghai");
  auto date = BWUtils::dateFromDbString("2024-02-29 13:45:07");
  ASSERT_TRUE(date);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*date), 1709185507);  // 05:45:07 UTC
  EXPECT_EQ(BWUtils::stringForDbFromDate(*date), "2024-02-29 13:45:07");
  EXPECT_EQ(BWUtils::stringForJsonFromDate(*date), "2024-02-29T13:45:07");
  EXPECT_EQ(BWUtils::stringUiDateFromDate(*date), "2024-02-29");
  // Both text forms name the same instant; they differ only in the T between date and time, and
  // each parser takes only its own form.
  EXPECT_EQ(BWUtils::dateFromJson("2024-02-29T13:45:07"), date);
  // Sub-second parts are dropped when formatting.
  EXPECT_EQ(BWUtils::stringForDbFromDate(*date + std::chrono::milliseconds(999)),
            "2024-02-29 13:45:07");

  // Years the clock cannot hold are no dates (found by fuzz_cloud_reply: a reply's
  // "createDate" in the year 1012 overflowed the clock).
  const char* const notDb[] = {"",
                               "2024-02-29",
                               "2024-02-29T13:45:07",
                               "2024-02-30 00:00:00",
                               "2024-13-01 00:00:00",
                               "2024-02-29 13:45:07 extra",
                               "yesterday",
                               "1012-05-12 10:15:30",
                               "9999-12-31 23:59:59"};
  // The whole text has to match. Nothing may follow the seconds, and February 30 is refused, not
  // carried over into March.
  for (const char* text : notDb) EXPECT_FALSE(BWUtils::dateFromDbString(text)) << text;
  EXPECT_FALSE(BWUtils::dateFromJson("2024-02-29 13:45:07"));
  EXPECT_FALSE(BWUtils::dateFromJson("1012-05-12T10:15:30"));
  // A 64-bit clock that counts nanoseconds reaches about 292 years to either side of 1970, so 1900
  // and 2200 fit while 1012 and 9999 do not.
  EXPECT_TRUE(BWUtils::dateFromJson("1900-01-01T00:00:00"));
  EXPECT_TRUE(BWUtils::dateFromJson("2200-01-01T00:00:00"));

  // The instant is unchanged and only the zone differs: 05:45:07 UTC is 06:45:07 in Berlin in
  // winter.
  TimeZone berlin("Europe/Berlin");
  EXPECT_EQ(BWUtils::stringForDbFromDate(*date), "2024-02-29 06:45:07");
}

TEST(BWUtils, FreeFileNames) {
  TempDir dir;
  platform::AppHome::setRoot(dir.path() / "home");
  std::string folder = dir.path().string();
  EXPECT_EQ(BWUtils::filePathWithDirNameExt(folder, "a", std::string("txt")), folder + "/a.txt");
  writeText(dir.path() / "a.txt", "");
  writeText(dir.path() / "a-1.txt", "");
  // The plain name and -1 are taken, so the search goes on to the first free number, 2.
  EXPECT_EQ(BWUtils::filePathWithDirNameExt(folder, "a", std::string("txt")), folder + "/a-2.txt");
  EXPECT_EQ(BWUtils::filePathWithDirNameExt(folder + "/", "a", std::string("txt")),
            folder + "/a-2.txt");
  // Without an extension the dot is still added, so the result ends in one.
  EXPECT_EQ(BWUtils::filePathWithDirNameExt(folder, "a", std::nullopt), folder + "/a.");
  // Slashes in the name or the extension become underscores, which keeps the file in the given
  // folder whatever name arrives.
  EXPECT_EQ(BWUtils::filePathWithDirNameExt(folder, "../../etc/x", std::string("a/b")),
            folder + "/.._.._etc_x.a_b");
  // A name of only ".." gets an underscore in front; the third dot is the one before the empty
  // extension.
  EXPECT_EQ(BWUtils::filePathWithDirNameExt(folder, "..", std::string("")), folder + "/_...");

  // Stored folders are tested in their absolute form and answered in their own.
  writeText(dir.path() / "home" / "Documents" / "r.jpg", "");
  EXPECT_EQ(BWUtils::filePathWithDirNameExt("NSDocumentDirectory:", "r", std::string("jpg")),
            "NSDocumentDirectory:/r-1.jpg");
}

TEST(BWUtils, FileNamesExtensionsAndFacts) {
  // Only the last dot of the last component separates the extension, so "b.c.jpg" gives "b.c" and
  // a dot in a folder name does not count. A backslash separates folders as well. For ".profile"
  // both parts are empty.
  struct NameCase {
    const char* path;
    const char* name;
    const char* ext;
  } names[] = {{"/a/b.c.jpg", "b.c", "jpg"}, {"C:\\x\\y.txt", "y", "txt"},
               {"noext", "noext", ""},       {"/dir/", "", ""},
               {"/d.x/file", "file", ""},     {"/a/.profile", "", ""}};
  for (const auto& c : names) {
    EXPECT_EQ(BWUtils::getFileName(c.path), c.name) << c.path;
    EXPECT_EQ(BWPathExtension(c.path), c.ext) << c.path;
  }

  TempDir dir;
  platform::AppHome::setRoot(dir.path());
  writeText(dir.path() / "Documents" / "f.bin", std::string(1000, 'x'));
  writeText(dir.path() / "Documents" / "sub" / "g.bin", std::string(24, 'y'));
  EXPECT_EQ(BWUtils::getFileSize("NSDocumentDirectory:/f.bin"), 1000u);
  // A missing file has size 0, just like an empty one. To tell them apart, ask getFileType, which
  // gives no value for a missing path.
  EXPECT_EQ(BWUtils::getFileSize("NSDocumentDirectory:/missing"), 0u);
  // The sum includes subfolders: 1000 bytes in f.bin and 24 in sub/g.bin.
  EXPECT_EQ(BWUtils::getFolderSize("NSDocumentDirectory:"), 1024u);
  EXPECT_EQ(BWUtils::getFolderSize("NSDocumentDirectory:/missing"), 0u);
  EXPECT_EQ(BWUtils::getFileType("NSDocumentDirectory:/sub"), "directory");
  EXPECT_EQ(BWUtils::getFileType("NSDocumentDirectory:/f.bin"), "regular");
  EXPECT_FALSE(BWUtils::getFileType("NSDocumentDirectory:/missing"));
  auto modified = BWUtils::getFilLastModifiledDate("NSDocumentDirectory:/f.bin");
  ASSERT_TRUE(modified);
  // File times may use another clock with another starting point. The wide margin still catches a
  // wrong conversion between the two without depending on the speed of the test.
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *modified), std::chrono::hours(1));
  EXPECT_FALSE(BWUtils::getFilLastModifiledDate("NSDocumentDirectory:/missing"));

  // The extension alone decides, without regard to case, and none of these files exist.
  struct TextCase {
    const char* path;
    bool text;
  } texts[] = {{"a.txt", true}, {"a.LOG", true}, {"a.in", true}, {"a.g", true},
               {"a", false},    {"a.doc", false}, {"a.", false}, {"a.cfg", true}};
  for (const auto& c : texts) EXPECT_EQ(BWUtils::isTextFile(c.path), c.text) << c.path;
}

TEST(BWUtils, ContentTypeNames) {
  // Numbers outside the known range, negative ones included, count as "file".
  struct Case {
    int type;
    const char* name;
  } toName[] = {{0, "music"}, {1, "video"}, {2, "photo"}, {3, "file"}, {4, "contact"},
                {5, "file"},  {6, "file"},  {-1, "file"}, {99, "file"}};
  for (const auto& c : toName) EXPECT_EQ(BWUtils::contentTypeToNSString(c.type), c.name) << c.type;
  // The way back is not the exact inverse. "file" is the name for 3, but reading it gives 5, the
  // answer for unknown and missing names too; only "APP" reads as 3.
  struct FromCase {
    std::optional<std::string> name;
    int type;
  } fromName[] = {{"music", 0}, {"VIDEO", 1}, {"Photo", 2}, {"APP", 3}, {"contact", 4},
                  {"apps", 5},  {"file", 5},  {"", 5},      {std::nullopt, 5}};
  for (const auto& c : fromName) {
    EXPECT_EQ(BWUtils::contentTypeFromNSString(c.name), c.type) << c.name.value_or("(nil)");
  }
}

// One comparer for every version the application compares (the store's, the system's): a
// missing part counts as 0, so "2.1" is "2.1.0" wherever it is asked.
TEST(BWUtils, VersionsAndSystemVersionNumbers) {
  // Parts are compared as numbers from left to right. Leading zeros do not count, a part without
  // digits is 0, and whatever follows the digits of a part is ignored, so "1.0b2" equals "1.0".
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"2.1", "2.1", 0},
      {"2.1", "2.10", -1},
      {"2.1.1", "2.1", 1},
      {"2.1", "2.1.0", 0},
      {"2.1", "2.1.0.1", -1},
      {"10.0", "9.9", 1},
      {"1.x", "1.0", 0},
      {"", "", 0},
      {"3", "2.9.9", 1},
      {"2.10", "2.9", 1},  // a plain text comparison gets this one wrong
      {"1.10", "1.9.9", 1},
      {"2.01", "2.1", 0},
      {"1.2.3", "1.2.4", -1},
      {"1.0b2", "1.0", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {" 2.4 ", "2.4", 0},
      {"x", "0", 0},
      {"7", "7.0", 0},
      // Longer than any integer type.
      {"123456789012345678901234567890.1", "123456789012345678901234567889.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWUtils::versionCompareTo(c.a, c.b), c.result) << c.a << " vs " << c.b;
    // Swapping the sides must turn the sign round, or sorting by this comparison would not be
    // consistent.
    EXPECT_EQ(BWUtils::versionCompareTo(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
  // Each further part moves two decimal places: 8.1.2 is 8 + 1/100 + 2/10000 = 8.0102. On this
  // scale 8.10 lies above 8.9, which becomes 8.09.
  struct SystemCase {
    const char* text;
    float value;
  } systems[] = {{"7.0", 7.0f}, {"8.1", 8.01f}, {"8.1.2", 8.0102f}, {"6.1.0-18-amd64", 6.01f}};
  for (const auto& c : systems) {
    // The tolerance allows for float rounding and is still ten times smaller than one step of the
    // third part, 0.0001.
    EXPECT_NEAR(BWUtils::systemVersionFromText(c.text), c.value, 1e-5) << c.text;
  }
  // These two answers come from the machine that runs the tests, so only their plausibility can be
  // checked.
  EXPECT_GT(BWUtils::systemVersion(), 0.0f);
  EXPECT_TRUE(BWUtils::isPadModel("iPad13,4"));
  EXPECT_FALSE(BWUtils::isPadModel("ThinkPad X1"));
  EXPECT_FALSE(BWUtils::deviceModel().empty());
}

TEST(BWUtils, TheLastVersionRefusesWhatNoVersionCanBe) {
  TempDir dir;
  platform::AppHome::setRoot(dir.path());
  auto& defaults = platform::UserDefaults::standard();
  // With nothing stored the answer is 0. A stored value that cannot be a version gives no value
  // instead, so the two cases stay distinct.
  EXPECT_EQ(BWUtils::getLastVersion(), 0u);
  // Cutting to 32 bits would turn -1 into 4294967295, a valid entry in this table, and 4294968196
  // into 900. Both must be refused before any narrowing. Numbers stored as text are accepted.
  struct Case {
    Json::Value stored;
    std::optional<std::uint32_t> read;
  } cases[] = {
      {Json::Value(1003), 1003u},
      {Json::Value("901"), 901u},
      {Json::Value(Json::Int64(4294967295)), 4294967295u},
      {Json::Value(-1), std::nullopt},
      {Json::Value(Json::Int64(4294968196)), std::nullopt},  // 900 beyond 32 bits
      {Json::Value("new"), std::nullopt},
  };
  for (const Case& c : cases) {
    defaults.setJson(BWUtils::kLastVersionKey, c.stored);
    EXPECT_EQ(BWUtils::getLastVersion(), c.read) << c.stored.toStyledString();
  }
}

TEST(BWUtils, FileIcons) {
  TempDir dir;
  platform::AppHome::setRoot(dir.path());
  // A folder with the name of a picture: being a folder must count for more than the extension.
  fs::create_directories(dir.path() / "Documents" / "pics.jpg");
  // Plain names are judged by their extension alone, whatever its case, and need no file on disk.
  // For asset addresses the "ext" parameter decides, so the .MOV address without one gets the
  // unknown icon.
  struct Case {
    std::string path;
    const char* icon;
  } cases[] = {
      {"/x/x.H", "ico_c_large.png"},
      {"a.cpp", "ico_c_large.png"},
      {"a.hpp", "ico_code_large.png"},
      {"a.zip", "ico_compressed_large.png"},
      {"a.RAR", "ico_compressed_large.png"},
      {"a.3gp", "ico_3gp_large.png"},
      {"a.pptx", "ico_pptx_large.png"},
      {"a.p12", "ico_key_large.png"},
      {"a.vcf", "ic_content_contact.png"},
      {"a.m4b", "ico_music_large.png"},
      {"a.mp3", "ico_mp3_large.png"},
      {"a.mpg", "ico_video_large.png"},
      {"a.tif", "ic_content_image.png"},
      {"a.jpg", "ico_jpeg_large.png"},
      {"noextension", "ic_content_unknow.png"},
      {"a.qqq", "ic_content_unknow.png"},
      {"assets-library://asset/asset.JPG?id=1&ext=JPG", "ico_jpeg_large.png"},
      {"assets-library://asset/asset.MOV?id=1", "ic_content_unknow.png"},
      {"NSDocumentDirectory:/pics.jpg", "ico_folder_large.png"},
      {(dir.path() / "Documents").string(), "ico_folder_large.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(BWUtils::fileIconName(c.path), c.icon) << c.path;

  EXPECT_EQ(BWUtils::imageNameByUserOsType("ios"), "ic_device_apple");
  EXPECT_EQ(BWUtils::imageNameByUserOsType("android"), "ic_device_android");
  EXPECT_EQ(BWUtils::imageNameByUserOsType("windows"), "ic_device_pc");
  EXPECT_EQ(BWUtils::imageNameByUserOsType("wp"), "ic_device_wp");
  // An unknown system gives no name at all, so the caller has to cope with a missing picture.
  EXPECT_EQ(BWUtils::imageNameByUserOsType("linux"), std::nullopt);
}

TEST(BWUtils, WifiInformationAndDisplayName) {
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  BWUtils::WifiState wifi{true, "Home Net", false};
  EXPECT_EQ(BWUtils::generateWifiInformation(wifi), "Connected to Wi-Fi \"Home Net\"");
  BWUtils::WifiState hotspot{false, "", true};
  EXPECT_EQ(BWUtils::generateWifiInformation(hotspot), BWLocalizedString("wifi_in_hotspot"));
  // If the table lacked this entry and the lookup fell back to the key, the comparison above would
  // still hold. This line rules that out.
  EXPECT_NE(BWUtils::generateWifiInformation(hotspot), "wifi_in_hotspot");
  EXPECT_EQ(BWUtils::generateWifiInformation({}), BWLocalizedString("wifi_disabled"));
  EXPECT_NE(BWUtils::generateWifiInformation({}), "wifi_disabled");
  EXPECT_EQ(BWUtils::systemDisplayName(), "Brindlow");

  // The network's name goes in as it stands, wherever the translation puts it.
  BWSetStringsLanguage("zh-Hant");
  // The percent signs in the name must survive, which they would not if the finished text were
  // used as a format again.
  EXPECT_EQ(BWUtils::generateWifiInformation({true, "50%@ 100%d", false}), "已連線 Wi-Fi「50%@ 100%d」");
  TempDir strings;
  writeText(strings.path() / "en.strings", "\"wifi_info\" = \"Connected to %@\";");
  // A translation may use the numbered placeholder %1$@ and put the name first; both spellings
  // have to be filled in.
  writeText(strings.path() / "zh-Hant.strings", "\"wifi_info\" = \"%1$@ 已連線\";");
  BWSetStringsFolder(strings.path());
  EXPECT_EQ(BWUtils::generateWifiInformation(wifi), "Home Net 已連線");
  BWSetStringsLanguage("");
}

TEST(BWUtils, FixSizeShrinksToTheFrameAndNeverEnlarges) {
  // One factor serves both sides, the smaller of the two ratios and at most 1. For 400x400 in
  // 200x100 the ratios are 0.5 and 0.25, so the result is 100x100.
  struct Case {
    platform::Size size, frame, result;
  } cases[] = {{{100, 50}, {200, 200}, {100, 50}},
               {{400, 100}, {200, 200}, {200, 50}},
               {{100, 400}, {200, 200}, {50, 200}},
               {{400, 400}, {200, 100}, {100, 100}}};
  for (const auto& c : cases) {
    EXPECT_EQ(BWUtils::fixSizeToFrame(c.size, c.frame), c.result)
        << c.size.width << "x" << c.size.height;
  }
}

// Stands in for the part that shows files and writes down each action with its path, so that tests
// can check what was asked and in which order. Questions through canPreview are not recorded.
class RecordingOpener : public BWFileOpener {
 public:
  bool canPreview(const std::string&) override { return previewable; }
  void preview(const std::string& path) override { calls.push_back("preview " + path); }
  void playVideo(const std::string& path, const VideoParameters& parameters) override {
    calls.push_back("play " + path);
    last = parameters;
  }
  bool openWithOtherApplication(const std::string& path) override {
    calls.push_back("open " + path);
    return true;
  }
  bool previewable = true;
  std::vector<std::string> calls;
  // Holds only the parameters of the latest playVideo call.
  VideoParameters last;
};

class OpeningFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppHome::setRoot(dir.path());
    // Set after the root, so that the language goes into the defaults of the test's own home and
    // the language of the session has no influence.
    platform::UserDefaults::standard().setStringList("AppleLanguages", {"en"});
    opener = std::make_shared<RecordingOpener>();
    BWUtils::setFileOpener(opener);
    BWUtils::setUsageReporter(
        [this](const std::string& event, const std::string& label) {
          events.push_back(event + ":" + label);
        });
    // a.mkv and a.MKV are two files only where file names are case-sensitive.
    for (const char* name : {"a.pdf", "a.mkv", "a.MKV", "m.mp4", "w.wmv"}) {
      writeText(dir.path() / "Documents" / name, "x");
    }
  }
  void TearDown() override {
    BWUtils::setFileOpener(nullptr);
    BWUtils::setUsageReporter(nullptr);
  }
  std::string doc(const char* name) { return (dir.path() / "Documents" / name).string(); }

  TempDir dir;
  std::shared_ptr<RecordingOpener> opener;
  std::vector<std::string> events;
};

// Existence is checked first: a missing file leaves neither a usage event nor a call to the
// opener.
TEST_F(OpeningFiles, MissingFilesAreNotOpenedNorReported) {
  EXPECT_FALSE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/none.pdf"));
  EXPECT_FALSE(BWUtils::openFileByOtherAppWithFilePath("NSDocumentDirectory:/none.pdf"));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(opener->calls.empty());
}

TEST_F(OpeningFiles, PreviewWhenPossibleElseHandOver) {
  EXPECT_TRUE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/a.pdf"));
  // The opener would agree to preview anything here, so this refusal comes from BWUtils itself. It
  // applies to the lower-case spelling only.
  EXPECT_FALSE(BWUtils::canPreview("NSDocumentDirectory:/a.mkv"));
  EXPECT_TRUE(BWUtils::canPreview("NSDocumentDirectory:/a.MKV"));
  EXPECT_TRUE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/a.mkv"));
  // Both ways of opening report the extension once, whether the file is previewed or handed over.
  EXPECT_EQ(events, (std::vector<std::string>{"open_suffix:pdf", "open_suffix:mkv"}));
  EXPECT_EQ(opener->calls,
            (std::vector<std::string>{"preview " + doc("a.pdf"), "open " + doc("a.mkv")}));
  // Having no opener is an allowed state: the calls return false and do not fail in another way.
  BWUtils::setFileOpener(nullptr);
  EXPECT_FALSE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/a.pdf"));
  EXPECT_FALSE(BWUtils::canPreview("NSDocumentDirectory:/a.pdf"));
}

TEST_F(OpeningFiles, ChineseUsersGetTheBuiltInPlayerForVideos) {
  // Only the language preference is changed; the same m.mp4 is previewed again once English is
  // back at the end of the test.
  platform::UserDefaults::standard().setStringList("AppleLanguages", {"zh-Hans", "en"});
  EXPECT_TRUE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/m.mp4"));
  EXPECT_EQ(opener->calls, std::vector<std::string>{"play " + doc("m.mp4")});
  EXPECT_FALSE(opener->last.minBufferedDuration);
  // For wmv the player gets special parameters, a buffer of 5.0 and no deinterlacing, while the
  // mp4 before it got no buffer value.
  EXPECT_TRUE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/w.wmv"));
  EXPECT_EQ(opener->last.minBufferedDuration, 5.0);
  EXPECT_TRUE(opener->last.disableDeinterlacing);
  // Files that are not videos are previewed even for these users.
  EXPECT_TRUE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/a.pdf"));
  EXPECT_EQ(opener->calls.back(), "preview " + doc("a.pdf"));
  platform::UserDefaults::standard().setStringList("AppleLanguages", {"en"});
  EXPECT_TRUE(BWUtils::previewOrOpenFile("NSDocumentDirectory:/m.mp4"));
  EXPECT_EQ(opener->calls.back(), "preview " + doc("m.mp4"));
}

TEST(BWUtils, TextFilesAreConvertedForThePreviewer) {
  TempDir dir;
  // Text that fits UTF-8 or UTF-16 ends up as little-endian UTF-16 with the mark FF FE, and GBK as
  // UTF-8 with its mark. Lengths are given where the content has zero bytes. The literal before
  // "A" is split because A is a hex digit and would be read as part of the \xFE escape.
  struct Case {
    const char* what;
    std::string content;
    bool result;
    std::string after;
  } cases[] = {
      {"utf-8", "h\xC3\xA9", true, std::string("\xFF\xFE" "h\0\xE9\0", 6)},
      {"utf-16 with mark", std::string("\xFE\xFF\0A", 4), true, std::string("\xFF\xFE" "A\0", 4)},
      {"gbk", "\xC4\xE3\xBA\xC3", true, "\xEF\xBB\xBF\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"no encoding", "\xFF\xFF\xFF", false, "\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) {
    fs::path file = dir.path() / (std::string(c.what) + ".txt");
    writeText(file, c.content);
    EXPECT_EQ(BWUtils::convertTextFileToCanBeView(file.string()), c.result) << c.what;
    // Checked after a refusal as well: a file whose encoding is not recognized must keep its
    // bytes.
    EXPECT_EQ(readText(file), c.after) << c.what;
  }
  // A file of 2 MiB is accepted but not rewritten; its bytes stay the same although they are valid
  // UTF-8.
  std::string big(2 * 1048576, 'a');
  writeText(dir.path() / "big.txt", big);
  EXPECT_TRUE(BWUtils::convertTextFileToCanBeView((dir.path() / "big.txt").string()));
  EXPECT_EQ(readText(dir.path() / "big.txt"), big);
  EXPECT_FALSE(BWUtils::convertTextFileToCanBeView((dir.path() / "missing.txt").string()));
}

}  // namespace

// Without a language chosen in the settings, the session's locale gives it; a choice in the
// settings comes first.
TEST(BWUtils, PreferredLanguageFromTheLocale) {
  TempDir dir;
  platform::AppHome::setRoot(dir.path());
  platform::UserDefaults::standard().remove("AppleLanguages");
  // The order of precedence is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and of a list such as
  // "zh_CN:en_US" the first entry counts. Encoding and modifier are cut off, so "de_AT.UTF-8@euro"
  // gives "de". For Chinese the region picks the script: CN and SG simplified, TW, HK and MO
  // traditional. Texts that are no locale names give "en".
  struct Case {
    const char* language;  // LANGUAGE
    const char* all;       // LC_ALL
    const char* messages;  // LC_MESSAGES
    const char* lang;      // LANG
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, "POSIX", "en"},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh-Hans"},
      {nullptr, nullptr, nullptr, "zh_SG", "zh-Hans"},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", "zh-Hant"},
      {nullptr, nullptr, nullptr, "zh_HK.Big5-HKSCS", "zh-Hant"},
      {nullptr, nullptr, nullptr, "zh_MO", "zh-Hant"},
      {nullptr, nullptr, nullptr, "de_AT.UTF-8@euro", "de"},
      {nullptr, nullptr, "zh_TW", "en_US.UTF-8", "zh-Hant"},
      {nullptr, "fr_FR", "zh_TW", "en_US.UTF-8", "fr"},
      {"zh_CN:en_US", "en_US", nullptr, "en_US.UTF-8", "zh-Hans"},
      {"", nullptr, nullptr, "zh_TW", "zh-Hant"},
      {nullptr, nullptr, nullptr, "\x1b[2J", "en"},
      {nullptr, nullptr, nullptr, "english_GB", "en"},
  };
  for (const auto& c : cases) {
    // Each round covers all four variables, because one left over from the session that runs the
    // tests could outrank the value in the row.
    testing_support::ScopedEnv language("LANGUAGE", c.language);
    testing_support::ScopedEnv all("LC_ALL", c.all);
    testing_support::ScopedEnv messages("LC_MESSAGES", c.messages);
    testing_support::ScopedEnv lang("LANG", c.lang);
    // LANG may be null in a row, and streaming a null character pointer is undefined, hence the
    // dash.
    EXPECT_EQ(BWUtils::preferredLanguage(), c.expected) << (c.lang ? c.lang : "-");
  }
  testing_support::ScopedEnv lang("LANG", "zh_TW.UTF-8");
  // The locale alone would give zh-Hant here, so "en" can only come from the first entry of this
  // list.
  platform::UserDefaults::standard().setStringList("AppleLanguages", {"en", "zh-Hans"});
  EXPECT_EQ(BWUtils::preferredLanguage(), "en");
  platform::UserDefaults::standard().remove("AppleLanguages");
}
