/*
 * Checks the counters, dates and flags of BWUserDefaultUtils from two sides: what the functions
 * return, and what a second UserDefaults object reads from the path of the standard defaults. The
 * fixture gives each test a home folder of its own, so values start out missing and nothing
 * carries over from one test to the next. A change that reached only memory would pass the first
 * kind of check and fail the second.
 */
#include "app/foundation/system/BWUserDefaultUtils.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::UserDefaults;

namespace {

// Points the application home, and so the standard user defaults, at an empty folder.
class BWUserDefaultUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bw-udu-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of pattern,
    // and mRoot can only be taken afterwards. If it fails, the fatal assertion keeps the test body
    // from running.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    mRoot = pattern;
    platform::AppHome::setRoot(mRoot);
  }
  void TearDown() override { fs::remove_all(mRoot); }
  // What a fresh reader of the file sees.
  UserDefaults onDisk() const { return UserDefaults(UserDefaults::standard().path()); }

  fs::path mRoot;
};

}  // namespace

TEST_F(BWUserDefaultUtilsTest, MissingValuesReadAsZeroFalseOrNone) {
  EXPECT_EQ(BWUserDefaultUtils::loadSendFileCount(), 0);
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveSize(), 0u);
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsMusic(), 0);
  EXPECT_EQ(BWUserDefaultUtils::getTouchedFeedbackDate(), std::nullopt);
  EXPECT_EQ(BWUserDefaultUtils::getLastFeedbackDate(), std::nullopt);
  EXPECT_FALSE(BWUserDefaultUtils::getAccessBBS());
}

TEST_F(BWUserDefaultUtilsTest, TransferCountersAddUpAndAreWrittenOut) {
  BWUserDefaultUtils::increaseSendWithCountWithSize(1, 5);
  EXPECT_EQ(onDisk().getInt(kBWUploadFileCountKey), 1);
  EXPECT_EQ(onDisk().getUInt64(kBWUploadSizeKey), 5u);
  // The second size does not fit in 32 bits, so the sum 5 + 5000000000 = 5000000005 shows that
  // sizes are kept in 64 bits all the way.
  BWUserDefaultUtils::increaseSendWithCountWithSize(2, 5000000000ULL);
  EXPECT_EQ(BWUserDefaultUtils::loadSendFileCount(), 3);
  EXPECT_EQ(BWUserDefaultUtils::loadSendSize(), 5000000005ULL);

  // This leaves 615 below the largest 64-bit value. Adding 1000 would wrap round to 384, but the
  // size must stay at the maximum while the file count still goes from 4 to 5.
  BWUserDefaultUtils::increaseReceivedWithCountWithSize(4, 18446744073709551000ULL);
  BWUserDefaultUtils::increaseReceivedWithCountWithSize(1, 1000);  // the total stops at the top
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveFileCount(), 5);
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveSize(), 18446744073709551615ULL);
  EXPECT_EQ(BWUserDefaultUtils::loadSendFileCount(), 3);
}

// Four threads of 25 rounds give 100 increases, and 100 times 10 is the size of 1000. An increase
// that read, added and wrote without holding off the others would lose some of them.
TEST_F(BWUserDefaultUtilsTest, ConcurrentIncreasesAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) {
        BWUserDefaultUtils::increaseReceivedWithCountWithSize(1, 10);
        BWUserDefaultUtils::increaseCountOfImportFileAsPhoto();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveFileCount(), 100);
  EXPECT_EQ(BWUserDefaultUtils::loadReceiveSize(), 1000u);
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsPhoto(), 100);
}

TEST_F(BWUserDefaultUtilsTest, ImportCountersRiseByOneAndReset) {
  // Pairs the three functions of one import kind with its key, so that the same checks run for
  // each kind and a failure names the key.
  struct Counter {
    void (*increase)();
    void (*reset)();
    std::int32_t (*get)();
    const char* key;
  };
  const Counter counters[] = {
      {BWUserDefaultUtils::increaseCountOfImportFileAsPhoto,
       BWUserDefaultUtils::resetCountOfImportFileAsPhoto,
       BWUserDefaultUtils::getCountOfImportFileAsPhoto, kBWCountFileAsPhotoKey},
      {BWUserDefaultUtils::increaseCountOfImportFileAsVideo,
       BWUserDefaultUtils::resetCountOfImportFileAsVideo,
       BWUserDefaultUtils::getCountOfImportFileAsVideo, kBWCountFileAsVideoKey},
      {BWUserDefaultUtils::increaseCountOfImportFileAsMusic,
       BWUserDefaultUtils::resetCountOfImportFileAsMusic,
       BWUserDefaultUtils::getCountOfImportFileAsMusic, kBWCountFileAsMusicKey},
      {BWUserDefaultUtils::increaseCountOfImportFileAsContact,
       BWUserDefaultUtils::resetCountOfImportFileAsContact,
       BWUserDefaultUtils::getCountOfImportFileAsContact, kBWCountFileAsContactKey},
  };
  // A function wired to the counter of a later row would leave that one above 2 when its own turn
  // comes.
  for (const auto& c : counters) {
    c.increase();
    c.increase();
    EXPECT_EQ(c.get(), 2) << c.key;
    EXPECT_EQ(onDisk().getInt(c.key), 2) << c.key;
  }
  // Index 2 is the music row, so the order of the table matters here. The contact counter must
  // keep its 2.
  counters[2].reset();
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsMusic(), 0);
  EXPECT_EQ(onDisk().getInt(kBWCountFileAsMusicKey), 0);
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsContact(), 2);
}

TEST_F(BWUserDefaultUtilsTest, FeedbackDatesAndFlagsPersist) {
  const auto touched = std::chrono::system_clock::now();
  const auto lastGot = touched - std::chrono::hours(30);
  BWUserDefaultUtils::setTouchedFeedbackDate(touched);
  BWUserDefaultUtils::setLastFeedbackDate(lastGot);
  // The comparison is exact, so the date has to survive at the full resolution of the clock;
  // rounding to seconds would fail.
  EXPECT_EQ(BWUserDefaultUtils::getTouchedFeedbackDate(), touched);
  EXPECT_EQ(onDisk().getDate(kBWFeedbackDateLastGotKey), lastGot);
  // No date means that the key goes away, not that an empty value is stored under it.
  BWUserDefaultUtils::setTouchedFeedbackDate(std::nullopt);
  EXPECT_EQ(BWUserDefaultUtils::getTouchedFeedbackDate(), std::nullopt);
  EXPECT_FALSE(onDisk().contains(kBWFeedbackDateTouchedKey));

  BWUserDefaultUtils::setAccessVotePage(true);
  // Going through true first makes the later false a real overwrite; a flag that was never set
  // reads as false as well.
  BWUserDefaultUtils::setAccessConnectPC(true);
  BWUserDefaultUtils::setAccessConnectPC(false);
  EXPECT_TRUE(BWUserDefaultUtils::getAccessVotePage());
  EXPECT_FALSE(BWUserDefaultUtils::getAccessBBS());
  EXPECT_FALSE(BWUserDefaultUtils::getAccessConnectPC());
  EXPECT_EQ(onDisk().getBool(kBWAccessVotePageKey), true);
  EXPECT_EQ(onDisk().getBool(kBWAccessConnectPCKey), false);
}
