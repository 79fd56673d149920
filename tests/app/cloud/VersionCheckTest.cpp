// The application-store version check: the stored store version with its new-version
// notification (versions compared by BWUtils::versionCompareTo, tested beside it), and the
// sharing service's lookup against a loopback store that answers what each test needs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud/BWAppInfo.h"
#include "app/cloud/BWConfig.h"
#include "app/cloud/BWITunesEngine.h"
#include "app/cloud/CloudTestSupport.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/service/BWShareService.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"

namespace brindlow_test {
namespace {

using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;

// Watches BWConfig through a notification center of its own and a defaults file in a temporary
// directory. SetUp registers the observer before a test makes its config, so mPosts also counts a
// post made during construction.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mRegistration = mCenter.addObserver(
        BWConfig::kDiscoverNewVersion,
        [this](const platform::notify::Notification&) { ++mPosts; });
  }
  std::filesystem::path file() const { return mDir.path() / "defaults.json"; }

  testing_support::TempDir mDir;
  platform::notify::NotificationCenter mCenter;
  platform::notify::Registration mRegistration;
  std::atomic<int> mPosts{0};
};

TEST_F(ConfigTest, StoresTheStoreVersionAndAnnouncesOnlyANewerOne) {
  platform::UserDefaults defaults(file());
  BWConfig config(defaults, "2.9", &mCenter);
  EXPECT_EQ(config.storeVersion(), std::nullopt);
  EXPECT_FALSE(config.hasNewVersion());

  // Parts compare as numbers: 10 is above 9, so 2.10 is newer than 2.9, although as text "2.10"
  // sorts before "2.9".
  config.setStoreVersion("2.10");
  EXPECT_EQ(mPosts, 1);
  EXPECT_TRUE(config.hasNewVersion());
  EXPECT_EQ(platform::UserDefaults(file()).getString(BWConfig::kStoreVersionKey), "2.10");
  config.setStoreVersion("2.10");  // every newer store announces itself again
  EXPECT_EQ(mPosts, 2);

  // None of these beats 2.9: 2.9.0 counts as equal, 2.8.12 falls short at the second part (8
  // against 9) and 1.99 at the first. Each is still stored, silently, which is why the last one,
  // 1.99, remains after the loop.
  for (const char* notNewer : {"2.9", "2.9.0", "2.8.12", "1.99"}) {
    config.setStoreVersion(notNewer);
    EXPECT_FALSE(config.hasNewVersion()) << notNewer;
  }
  EXPECT_EQ(mPosts, 2);
  EXPECT_EQ(config.storeVersion(), "1.99");

  config.setStoreVersion(std::nullopt);
  EXPECT_EQ(config.storeVersion(), std::nullopt);
  EXPECT_FALSE(config.hasNewVersion());
  EXPECT_FALSE(platform::UserDefaults(file()).contains(BWConfig::kStoreVersionKey));
  EXPECT_EQ(mPosts, 2);
}

TEST_F(ConfigTest, AStoredVersionIsReadWhenTheSettingsAreMade) {
  platform::UserDefaults(file()).setString(BWConfig::kStoreVersionKey, "3.0");
  platform::UserDefaults defaults(file());
  BWConfig config(defaults, "2.9", &mCenter);
  EXPECT_EQ(config.storeVersion(), "3.0");
  EXPECT_TRUE(config.hasNewVersion());
  EXPECT_EQ(mPosts, 0);  // reading announces nothing

  // The shared settings belong to the current application home.
  platform::AppHome::setRoot(mDir.path() / "home-a");
  BWConfig::defaultConfig()->setStoreVersion("1.0");
  EXPECT_EQ(BWConfig::defaultConfig()->storeVersion(), "1.0");
  platform::AppHome::setRoot(mDir.path() / "home-b");
  EXPECT_EQ(BWConfig::defaultConfig()->storeVersion(), std::nullopt);
}

// fromJson must neither throw nor convert: JsonCpp would throw when a text is read as an unsigned
// number, and would turn the number 7 into the text "7". Each unfit member here reads as 0 or
// empty text instead.
TEST(BWAppInfoReply, MembersOfTheWrongTypeReadAsEmpty) {
  Json::Value result(Json::objectValue);
  result["artistId"] = "284417353";              // text, not a number
  result["artistName"] = 7;                      // number, not a text
  result["version"] = Json::Value(Json::arrayValue);
  result["userRatingCount"] = -1;                // below the unsigned range
  // A plain cut to 32 bits would leave 705032704 (5000000000 - 4294967296), so the 0 expected
  // below shows that the range is checked.
  result["userRatingCountForCurrentVersion"] = Json::UInt64(5000000000ULL);  // above it
  result["averageUserRating"] = 1e300;           // beyond a float
  result["releaseNotes"] = Json::Value();
  const BWAppInfo info = BWAppInfo::fromJson(result);
  EXPECT_EQ(info.artistId, 0u);
  EXPECT_EQ(info.artistName, "");
  EXPECT_EQ(info.version, "");
  EXPECT_EQ(info.userRatingCount, 0u);
  EXPECT_EQ(info.userRatingCountForCurrentVersion, 0u);
  EXPECT_EQ(info.averageUserRating, 0.0f);
  EXPECT_EQ(info.releaseNotes, "");
}

