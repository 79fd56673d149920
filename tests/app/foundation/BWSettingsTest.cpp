// The table of settings: a value it refuses is refused by every writer and leaves the stored
// one as it was; a refused value found in a hand-edited preference file reads as the default,
// at the reader too, and is logged; values keep the form earlier versions stored them in.
#include "app/foundation/system/BWSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/BWStartup.h"
#include "app/cloud/BWConfig.h"
#include "app/cloud/BWDeviceFacts.h"
#include "app/cloud/BWSharePeerEngine.h"
#include "app/library/BWMusicSetup.h"
#include "app/ui/desktop/BWHandOver.h"
#include "fixtures/LogCapture.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/music/MusicLibrary.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"

namespace {

using platform::UserDefaults;

class BWSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with a home that
    // could not be created.
    ASSERT_TRUE(mHome.valid());
    platform::AppHome::setRoot(mHome.path());
  }
  UserDefaults& defaults() { return UserDefaults::standard(); }

  // googletest builds a new fixture for each test, so the folder lives exactly as long as one
  // test.
  testing_support::TempDir mHome;
};

TEST_F(BWSettingsTest, EveryDefaultIsAValueItsOwnEntryTakes) {
  for (const BWSettings::Entry& entry : BWSettings::table()) {
    EXPECT_NE(std::string(entry.readers), "") << entry.key;
    // An entry may have no fallback at all; where it has one, an empty refusal text means the
    // value is accepted.
    if (entry.fallback) {
      EXPECT_EQ(BWSettings::refusal(entry, entry.fallback), "") << entry.key;
    }
    // Addresses are compared, not keys. Two entries with the same key would fail here, because
    // find can return just one of them for that key.
    EXPECT_EQ(BWSettings::find(entry.key), &entry);
  }
  EXPECT_EQ(BWSettings::find("no.such.setting"), nullptr);
}

// A value each kind takes and values it refuses, for every setting of the table.
struct Case {
  const char* key;
  const char* good;
  std::vector<const char*> bad;
};

// The list is built on the first call and shared by reference afterwards, so the tests that loop
// over it see the same rows.
const std::vector<Case>& cases() {
  // Many refused values sit just past a limit. 65536 is one above the largest port, 4294967296 is
  // 2 to the power 32, and 9223372036854775808 is one more than a signed 64-bit number holds. The
  // token of 12 letters is taken while 11 and 13 are refused. Others test the form: a missing
  // final dot, a relative folder, a control character or trailing text after a number.
  static const std::vector<Case> all = {
      {kBWSettingConfirmReceive, "true", {"", "maybe", "TRUE "}},
      {kBWSettingAutoImport, "off", {"2", "-"}},
      {kBWSettingPickerIndex, "3", {"", "-1", "4294967296", "3.5", "three"}},
      {kBWSettingMusicExportTimeout, "90", {"0", "99999999999", "1e3"}},
      {kBWSettingStoreVersion, "2.10", {"", "2.10 beta", "a\tb"}},
      {kBWSettingRelayHost,
       "relay.example:8080",
       {"http://relay", "h:0", "h:65536", "[::1", "h/p"}},
      {kBWSettingStatsHost, "[fe80::1]:80", {"", "a b", "[]"}},
      {kBWSettingStatsToken, "ABCDEFGHIJKL", {"lower", "ABCDEFGHIJK", "ABCDEFGHIJKLM"}},
      {kBWSettingStoreLookupUrl, "http://store/lookup", {"", "with space"}},
      {kBWSettingStoreId, "12345", {"", "a\x7f"}},
      {kBWSettingScreenPixels, "1920x1080", {"1920", "0x1080", "1920x100001", "x"}},
      {kBWSettingStationAddress, "10.0.0.1:2999", {"10.0.0:2999", "10.0.0.256", "host:1"}},
      {kBWSettingStationNetwork, "10.0.", {"10.0", "10.0.0.1.", ".", "256."}},
      {kBWSettingPartialKeepDays, "30", {"0", "10000", "-3"}},
      {kBWSettingAlbumName, "Holiday Pictures", {"", ".hidden", "a/b", " lead"}},
      {kBWSettingMinimumBodyRate, "0", {"1000000000", "fast"}},
      {kBWSettingScale, "1.5", {"0.5", "4.5", "nan", "2x"}},
      {kBWSettingArchiveMaxRatio, "2.5", {"0", "-1", "1e7", "0x10", "many"}},
      {kBWSettingArchiveMaxEntries, "500", {"0", "-1", "1000000000000"}},
      {kBWSettingArchiveReserveBytes, "0", {"-1", "9223372036854775808"}},
      {kBWSettingPhotosFolder, "/srv/pictures", {"", "pictures", "/a\nb"}},
      {kBWSettingContactsFolder, "/srv/contacts", {"~/contacts"}},
      {kBWSettingMusicFolder, "/srv/music", {"music", "./Music"}},
      {kBWSettingStorePage, "https://store.example/app?id=1", {"", "a\nb"}},
      {kBWSettingSite, "https://example.com", {"\x1b[2J"}},
      {kBWSettingSiteChinese, "https://example.cn", {"a\tb"}},
      {kBWSettingForum, "https://forum.example", {""}},
      {kBWSettingSupportMail, "help@example.com", {"help@example.com\r\nBcc: x"}},
  };
  return all;
}

