// The statistics records and their upload, against a loopback stand-in of the statistics
// service that keeps every request with its body.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "app/cloud/BWAvataManager.h"
#include "app/cloud/BWAvatarData.h"
#include "app/cloud/CloudTestSupport.h"
#include "app/foundation/system/BWGZip.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/SerialQueue.h"

namespace brindlow_test {
namespace {

namespace fs = std::filesystem;
using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;
using namespace std::chrono_literals;

std::size_t separators(const std::string& body) {
  return static_cast<std::size_t>(std::count(body.begin(), body.end(), BWAvatarData::kSeparator));
}

std::vector<std::string> fields(const std::string& body) {
  std::vector<std::string> out(1);
  for (const char c : body) {
    if (c == BWAvatarData::kSeparator) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// A record's event name; a record cut short shows as such instead of being read past its end.
std::string eventName(const std::string& body) {
  const auto all = fields(body);
  return all.size() > 21 ? all[21] : "<" + std::to_string(all.size()) + " fields: " + body + ">";
}

BWAvatarData::Facts someFacts() {
  BWAvatarData::Facts facts;
  facts.deviceId = "dev-1";
  facts.token = "ABCDEFGHIJKL";
  facts.shortVersion = "2.4.1";
  facts.versionNumber = 1003;
  facts.osVersion = "12";
  facts.language = "en";
  facts.country = "US";
  facts.deviceModel = "Box";
  facts.screenWidth = 640;
  facts.screenHeight = 1136;
  return facts;
}

TEST(StatisticsRecord, TheBodyHasFortyTwoFieldsWhateverTheTexts) {
  testing_support::TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  BWAvatarData::Facts facts = someFacts();
  BWAvatarData templ = BWAvatarData::makeTemplate(facts, defaults);
  const BWAvatarData plain = BWAvatarData::generateFrom(templ, std::chrono::system_clock::now(), 2);
  std::string body = plain.body();
  EXPECT_EQ(separators(body), 41u);
  EXPECT_EQ(body.back(), '0');
  EXPECT_NE(body.back(), BWAvatarData::kSeparator);
  const auto f = fields(body);
  ASSERT_EQ(f.size(), 42u);
  EXPECT_EQ(f[0], "Varn");
  EXPECT_EQ(f[4], "ABCDEFGHIJKL");
  EXPECT_EQ(f[13], "640x1136");
  EXPECT_EQ(f[17], "2");
  for (int empty : {18, 19, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}) {
    EXPECT_EQ(f[static_cast<std::size_t>(empty)], "") << "field " << empty + 1;
  }

  // Texts from outside (a page name, a label, a parameter) cannot split or shift a record.
  BWAvatarData hostile = plain;
  BWAvatarData::fillCustomEvent(hostile, "a\x01" "b", "line\nbreak\r", 7, Json::Value());
  hostile.deviceModel = "x\x01y";
  body = hostile.body();
  EXPECT_EQ(separators(body), 41u);
  EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(eventName(body), "a b");
}

TEST(StatisticsRecord, SessionCountsStartsAndTimeCountsFrom2001) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "defaults.json";
  std::string id;
  for (int start = 1; start <= 3; ++start) {
    platform::UserDefaults defaults(file);
    const BWAvatarData templ = BWAvatarData::makeTemplate(someFacts(), defaults);
    EXPECT_EQ(templ.sessionCount, start);
    if (start == 1) id = templ.sessionId;
    EXPECT_EQ(templ.sessionId, id);
    EXPECT_FALSE(id.empty());
  }
  // 2001-01-01T00:00:01.5Z
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(978307201500));
  EXPECT_EQ(BWAvatarData::millisecondsSinceReferenceDate(at), 1500);
  EXPECT_EQ(BWAvatarData::generateFrom(BWAvatarData(), at, 1).eventTime, 1500);
}

TEST(StatisticsRecord, ParametersFillFivePairsUntilAValueOfAnotherKind) {
  Json::Value seven(Json::objectValue);
  for (char key = 'a'; key < 'a' + 7; ++key) seven[std::string(1, key)] = key == 'b' ? Json::Value(2) : Json::Value("v w");
  BWAvatarData record;
  BWAvatarData::fillCustomEvent(record, "Ev", "L", 3, seven);
  EXPECT_EQ(record.eventType, "Tarvolo");
  EXPECT_EQ(record.customEventType, 0u);
  EXPECT_EQ(record.eventParam1Key, "a");
  EXPECT_EQ(record.eventParam1Value, "v%20w");
  EXPECT_EQ(record.eventParam2Value, "2");
  EXPECT_EQ(record.eventParam5Key, "e");
  EXPECT_EQ(separators(record.body()), 41u);

  Json::Value stops(Json::objectValue);
  stops["a"] = "1";
  stops["b"] = Json::Value(Json::arrayValue);
  stops["c"] = "3";
  BWAvatarData stopped;
  BWAvatarData::fillCustomEvent(stopped, "Ev", "", 0, stops);
  EXPECT_EQ(stopped.eventParam1Key, "a");
  EXPECT_EQ(stopped.eventParam2Key, "");
  EXPECT_EQ(stopped.eventParam3Key, "");
}

TEST(StatisticsRecord, LeavingAPageNeedsItToBeTheLastEntered) {
  BWAvatarData::resetPageState();
  auto entered = BWAvatarData::createAccessPageIsInPage("A", true);
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->customEventType, 2u);
  EXPECT_EQ(entered->eventType, "__PAGEVIEW__");
  EXPECT_EQ(entered->eventParam2Key, "PAGE_QUEUE_NO");
  EXPECT_EQ(entered->eventParam2Value, "1");
  EXPECT_EQ(entered->eventParam1Value, "");
  EXPECT_FALSE(BWAvatarData::createAccessPageIsInPage("B", false));
  auto left = BWAvatarData::createAccessPageIsInPage("A", false);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->customEventType, 3u);
  EXPECT_EQ(left->eventParam2Value, "1");
  EXPECT_FALSE(left->eventParam1Value.empty());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string header(const std::string& request, const std::string& name) {
  const std::size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + name.size() + 4;
  return request.substr(from, request.find("\r\n", from) - from);
}

std::string inflated(const std::string& request) {
  const std::string body = brindlow::test::requestBody(request);
  const auto data = BWGZip::dataWithCompressedData(BWGZip::Data(body.begin(), body.end()), 1 << 24);
  return data ? std::string(data->begin(), data->end()) : "<not zlib>";
}

class UploadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    mManager.reset();
    mDispatcher->shutdown();
  }

  std::shared_ptr<BWAvataManager> manager(const std::string& host,
                                          const std::string& token = "ABCDEFGHIJKL",
                                          std::chrono::milliseconds timeout = 3000ms) {
    BWAvataManager::Options options;
    options.dispatcher = mDispatcher;
    options.cacheFile = cache();
    options.engine.host = host;
    options.engine.token = token;
    options.engine.internet = [this] { return mInternet.load(); };
    options.engine.ownAddress = [] { return std::string("10.0.0.5"); };
    options.engine.timeout = timeout;
    mManager = BWAvataManager::create(options);
    return mManager;
  }
  fs::path cache() const { return mDir.path() / "Documents" / ".avatar.cache"; }
  // Waits for the queue's work (and any upload it started) to end.
  void settle() {
    ASSERT_TRUE(mManager->postCacheAndWait(testing_support::kPollLimit))
        << "the manager never settled";
  }
  // postData, then a barrier on the queue that sends nothing (no internet for it).
  void post(const std::string& name) {
    mManager->customEvent(name);
    const bool internet = mInternet.exchange(false);
    settle();
    mInternet = internet;
  }

  testing_support::TempDir mDir;
  std::shared_ptr<platform::dispatch::VirtualClock> mClock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher =
      std::make_shared<platform::dispatch::Dispatcher>(platform::dispatch::DispatcherOptions{mClock, {}});
  std::atomic<bool> mInternet{true};
  std::shared_ptr<BWAvataManager> mManager;
};