// The sharing service's version check against a loopback store. The lookups run one at a
// time in order (a pool of one thread), so a lookup's callback has been delivered before the
// next lookup's.
class VersionCheckTest : public DatabaseTest {
 protected:
  static constexpr const char* kBundleVersion = "2.9";
  static constexpr const char* kStoreId = "924681357";

  void SetUp() override {
    DatabaseTest::SetUp();
    platform::dispatch::DispatcherOptions dispatch;
    dispatch.pool.maxThreads = 1;
    mDispatcher = std::make_shared<platform::dispatch::Dispatcher>(dispatch);
    mServer = std::make_unique<TestHttpServer>([this](const std::string& request) {
      std::lock_guard<std::mutex> lock(mReplyMutex);
      // The sentinel gets a good reply of its own whatever mReply holds, so settle() works the
      // same while a test's store answers with errors.
      if (requestLine(request).find("id=sentinel") != std::string::npos) {
        return httpReply(200, lookupReply({R"({"version":"sentinel"})"}));
      }
      return mReply;
    });
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(BWITunesEngine::kLookupUrlKey,
                       "http://127.0.0.1:" + std::to_string(mServer->port()));
    defaults.setString(BWITunesEngine::kStoreIdKey, kStoreId);
    // The service gets this same config below, so a test can set the stored version through
    // mConfig and see there what a check stored.
    mConfig = std::make_shared<BWConfig>(defaults, kBundleVersion, &mCenter);
    mRegistration = mCenter.addObserver(
        BWConfig::kDiscoverNewVersion,
        [this](const platform::notify::Notification&) { ++mPosts; });

    BWShareService::Options options;
    options.dispatcher = mDispatcher;
    options.center = &mCenter;
    options.installGlobals = false;
    options.config = mConfig;
    mService = BWShareService::create(std::move(options));
  }

  // The service stops first, while its dispatcher and the store still exist. The base fixture, set
  // up first, is taken down last.
  void TearDown() override {
    mService->stopAndWait();
    mDispatcher->shutdown();
    mService.reset();
    mServer.reset();
    DatabaseTest::TearDown();
  }

  // Builds a reply whose resultCount matches the list: one result {"version":"2.8"} gives
  // {"resultCount":1,"results":[{"version":"2.8"}]}. Results are pasted in as they stand, so tests
  // that need a count and a list that disagree write the whole reply by hand.
  static std::string lookupReply(const std::vector<std::string>& results) {
    std::string joined;
    for (const auto& r : results) joined += (joined.empty() ? "" : ",") + r;
    return R"({"resultCount":)" + std::to_string(results.size()) + R"(,"results":[)" + joined +
           "]}";
  }

  // Holds for every later request except the sentinel's, until it is replaced. Call it before the
  // lookup it is meant for.
  void answer(HttpReply reply) {
    std::lock_guard<std::mutex> lock(mReplyMutex);
    mReply = std::move(reply);
  }

  // One checkNewAppVersion: whether its block was called, and with what.
  struct Lookup {
    // Kept apart from info because a null info has two meanings: with called set the lookup
    // failed, without it the store does not know the app.
    bool called = false;
    BWAppInfoPtr info;
  };
  // The callback owns a share of the result, so it writes to live memory even when settle() gives
  // up and this function returns before the callback comes.
  Lookup lookup() {
    auto result = std::make_shared<Lookup>();
    mService->checkNewAppVersion([result](BWAppInfoPtr info) {
      result->called = true;
      result->info = std::move(info);
    });
    settle();
    return *result;
  }

