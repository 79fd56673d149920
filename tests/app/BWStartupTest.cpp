// What a start does with partial downloads nobody resumed: those untouched for longer than
// the days the setting keeps them (7 when unset or not a number of days) go, below the
// received store and in the temporary folder; younger ones stay for their resume.
#include "app/BWStartup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"
#include "fixtures/TempDir.h"
#include "platform/paths/AppHome.h"

namespace {

namespace fs = std::filesystem;
using sdk::tasks::OfferIdentity;
using sdk::tasks::PartialFile;

// A partial download with its record, both last written `days` days ago.
void plantPartial(const fs::path& temp, int days) {
  const fs::path record =
      sdk::common::WStringToString(PartialFile::recordPath(sdk::common::StringToWString(temp)));
  fs::create_directories(temp.parent_path());
  std::ofstream(temp, std::ios::binary) << "12";
  std::ofstream(record, std::ios::binary)
      << PartialFile::recordText(OfferIdentity{"peer", "id", 5, 1600000000});
  const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                                         std::chrono::hours(24) * days);
  const timespec times[2] = {{when, 0}, {when, 0}};
  for (const fs::path& path : {temp, record}) {
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
  }
}

TEST(BWStartupTest, PartialDownloadsOlderThanTheSettingAreRemovedAtStart) {
  struct Case {
    const char* setting;  // nullptr: unset
    int daysOld;
    bool removed;
  } cases[] = {
      {nullptr, 8, true}, {nullptr, 3, false}, {"30", 8, false}, {"2", 3, true},
      {"abc", 8, true},   {"0", 3, false},     {"-5", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "unset") + ", " + std::to_string(c.daysOld) +
                 " days old");
    testing_support::TempDir home;
    platform::AppHome::setRoot(home.path());
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    if (c.setting) {
      ASSERT_TRUE(BWUserDefaultUtils::setTextSetting(BWStartup::kPartialKeepDaysKey, c.setting));
    }
    const fs::path received =
        fs::path(BWUtils::absolutePath(BWUtils::dirOfRemoteStoreRoot())) / "file" / "big.bin.tmp";
    const fs::path nearby = platform::AppHome::tmp() / "nearby-download";
    ASSERT_NO_FATAL_FAILURE(plantPartial(received, c.daysOld));
    ASSERT_NO_FATAL_FAILURE(plantPartial(nearby, c.daysOld));

    BWStartup::removeStalePartials();

    EXPECT_EQ(!c.removed, fs::exists(received));
    EXPECT_EQ(!c.removed, fs::exists(nearby));
  }
}

}  // namespace