TEST_F(UploadTest, TheFirstRecordGoesAtOnceTheNextWaitsForTheGapOrAFlush) {
  TestHttpServer server([](const std::string&) { return httpReply(200, "{}"); });
  auto stats = manager("127.0.0.1:" + std::to_string(server.port()));
  stats->customEvent("First");
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests().size() == 1; }));
  settle();
  const std::string request = server.lastRequest();
  EXPECT_EQ(brindlow_test::requestLine(request), "POST /reaper/server/post2 HTTP/1.1");
  EXPECT_EQ(header(request, "Content-Type"), "binary/octet-stream");
  EXPECT_EQ(header(request, "APPTOKEN"), "ABCDEFGHIJKL");
  EXPECT_EQ(header(request, "X-Forwarded-For"), "10.0.0.5");
  const std::string first = inflated(request);
  EXPECT_EQ(fields(first).size(), 42u);
  EXPECT_EQ(eventName(first), "First");
  EXPECT_FALSE(fs::exists(cache()));

  mClock->advance(10s);
  stats->customEvent("Second");
  // The record and the decision about an upload are one task of the manager's queue: once
  // the queue ran it, the record waits in the cache and no upload began (an upload moves the
  // cache aside while it runs, and a finished one leaves a second request).
  mDispatcher->serialQueue(BWAvataManager::kQueueLabel)->sync([] {});
  EXPECT_FALSE(fs::exists(stats->sendingFilePath())) << "an upload began inside the gap";
  EXPECT_EQ(server.requests().size(), 1u);
  const std::string waiting = readFile(cache());
  EXPECT_EQ(eventName(waiting), "Second");

  settle();  // the flush ignores the gap
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(inflated(server.lastRequest()), waiting);
  EXPECT_FALSE(fs::exists(cache()));

  mClock->advance(61s);
  stats->customEvent("Third");  // a minute after the last attempt: at once
  EXPECT_TRUE(testing_support::waitUntil([&] { return server.requests().size() == 3; }));
}