  // Waits until every lookup asked for so far has been answered and delivered: a sentinel
  // lookup queued behind them has been.
  void settle() {
    const std::string storeId = platform::UserDefaults::standard().stringValue(
        BWITunesEngine::kStoreIdKey);
    // The identifier is swapped just for the next call. This relies on a lookup taking its
    // identifier within checkNewAppVersion(): earlier lookups keep theirs, and the sentinel's
    // request still says id=sentinel after the old value is back.
    platform::UserDefaults::standard().setString(BWITunesEngine::kStoreIdKey, "sentinel");
    auto done = std::make_shared<bool>(false);
    mService->checkNewAppVersion([done](BWAppInfoPtr) { *done = true; });
    platform::UserDefaults::standard().setString(BWITunesEngine::kStoreIdKey, storeId);
    // Runs the main queue so that callbacks can be delivered. A failed ASSERT returns from
    // settle() alone; the calling test goes on.
    ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return *done; }));
  }

  std::size_t storeRequests() const {
    std::size_t count = 0;
    for (const auto& r : mServer->requests()) {
      if (requestLine(r).find("id=sentinel") == std::string::npos) ++count;
    }
    return count;
  }

  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  std::unique_ptr<TestHttpServer> mServer;
  std::mutex mReplyMutex;
  HttpReply mReply = httpReply(500, "{}");
  platform::notify::NotificationCenter mCenter;
  platform::notify::Registration mRegistration;
  std::atomic<int> mPosts{0};
  std::shared_ptr<BWConfig> mConfig;
  BWShareServicePtr mService;
};

TEST_F(VersionCheckTest, TheLastResultOfTheStoreBecomesTheAppInfo) {
  // Two results, and the last one wins: neither version 1.0 nor artistId 1 of the first may show
  // up. The unknown member is ignored.
  answer(httpReply(200, lookupReply({
      R"({"version":"1.0","artistId":1})",
      R"({"artistId":284417353,"artistName":"Kestra","version":"3.1.4",
          "releaseDate":"2026-11-02T08:00:00Z","sellerName":"Kestra Ltd",
          "bundleId":"com.kestra.brindlow","artistViewUrl":"http://store.test/artist",
          "trackViewUrl":"http://store.test/app","userRatingCountForCurrentVersion":12,
          "trackContentRating":"4+","averageUserRating":4.5,"userRatingCount":3456,
          "releaseNotes":"Faster transfers.\nFewer surprises.","unknownMember":[1]})",
  })));
  const Lookup result = lookup();
  ASSERT_TRUE(result.called);
  ASSERT_TRUE(result.info);
  const BWAppInfo& info = *result.info;
  EXPECT_EQ(info.artistId, 284417353u);
  EXPECT_EQ(info.artistName, "Kestra");
  EXPECT_EQ(info.version, "3.1.4");
  EXPECT_EQ(info.releaseDate, "2026-11-02T08:00:00Z");
  EXPECT_EQ(info.sellerName, "Kestra Ltd");
  EXPECT_EQ(info.bundleId, "com.kestra.brindlow");
  EXPECT_EQ(info.artistViewUrl, "http://store.test/artist");
  EXPECT_EQ(info.trackViewUrl, "http://store.test/app");
  EXPECT_EQ(info.userRatingCountForCurrentVersion, 12u);
  EXPECT_EQ(info.trackContentRating, "4+");
  EXPECT_FLOAT_EQ(info.averageUserRating, 4.5f);
  EXPECT_EQ(info.userRatingCount, 3456u);
  // In the raw string above, \n is a JSON escape; here it is a real line break, so the parser has
  // decoded it.
  EXPECT_EQ(info.releaseNotes, "Faster transfers.\nFewer surprises.");
  ASSERT_EQ(storeRequests(), 1u);
  EXPECT_EQ(requestLine(mServer->requests()[0]),
            std::string("GET /lookup?id=") + kStoreId + " HTTP/1.1");
}

// The count decides. Zero, negative, absent or given as text, it means an app the store does not
// know, even when the list holds a version 9.9. The block is then not called at all, unlike after
// a failure.
TEST_F(VersionCheckTest, AStoreThatDoesNotKnowTheAppCallsNothing) {
  for (const char* reply : {R"({"resultCount":0,"results":[]})", R"({"resultCount":-2})",
                            R"({"results":[{"version":"9.9"}]})",
                            R"({"resultCount":"1","results":[{"version":"9.9"}]})"}) {
    answer(httpReply(200, reply));
    EXPECT_FALSE(lookup().called) << reply;
  }
  // Four requests show that the silence came from the replies and not from lookups that were never
  // sent.
  EXPECT_EQ(storeRequests(), 4u);
}