TEST_F(BWSettingsTest, TheCasesCoverTheWholeTable) {
  // Adding an entry to the table without a row in the list breaks this count; a row whose key has
  // left the table breaks the lookup below.
  ASSERT_EQ(cases().size(), BWSettings::table().size());
  for (const Case& c : cases()) EXPECT_NE(BWSettings::find(c.key), nullptr) << c.key;
}

TEST_F(BWSettingsTest, ARefusedValueIsNotWrittenAndTheStoredOneStays) {
  for (const Case& c : cases()) {
    // set returns the reason for a refusal, so an empty text means the value was written. The
    // accepted value goes in first to give the refused ones something they could damage.
    ASSERT_EQ(BWSettings::set(c.key, c.good), "") << c.key;
    // Taken as JSON after the write, so that a change of type would show up as well as a change of
    // value.
    const std::optional<Json::Value> before = defaults().getJson(c.key);
    for (const char* bad : c.bad) {
      EXPECT_NE(BWSettings::set(c.key, bad), "") << c.key << " = " << bad;
      EXPECT_EQ(defaults().getJson(c.key), before) << c.key << " = " << bad;
    }
    EXPECT_NE(BWSettings::stored(c.key), std::nullopt) << c.key;
  }
  EXPECT_EQ(BWSettings::set("no.such.setting", "1"), "is no setting");
  // An unknown key must not leave an entry behind in the preferences either.
  EXPECT_FALSE(defaults().contains("no.such.setting"));
}

// The settings screen and the version check write through the settings object: it refuses what
// the table refuses, keeping its value and the stored one.
TEST_F(BWSettingsTest, TheSettingsObjectRefusesWhatTheTableRefuses) {
  // Declared before the settings object, which is given its address, so it is destroyed after it.
  platform::notify::NotificationCenter center;
  BWConfig config(defaults(), "2.9", &center);
  ASSERT_TRUE(config.setMusicExportTimeout(90));
  EXPECT_FALSE(config.setMusicExportTimeout(0));
  // Both places are compared: the value the object holds and the one in the preferences. A refusal
  // that reached just one of them would leave the two disagreeing.
  EXPECT_EQ(config.musicExportTimeout(), 90u);
  EXPECT_EQ(defaults().getInt(kBWSettingMusicExportTimeout), 90);
  ASSERT_TRUE(config.setStoreVersion("2.10"));
  EXPECT_FALSE(config.setStoreVersion("2.11 <b>beta</b>"));
  EXPECT_EQ(config.storeVersion(), "2.10");
  EXPECT_EQ(defaults().getString(kBWSettingStoreVersion), "2.10");
  EXPECT_TRUE(config.setConfirmRecieve(true));
  // Read back through the table, which shows that the setter writes under the same key as the
  // table reads.
  EXPECT_TRUE(BWSettings::flag(kBWSettingConfirmReceive));
}

TEST_F(BWSettingsTest, ValuesKeepTheFormEarlierVersionsStored) {
  ASSERT_EQ(BWSettings::set(kBWSettingAutoImport, "no"), "");
  ASSERT_EQ(BWSettings::set(kBWSettingPickerIndex, "4"), "");
  ASSERT_EQ(BWSettings::set(kBWSettingPartialKeepDays, "12"), "");
  // Comparing Json::Value also compares the type. The word no becomes a real boolean and 4 a
  // number, whereas the number of days stays the text "12", which would not equal the number 12.
  EXPECT_EQ(defaults().getJson(kBWSettingAutoImport), Json::Value(false));
  EXPECT_EQ(defaults().getJson(kBWSettingPickerIndex), Json::Value(4));
  EXPECT_EQ(defaults().getJson(kBWSettingPartialKeepDays), Json::Value("12"));
  ASSERT_EQ(BWSettings::set(kBWSettingArchiveMaxRatio, "2.5"), "");
  EXPECT_EQ(defaults().getJson(kBWSettingArchiveMaxRatio), Json::Value(2.5));
  EXPECT_EQ(BWSettings::real(kBWSettingArchiveMaxRatio), 2.5);
  // And what earlier versions stored reads back.
  defaults().setJson(kBWSettingConfirmReceive, Json::Value(true));
  defaults().setJson(kBWSettingStationAddress, Json::Value(" 10.1.1.1:80 "));
  defaults().setJson(kBWSettingArchiveMaxEntries, Json::Value(300));
  EXPECT_EQ(BWSettings::number(kBWSettingArchiveMaxEntries), 300u);
  EXPECT_TRUE(BWSettings::flag(kBWSettingConfirmReceive));
  EXPECT_EQ(BWSharePeerEngine::configuredAddress(), "10.1.1.1:80");
  // A cleared text was left empty: it is unset, not refused.
  defaults().setJson(kBWSettingStationAddress, Json::Value(""));
  EXPECT_FALSE(BWSharePeerEngine::addressSetByHand());
}