TEST_F(UploadTest, RecordsMadeOfflineGoInOnePostAndAFailureKeepsThem) {
  std::atomic<int> status{404};
  TestHttpServer server([&](const std::string&) { return httpReply(status, "{}"); });
  auto stats = manager("127.0.0.1:" + std::to_string(server.port()));
  mInternet = false;
  for (const char* name : {"A", "B", "C"}) post(name);
  EXPECT_TRUE(server.requests().empty());
  const std::string three = readFile(cache());
  EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 2);

  mInternet = true;
  settle();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(inflated(server.lastRequest()), three);
  EXPECT_EQ(readFile(cache()), three);  // 404: kept as it was
  EXPECT_FALSE(fs::exists(stats->sendingFilePath()));

  status = 200;
  settle();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(inflated(server.lastRequest()), three);
  EXPECT_FALSE(fs::exists(cache()));
}

// Records that arrive while an upload is under way are not part of it: they stay for the next
// one after a success, and come after the unsent ones after a failure.
TEST_F(UploadTest, RecordsAppendedDuringAnUploadAreKept) {
  for (const int status : {200, 500}) {
    std::atomic<bool> release{false};
    TestHttpServer server([&](const std::string&) {
      // Bounded: a failed check below still ends.
      testing_support::waitUntil([&] { return release.load(); }, 10s);
      return httpReply(status, "{}");
    });
    auto stats = manager("127.0.0.1:" + std::to_string(server.port()));
    stats->customEvent("Old");
    ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests().size() == 1; }));
    const std::string old = inflated(server.lastRequest());
    stats->customEvent("New");  // inside the gap: appended only
    // Appended while the upload is under way: the queue has run the append before the reply.
    mDispatcher->serialQueue(BWAvataManager::kQueueLabel)->sync([] {});
    release = true;
    // Waits for the upload under way without starting another: a flush that ran after the
    // upload's end would send the new record too.
    mInternet = false;
    settle();
    mInternet = true;
    const auto lines = readFile(cache());
    if (status == 200) {
      EXPECT_EQ(fields(lines).size(), 42u) << status;
      EXPECT_EQ(eventName(lines), "New") << status;
    } else {
      EXPECT_EQ(lines.substr(0, old.size() + 1), old + "\n") << status;
      EXPECT_EQ(eventName(lines.substr(std::min(lines.size(), old.size() + 1))), "New") << status;
    }
    EXPECT_FALSE(fs::exists(stats->sendingFilePath()));
    mManager.reset();
    fs::remove(cache());
  }
}

// A flush waits a bounded time; an upload still under way then ends at once and its records
// stay for the next attempt.
TEST_F(UploadTest, AFlushThatRunsOutOfTimeCancelsTheUploadAndKeepsTheRecords) {
  TestHttpServer server([](const std::string&) { return HttpReply::silence(); });
  // The client's own time-out is ten minutes: what ends the upload sooner is the flush's.
  constexpr auto kClientTimeout = std::chrono::minutes(10);
  auto stats = manager("127.0.0.1:" + std::to_string(server.port()), "ABCDEFGHIJKL",
                       kClientTimeout);
  mInternet = false;
  post("Kept");
  const std::string kept = readFile(cache());
  mInternet = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stats->postCacheAndWait(200ms));
  // The cancelled upload gives its records back well before the client's own time-out.
  ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(cache()) && !fs::exists(stats->sendingFilePath()); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kClientTimeout / 10);
  EXPECT_EQ(readFile(cache()), kept);
}

TEST_F(UploadTest, TheCacheKeepsTheNewestRecordsWithinItsBound) {
  fs::create_directories(cache().parent_path());
  {
    std::ofstream out(cache(), std::ios::binary);
    const std::string line(1000, 'o');
    for (int i = 0; i < 1100; ++i) out << (i ? "\n" : "") << i << line;
  }
  manager("127.0.0.1:9");
  mInternet = false;
  post("Newest");
  const std::string kept = readFile(cache());
  EXPECT_LE(kept.size(), BWAvataManager::kMaxCacheBytes);
  EXPECT_EQ(eventName(kept.substr(kept.rfind('\n') + 1)), "Newest");
  EXPECT_NE(kept.front(), '0');  // the oldest went first, whole
  EXPECT_EQ(kept.find('o'), kept.find_first_not_of("0123456789"));
}

// A record goes up only with both the host and the token: a host set before its token would
// send records without an APPTOKEN and with an empty field 5.
TEST_F(UploadTest, WithoutAHostOrWithoutATokenNothingIsKeptOrSent) {
  TestHttpServer server([](const std::string&) { return httpReply(200, "{}"); });
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  for (const auto& [withHost, token] : std::vector<std::pair<bool, std::string>>{
           {false, "ABCDEFGHIJKL"}, {true, ""}, {false, ""}}) {
    auto stats = manager(withHost ? host : "", token);
    EXPECT_FALSE(stats->configured()) << withHost << " " << token;
    stats->customEvent("A");
    stats->enterView("Page");
    settle();
    EXPECT_FALSE(fs::exists(cache())) << withHost << " " << token;
    EXPECT_FALSE(fs::exists(cache().parent_path())) << withHost << " " << token;
    mManager.reset();
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace brindlow_test