TEST_F(VersionCheckTest, AFailedLookupCallsTheBlockWithNull) {
  // The server error carries a well-formed result, so the status alone fails it. In "last result
  // not an object" the first result is an object, but the last is the one used. The oversized
  // reply is valid JSON of just over 1 MiB, refused for its length.
  struct Case {
    const char* what;
    HttpReply reply;
  } cases[] = {
      {"server error", httpReply(500, lookupReply({R"({"version":"9.9"})"}))},
      {"not found", httpReply(404, "")},
      {"html", httpReply(200, "<html>busy</html>", "text/html")},
      {"not an object", httpReply(200, R"([{"resultCount":1}])")},
      {"counted but no results", httpReply(200, R"({"resultCount":1})")},
      {"results not a list", httpReply(200, R"({"resultCount":1,"results":{"version":"9.9"}})")},
      {"results empty", httpReply(200, R"({"resultCount":1,"results":[]})")},
      {"last result not an object", httpReply(200, R"({"resultCount":2,"results":[{},"9.9"]})")},
      {"oversized", httpReply(200, lookupReply({R"({"releaseNotes":")" +
                                                std::string(1024 * 1024, 'x') + "\"}"}))},
  };
  for (auto& c : cases) {
    answer(c.reply);
    const Lookup result = lookup();
    EXPECT_TRUE(result.called) << c.what;
    EXPECT_FALSE(result.info) << c.what;
  }

  // Without a store identifier, or without the service's address, nothing is asked and the
  // lookup fails.
  auto& defaults = platform::UserDefaults::standard();
  const std::string address = defaults.stringValue(BWITunesEngine::kLookupUrlKey);
  for (const char* unset : {BWITunesEngine::kStoreIdKey, BWITunesEngine::kLookupUrlKey}) {
    // Both settings are restored each round, so just one is missing at a time. With the address
    // gone the sentinel fails too, but its block is still called, so settle() ends.
    defaults.setString(BWITunesEngine::kStoreIdKey, kStoreId);
    defaults.setString(BWITunesEngine::kLookupUrlKey, address);
    defaults.remove(unset);
    const std::size_t before = storeRequests();
    const Lookup result = lookup();
    EXPECT_TRUE(result.called) << unset;
    EXPECT_FALSE(result.info) << unset;
    EXPECT_EQ(storeRequests(), before) << unset;
  }
}

TEST_F(VersionCheckTest, TheCheckAsksOnlyWhileTheStoredVersionIsNotNewer) {
  // A stored version newer than the running one (numerically: 2.10 > 2.9): no lookup.
  mConfig->setStoreVersion("2.10");
  // Storing 2.10 was itself announced; the reset leaves the count to what the checks cause.
  mPosts = 0;
  // 2.11 would be stored if a lookup went out, so an unchanged 2.10 below also shows that none
  // did.
  answer(httpReply(200, lookupReply({R"({"version":"2.11"})"})));
  mService->checkNewAppVersionIfNeed();
  settle();
  EXPECT_EQ(storeRequests(), 0u);
  EXPECT_EQ(mConfig->storeVersion(), "2.10");

  // The running version itself stored: asked again; a newer store version is stored and
  // announced.
  mConfig->setStoreVersion("2.9");
  // Setting 2.9 posted nothing, as it equals the running version, so the single post counted below
  // comes from the 2.11 in the reply.
  mService->checkNewAppVersionIfNeed();
  settle();
  EXPECT_EQ(storeRequests(), 1u);
  EXPECT_EQ(mConfig->storeVersion(), "2.11");
  EXPECT_EQ(platform::UserDefaults::standard().getString(BWConfig::kStoreVersionKey), "2.11");
  EXPECT_EQ(mPosts, 1);
}

// The steps share one config, and each starts from what the one before left: the unknown app
// expects the 2.8 of the first step. No stored version exceeds 2.9, so every step asks and nothing
// is announced. A good reply without a version removes the stored one just as a failure does.
TEST_F(VersionCheckTest, WhatArrivesIsStoredAndAFailureRemovesIt) {
  struct Step {
    HttpReply reply;
    std::optional<std::string> stored;
  } steps[] = {
      {httpReply(200, lookupReply({R"({"version":"2.8"})"})), "2.8"},  // older: kept, quiet
      {httpReply(200, R"({"resultCount":0,"results":[]})"), "2.8"},    // unknown: unchanged
      {httpReply(200, lookupReply({R"({"version":"2.9"})"})), "2.9"},
      {httpReply(200, lookupReply({R"({"artistName":"no version"})"})), std::nullopt},
      {httpReply(200, lookupReply({R"({"version":"2.9.0"})"})), "2.9.0"},
      {httpReply(503, "{}"), std::nullopt},  // failed: removed
  };
  for (auto& step : steps) {
    answer(step.reply);
    mService->checkNewAppVersionIfNeed();
    settle();
    EXPECT_EQ(mConfig->storeVersion(), step.stored);
    EXPECT_EQ(platform::UserDefaults::standard().getString(BWConfig::kStoreVersionKey),
              step.stored);
  }
  EXPECT_EQ(storeRequests(), std::size(steps));
  EXPECT_EQ(mPosts, 0);
}

}  // namespace
}  // namespace brindlow_test