TEST_F(BWSettingsTest, AHandEditedRefusedValueReadsAsTheDefaultAndIsLogged) {
  struct Edit {
    const char* key;
    Json::Value stored;
  };
  // The edits mix wrong types, such as an object where a text belongs, with values of a usable
  // type that the entry does not take, such as -1 for an index.
  const std::vector<Edit> edits = {
      {kBWSettingAutoImport, Json::Value("sometimes")},
      {kBWSettingPickerIndex, Json::Value(-1)},
      {kBWSettingMusicExportTimeout, Json::Value(0)},
      {kBWSettingStoreVersion, Json::Value(Json::objectValue)},
      {kBWSettingScreenPixels, Json::Value("0x0")},
      {kBWSettingStationAddress, Json::Value("station.local:2999")},
      {kBWSettingStationNetwork, Json::Value("192.168.43")},
      {kBWSettingPartialKeepDays, Json::Value(0)},
      {kBWSettingScale, Json::Value("9")},
      {kBWSettingArchiveMaxRatio, Json::Value(-2.0)},
      {kBWSettingStorePage, Json::Value("https://x\nBcc: y")},
  };
  // setJson writes straight to the preferences without asking the table, which is how a refused
  // value can get in at all.
  for (const Edit& e : edits) defaults().setJson(e.key, e.stored);
  // As a preference file edited while the program was not running: read from the disk.
  UserDefaults file(defaults().path());
  // The capture starts before the first read, since reading is what logs the refusal.
  testing_support::LogCapture log(LOG_WARN);
  for (const Edit& e : edits) {
    const BWSettings::Entry* entry = BWSettings::find(e.key);
    ASSERT_NE(entry, nullptr);
    // An entry without a fallback reads as unset, so the expected value is nullopt for it and the
    // fallback text for the others.
    EXPECT_EQ(BWSettings::read(e.key, &file),
              entry->fallback ? std::optional<std::string>(entry->fallback) : std::nullopt)
        << e.key;
    EXPECT_TRUE(log.contains(std::string("the stored ") + e.key + " is refused")) << e.key;
  }
  // The readers themselves see the defaults.
  platform::notify::NotificationCenter center;
  const BWConfig config(file, "2.9", &center);
  EXPECT_TRUE(config.autoImport());
  EXPECT_EQ(config.pickerIndex(), 1u);
  EXPECT_EQ(config.musicExportTimeout(), BWConfig::kDefaultMusicExportTimeout);
  EXPECT_EQ(config.storeVersion(), std::nullopt);
  // The stored text 0x0 is refused, and the reader reports no size as a width of 0.
  EXPECT_EQ(BWDeviceFacts::screenPixels(file).width, 0);
  // This reader is given no preferences object and uses the shared ones, which received the same
  // edits. The host name is refused because the address has to be numeric, so the default address
  // appears.
  EXPECT_EQ(BWSharePeerEngine::configuredAddress(), "192.168.43.1:2999");
  EXPECT_FALSE(BWSharePeerEngine::addressSetByHand());
  // The stored network lacked its final dot and was refused; the default one still matches
  // 192.168.43.7.
  EXPECT_TRUE(BWSharePeerEngine::isStationNetwork("192.168.43.7"));
  EXPECT_EQ(BWStartup::partialKeepDays(), 7);
  // The address holding a line break is dropped whole; the part before the break is not used.
  EXPECT_EQ(BWHandOver::address(BWHandOver::kStorePageKey), "");
}

// The music library's folder is read through the table like its photos and contacts
// siblings: a relative path written by hand is refused, and the library reads the desktop's
// music folder as when nothing is set.
TEST_F(BWSettingsTest, TheMusicLibraryFolderIsReadThroughTheTable) {
  using platform::music::MusicLibrary;
  BWMusicSetup::install();
  // An explicitly set folder is cleared and the setting removed, so that the next call gives the
  // desktop's own folder to compare with at the end.
  MusicLibrary::setFolder({});
  defaults().remove(kBWSettingMusicFolder);
  const std::filesystem::path desktops = MusicLibrary::folder();
  ASSERT_EQ(BWSettings::set(kBWSettingMusicFolder, "/srv/music"), "");
  // The folder is looked up again on each call: the new setting takes effect without a second
  // install.
  EXPECT_EQ(MusicLibrary::folder(), "/srv/music");
  defaults().setJson(kBWSettingMusicFolder, Json::Value("music"));
  testing_support::LogCapture log(LOG_WARN);
  // The refusal reads as no choice made, and that is what sends the library back to the desktop's
  // folder.
  EXPECT_EQ(BWMusicSetup::chosenLibraryFolder(), std::nullopt);
  EXPECT_EQ(MusicLibrary::folder(), desktops);
  // The key is spelled out, so a change of its text in the table would be noticed here.
  EXPECT_TRUE(log.contains("the stored library.music.folder is refused"));
}

}  // namespace
