// `brindlow settings` over the table of settings: it lists what the table holds (and the two
// read-only values), refuses what the table refuses without writing anything, and shows a
// hand-edited refused value as what the reader uses. (`settings` starts no sharing and asks no
// server: the program runs here without a network namespace.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/foundation/system/BWSettings.h"
#include "cli/CliOptions.h"
#include "fixtures/CommandRun.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"

namespace {

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

using testing_support::CommandRun;

class SettingsCommand : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return dir.path() / "home"; }
  std::filesystem::path preferences() const { return home() / "Library/Preferences/defaults.json"; }

  // `brindlow --json settings ARGS`, each argument quoted for the shell.
  CommandRun settings(const std::vector<std::string>& arguments) {
    std::string command =
        "timeout 60 " + kBinary + " --home '" + home().string() + "' --json settings";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " 2>/dev/null";
    return testing_support::runCommand(command);
  }

  // The "settings" object of a listing.
  Json::Value listed() {
    const CommandRun run = settings({});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::vector<Json::Value> listings = run.of("settings");
    if (listings.size() == 1) return listings[0]["settings"];
    ADD_FAILURE() << "no listing: " << run.output;
    return Json::Value();
  }

  testing_support::TempDir dir;
};

TEST_F(SettingsCommand, ListsWhatTheTableHolds) {
  std::set<std::string> expected = {"has_new_version", "sc_use"};
  for (const BWSettings::Entry& entry : BWSettings::table()) expected.insert(entry.key);
  const Json::Value all = listed();
  const std::vector<std::string> names = all.getMemberNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

TEST(SettingsHelp, NamesEverySettingOfTheTable) {
  const std::string help = brindlow::cli::helpText(brindlow::cli::Command::Settings);
  for (const BWSettings::Entry& entry : BWSettings::table()) {
    EXPECT_NE(help.find(entry.key), std::string::npos) << entry.key;
  }
}

TEST_F(SettingsCommand, RefusesWhatTheTableRefusesAndWritesNothing) {
  // No kind takes an empty value.
  for (const BWSettings::Entry& entry : BWSettings::table()) {
    const CommandRun run = settings({entry.key, ""});
    EXPECT_EQ(run.exitCode, 2) << entry.key << ": " << run.output;
  }
  const CommandRun refused = settings({"config.music.export.timeout", "0"});
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  ASSERT_FALSE(refused.events.empty());
  EXPECT_NE(refused.events.back()["message"].asString().find("from 1 to"), std::string::npos);
  platform::UserDefaults stored(preferences());
  for (const BWSettings::Entry& entry : BWSettings::table())
    EXPECT_FALSE(stored.contains(entry.key));

  const CommandRun taken = settings({"partial.keep.days", "30"});
  EXPECT_EQ(taken.exitCode, 0) << taken.output;
  EXPECT_EQ(listed()["partial.keep.days"].asString(), "30");
}

TEST_F(SettingsCommand, AHandEditedRefusedValueShowsAsTheDefault) {
  {
    platform::UserDefaults file(preferences());
    file.setString("config.picker.index", "first");
    file.setString("station.address", "station.local");
    file.setBool("config.auto.import", false);
  }
  const Json::Value all = listed();
  EXPECT_EQ(all["config.picker.index"].asUInt(), 1u);
  EXPECT_TRUE(all["station.address"].isNull());
  // What the table takes still reads as stored.
  EXPECT_FALSE(all["config.auto.import"].asBool());
}

}  // namespace
