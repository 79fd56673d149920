// The settings object's values: their defaults on a fresh home, writing through to the user
// defaults, surviving a restart - and the cloud switch, which does not survive one.
#include <gtest/gtest.h>

#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "fixtures/TempDir.h"

namespace {

TEST(BWConfigSettings, FreshDefaultsThenValuesSurviveARestart) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "defaults.json";
  platform::notify::NotificationCenter center;
  {
    platform::UserDefaults defaults(file);
    BWConfig config(defaults, "2.9", &center);
    EXPECT_FALSE(config.confirmRecieve());
    EXPECT_TRUE(config.autoImport());
    EXPECT_EQ(config.pickerIndex(), 1u);
    EXPECT_EQ(config.storeVersion(), std::nullopt);
    EXPECT_FALSE(config.hasNewVersion());

    config.setConfirmRecieve(true);
    config.setAutoImport(false);
    config.setPickerIndex(3);
    // Seen at once by every reader of the object.
    EXPECT_TRUE(config.confirmRecieve());
    EXPECT_FALSE(config.autoImport());
    EXPECT_EQ(config.pickerIndex(), 3u);
    // Values written by other code are not seen until the object is made again.
    defaults.setInt(BWConfig::kPickerIndexKey, 4);
    EXPECT_EQ(config.pickerIndex(), 3u);
  }
  platform::UserDefaults defaults(file);
  BWConfig config(defaults, "2.9", &center);
  EXPECT_TRUE(config.confirmRecieve());
  EXPECT_FALSE(config.autoImport());
  EXPECT_EQ(config.pickerIndex(), 4u);
}

TEST(BWConfigSettings, AnUnreadablePickerIndexReadsAsTheDefault) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "defaults.json";
  for (const Json::Value& stored :
       {Json::Value(-1), Json::Value(Json::Int64(1) << 40), Json::Value("page"), Json::Value(Json::objectValue)}) {
    platform::UserDefaults(file).setJson(BWConfig::kPickerIndexKey, stored);
    platform::UserDefaults defaults(file);
    platform::notify::NotificationCenter center;
    EXPECT_EQ(BWConfig(defaults, "1.0", &center).pickerIndex(), 1u) << stored.toStyledString();
  }
}

TEST(BWCloudConfigSwitch, StartsOffAndIsShared) {
  // Each test program run is a fresh process: the switch has never been set in it before.
  EXPECT_FALSE(BWCloudConfig::defaultInstance().scEnable());
  BWCloudConfig::defaultInstance().setScEnable(true);
  EXPECT_TRUE(BWCloudConfig::defaultInstance().scEnable());
  BWCloudConfig::defaultInstance().setScEnable(false);
}

}  // namespace
