// The usage reports: the lines each facade operation writes to the usage log, the log's bound,
// the whole event vocabulary of the application's happenings (one table), and the weekly page
// record handed to the statistics client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/cloud/BWDataCollection.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/library/BWRecord.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JsonUtils.h"
#include "core/content/ContentType.h"
#include "fixtures/DispatchWait.h"
#include "fixtures/TempDir.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads a log file back as one JSON value per line, which is how the tests here see what was
// written. A file that doesn't exist or can't be opened gives an empty list, so "nothing logged"
// needs no special case. A line that doesn't parse fails the test and is left out of the result,
// so a later count check is off by one as well.
std::vector<Json::Value> logLines(const fs::path& file = BWAnalysiser::logFile()) {
  std::ifstream in(file);
  std::vector<Json::Value> records;
  for (std::string line; std::getline(in, line);) {
    auto value = std::make_shared<Json::Value>();
    if (!parseJson(line, value)) {
      ADD_FAILURE() << "not JSON: " << line;
      continue;
    }
    // The time differs from run to run; without it a record can be compared whole with a fixed
    // literal.
    value->removeMember("time");
    records.push_back(*value);
  }
  return records;
}

// The log once the reports are written: the background ones have been written when everything
// handed to the dispatcher has run, and so has anything queued by mistake.
std::vector<Json::Value> reportedLines() {
  // EXPECT and not ASSERT: gtest's fatal checks need a function that returns void, and this one
  // returns the lines. After a failed wait the log is still read, so the caller's comparison also
  // shows what had arrived.
  EXPECT_TRUE(testing_support::runUntilIdle(*platform::dispatch::Dispatcher::shared()));
  return logLines();
}

// Expected literals go through the same parser as the log lines, so number types agree and the
// order of keys in the text doesn't matter. Text that doesn't parse is a non-fatal failure, after
// which the caller still compares against whatever value is there.
Json::Value parsed(const std::string& text) {
  auto value = std::make_shared<Json::Value>();
  EXPECT_TRUE(parseJson(text, value)) << text;
  return *value;
}

// gtest builds a new fixture object for each test, so each gets its own temporary directory as the
// application's home. The tests compare exact line counts and so rely on starting without lines
// from the test before.
class UsageReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppHome::setRoot(mDir.path());
    // The known peers are process-wide state. They are dropped before and after each test, so that
    // a peer registered here can't give a label to a test that expects an unknown device.
    sdk::channel::UserManager::resetForTesting();
  }
  void TearDown() override { sdk::channel::UserManager::resetForTesting(); }

  void clearLog() {
    // The error_code overload doesn't throw. A table case that expects no lines may leave no file
    // behind, and clearing again before the next case must still work.
    std::error_code ec;
    fs::remove(BWAnalysiser::logFile(), ec);
  }

  testing_support::TempDir mDir;
};

TEST_F(UsageReportTest, EachOperationWritesOneLine) {
  // The page sink is static and outlives the test, so it is a no-op while the page views run and
  // is set back to null at the end.
  BWAnalysiser::setStatisticsPageSink([](const std::string&) {});
  BWAnalysiser::enterView("BWMainController");
  BWAnalysiser::exitView("BWMainController");
  BWAnalysiser::event("CoverCustom");
  // The label holds a line break and quotes. Both must be escaped in the log: a raw line break
  // would split the record into two lines, and logLines() would report each piece that isn't JSON.
  BWAnalysiser::eventLabel("open_suffix", "mp4\n\"quoted\"");
  BWAnalysiser::beginEvent("t");
  BWAnalysiser::endEvent("t");
  BWAnalysiser::eventDurations("MusicPlayTime", 215);
  // 5000000000 is above 4294967295, the largest 32-bit unsigned value, so a count narrowed on its
  // way to the log would show up as another number.
  BWAnalysiser::eventFileTypeNumber("DataSentKB", "photo", 5000000000ull);
  BWAnalysiser::eventNumber("WillToSent", 7);
  const char* expected[] = {
      R"({"kind":"page_begin","page":"BWMainController"})",
      R"({"kind":"page_end","page":"BWMainController"})",
      R"({"kind":"event","event":"CoverCustom"})",
      R"({"kind":"event","event":"open_suffix","label":"mp4\n\"quoted\""})",
      R"({"kind":"event_begin","event":"t"})",
      R"({"kind":"event_end","event":"t"})",
      R"({"kind":"event","event":"MusicPlayTime","duration":215})",
      R"({"kind":"event","event":"DataSentKB","attributes":{"type":"photo","__ct__":5000000000}})",
      R"({"kind":"event","event":"WillToSent","attributes":{"__ct__":7}})",
  };
  const auto lines = logLines();
  // Fatal, because the loop below indexes the expected array by the number of lines read; one line
  // too many would read past its end.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], parsed(expected[i])) << i;
  BWAnalysiser::setStatisticsPageSink(nullptr);
}

TEST_F(UsageReportTest, TheClientStartsOncePerProcess) {
  BWAnalysiser::setup();
  BWAnalysiser::setup();
  // The whole list is compared, so a second start line fails the test, and so does a line of any
  // other kind.
  EXPECT_EQ(logLines(), (std::vector<Json::Value>{
                            parsed(R"({"kind":"start","policy":1,"channel":"App Store"})")}));
}

// Four threads write 300 lines each, with a 1000-character label, so the total is a little over
// 1.2 MB. The test depends on how that compares with kMaxLogBytes: with a bound above the total
// the older file would stay empty, and with one below half of it the two files could not hold all
// 1200 lines. Change the line count along with the bound.
TEST_F(UsageReportTest, LinesFromManyThreadsStayWholeAndTheLogIsBounded) {
  std::vector<std::thread> threads;
  const std::string label(1000, 'x');
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 300; ++j) BWAnalysiser::eventLabel("tick", label);
    });
  }
  // The threads hold a reference to the label and write to the log, so they must end before the
  // files are read and before the label goes out of scope.
  for (auto& t : threads) t.join();
  // 1200 lines of about 1 KiB: one rotation, nothing lost beyond the older file.
  const auto current = logLines();
  const auto old = logLines(BWAnalysiser::oldLogFile());
  EXPECT_EQ(current.size() + old.size(), 1200u);
  EXPECT_FALSE(old.empty());
  EXPECT_LE(fs::file_size(BWAnalysiser::logFile()), BWAnalysiser::kMaxLogBytes);
  EXPECT_LE(fs::file_size(BWAnalysiser::oldLogFile()), BWAnalysiser::kMaxLogBytes);
  // A line mixed with another thread's text either fails to parse in logLines() or carries a label
  // that differs from this one.
  for (const auto& line : current) EXPECT_EQ(line["label"].asString(), label);
}

// The device id, such as "peer-android", is never registered with the UserManager, so the
// connection cases can get the system kind only from the user object itself.
std::shared_ptr<BWUserInfo> userOfKind(const std::string& osType) {
  auto user = std::make_shared<BWUserInfo>();
  user->setOsType(osType);
  user->setDeviceId("peer-" + osType);
  return user;
}

// Makes a peer known the way discovery does, by handing a presence message to the broadcast
// handler. Afterwards the system kind can be looked up by device id alone, which is all that a
// share record carries.
void registerPeer(const std::string& id, const std::string& osType) {
  auto presence = std::make_shared<sdk::channel::UserPresenceMessage>();
  presence->mFrom = presence->mUserId = id;
  presence->mOnline = true;
  presence->mUserName = L"Peer";
  presence->mIp = "10.1.0.9";
  presence->mFacts.osType = osType;
  sdk::channel::UserManager::onBroadcastDiscovery(presence);
}

// The concrete class decides the event name: a collection record is reported as "Container", a
// single one as "Item". The device id decides the label, through the registered peers.
std::shared_ptr<sdk::channel::ShareRecord> recordFrom(const std::string& deviceId,
                                                      bool collection) {
  std::shared_ptr<sdk::channel::ShareRecord> record;
  if (collection) {
    record = std::make_shared<sdk::channel::CollectionShareRecord>();
  } else {
    record = std::make_shared<sdk::channel::ItemShareRecord>();
  }
  record->setDevice(deviceId, L"Peer");
  return record;
}

// Every happening with the exact event names, labels and attributes the usage service counts.
TEST_F(UsageReportTest, TheVocabulary) {
  registerPeer("dev-android", "android");
  // The cases below tell a known peer from an unknown one. If the registration hadn't worked, they
  // would fail one by one with misleading messages, so the test stops here.
  ASSERT_TRUE(BWDataCollection::peerSystemKind("dev-android"));
  const auto android = userOfKind("android");
  // Used for sending results as well as received ones. The cases dereference the returned pointer
  // within the call expression, so the temporary view lives until the call returns.
  const auto receivedView = [](const std::string& device, bool collection) {
    return BWRecord::initWitchRecievedShareRecordPtr(recordFrom(device, collection));
  };
  // One row per happening, run in order. An empty list of lines means that nothing may be logged.
  // An unknown peer is treated in two ways: an attempt to send or receive logs nothing, while a
  // finished transfer is still counted, with the label "Unknown".
  struct Case {
    const char* what;
    std::function<void()> call;
    // Sizes are logged in KB rounded to the nearest: 1536 bytes are 1.5 KB and give 2, 511 bytes
    // are just under half and give 0. Counts are unsigned 64-bit, so the -1 of "cancel receiving"
    // appears as 18446744073709551615.
    std::vector<const char*> lines;  // the expected "event" lines, in order
  } cases[] = {
      {"try connect", [&] { BWDataCollection::tryConnectToUser(*android); },
       {R"({"kind":"event","event":"TryConectAndroid","label":"wifi"})"}},
      {"failed connect", [&] { BWDataCollection::failedConnectToUser(*userOfKind("ios")); },
       {R"({"kind":"event","event":"FailedConnectIOS","label":"wifi"})"}},
      {"connected", [&] { BWDataCollection::successConnectToUser(*android); },
       {R"({"kind":"event","event":"SuccConectAndroid","label":"wifi"})"}},
      {"connected pc", [&] { BWDataCollection::successConnectToUser(*userOfKind("windows")); },
       {R"({"kind":"event","event":"SuccConnectPC","label":"wifi"})"}},
      {"try wp", [&] { BWDataCollection::tryConnectToUser(*userOfKind("wp")); },
       {R"({"kind":"event","event":"TryConnectWP","label":"wifi"})"}},
      {"unknown system kind", [&] { BWDataCollection::tryConnectToUser(*userOfKind("tizen")); },
       {}},
      {"will send", [] { BWDataCollection::trySendCount(3); },
       {R"({"kind":"event","event":"WillToSent","attributes":{"__ct__":3}})"}},
      {"will receive", [] { BWDataCollection::tryReceiveCount(2); },
       {R"({"kind":"event","event":"WillBeReceived","attributes":{"__ct__":2}})"}},
      {"try send item", [] { BWDataCollection::trySend(recordFrom("dev-android", false)); },
       {R"({"kind":"event","event":"TrySendItem","label":"android"})"}},
      {"try send folder", [] { BWDataCollection::trySend(recordFrom("dev-android", true)); },
       {R"({"kind":"event","event":"TrySendContainer","label":"android"})"}},
      {"try receive", [] { BWDataCollection::tryRecieve(recordFrom("dev-android", false)); },
       {R"({"kind":"event","event":"TryRcvItem","label":"android"})"}},
      {"try send to an unknown peer", [] { BWDataCollection::trySend(recordFrom("nobody", false)); },
       {}},
      {"try receive from an unknown peer",
       [] { BWDataCollection::tryRecieve(recordFrom("nobody", true)); }, {}},
      {"sent 1536 bytes", [] { BWDataCollection::transferShareTypeWithContentTypeWithSize(0, sdk::content::CONTENT_TYPE_PHOTO, 1536); },
       {R"({"kind":"event","event":"RealSent","label":"photo"})",
        R"({"kind":"event","event":"DataSentKB","attributes":{"type":"photo","__ct__":2}})"}},
      {"received 511 bytes", [] { BWDataCollection::transferShareTypeWithContentTypeWithSize(1, sdk::content::CONTENT_TYPE_PHOTO, 511); },
       {R"({"kind":"event","event":"RealReceived","label":"photo"})",
        R"({"kind":"event","event":"DataReceivedKB","attributes":{"type":"photo","__ct__":0}})"}},
      {"sent ok", [&] { BWDataCollection::onSendWithResultWithErrorCode(*receivedView("dev-android", false), true, 0); },
       {R"({"kind":"event","event":"SuccSendItem","label":"android"})"}},
      {"send failed", [&] { BWDataCollection::onSendWithResultWithErrorCode(*receivedView("nobody", true), false, 5); },
       {R"({"kind":"event","event":"FailedSendContainer","label":"Unknown"})"}},
      {"received ok", [&] { BWDataCollection::onReceiveItemWithResult(*receivedView("dev-android", true), true); },
       {R"({"kind":"event","event":"SuccRcvContainer","label":"android"})"}},
      {"receive failed", [&] { BWDataCollection::onReceiveItemWithResult(*receivedView("nobody", false), false); },
       {R"({"kind":"event","event":"FailedRcvItem","label":"Unknown"})"}},
      {"del one", [] { BWDataCollection::delOneHistory(); }, {R"({"kind":"event","event":"DelHistory"})"}},
      {"del all", [] { BWDataCollection::delAllHistory(); }, {R"({"kind":"event","event":"DelHistoryAll"})"}},
      {"del music", [] { BWDataCollection::delOneMusic(); }, {R"({"kind":"event","event":"DelMusic"})"}},
      {"camera", [] { BWDataCollection::tryTakeCamera(); }, {R"({"kind":"event","event":"TryTakeCamera"})"}},
      {"web", [] { BWDataCollection::clickWebHome(); }, {R"({"kind":"event","event":"ActionOpenSite"})"}},
      {"mail", [] { BWDataCollection::clickFeedbackByEmail(); }, {R"({"kind":"event","event":"ActionEmail"})"}},
      {"invite mail", [] { BWDataCollection::clickShareByEmail(); }, {R"({"kind":"event","event":"InviteEmail"})"}},
      {"invite sms", [] { BWDataCollection::clickShareBySms(); }, {R"({"kind":"event","event":"InviteSMS"})"}},
      {"saved", [] { BWDataCollection::importMediaWithResult(true); }, {R"({"kind":"event","event":"SaveAssetMediaOk"})"}},
      {"not saved", [] { BWDataCollection::importMediaWithResult(false); }, {R"({"kind":"event","event":"SaveAssetMediaFailure"})"}},
      {"photo taken", [] { BWDataCollection::takeCameraWithResult(true); }, {R"({"kind":"event","event":"SuccTakeCamera"})"}},
      {"photo lost", [] { BWDataCollection::takeCameraWithResult(false); }, {R"({"kind":"event","event":"FailedTakeCamera"})"}},
      {"version row", [] { BWDataCollection::clickCheckVersion(true); }, {R"({"kind":"event","event":"ActionCheckVersion"})"}},
      {"review row", [] { BWDataCollection::clickCheckVersion(false); }, {R"({"kind":"event","event":"ActionComment"})"}},
      {"cancel sending", [] { BWDataCollection::cancelTransmitReasonIsSending(2, true); },
       {R"({"kind":"event","event":"SurveyCancelSend","attributes":{"__ct__":2}})"}},
      {"cancel receiving", [] { BWDataCollection::cancelTransmitReasonIsSending(-1, false); },
       {R"({"kind":"event","event":"SurveyCancelRecv","attributes":{"__ct__":18446744073709551615}})"}},
      {"vote", [] { BWDataCollection::clickVoteSubmitNeedImport(true, false); },
       {R"({"kind":"event","event":"vote_password","attributes":{"__ct__":1}})",
        R"({"kind":"event","event":"vote_export","attributes":{"__ct__":0}})"}},
      {"vote two", [] { BWDataCollection::clickVoteSubmit(false, true); },
       {R"({"kind":"event","event":"VoteSeperateDisplay","attributes":{"__ct__":0}})",
        R"({"kind":"event","event":"VoteNeedPassword","attributes":{"__ct__":1}})"}},
      {"faq like", [] { BWDataCollection::faqFeedbackQuestionNum(true, 4); },
       {R"({"kind":"event","event":"faq_feedback_like","attributes":{"__ct__":4}})"}},
      {"faq dislike", [] { BWDataCollection::faqFeedbackQuestionNum(false, 5); },
       {R"({"kind":"event","event":"faq_feedback_dislike","attributes":{"__ct__":5}})"}},
  };
  for (const auto& c : cases) {
    clearLog();
    c.call();
    // Waits for the dispatcher first, so a report written in the background is counted for this
    // case and can't slip into the next one after its log was cleared.
    const auto lines = reportedLines();
    // Fatal for the same reason as the size check in the first test: both lists are indexed
    // together below. It ends the whole table, so later rows don't run after a wrong count.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], parsed(c.lines[i])) << c.what;
    }
  }
}

// Time comes from a virtual clock. "First" at 0 s goes to the sink, "Second" at 10 s doesn't,
// "AWeekLater" at exactly one interval still doesn't, and "Later" one second after that does. The
// limit is therefore strict: the interval must be exceeded, not just reached.
TEST_F(UsageReportTest, OnePageRecordPerWeekOfARun) {
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::DispatcherOptions options;
  options.clock = clock;
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>(options);
  // The shared dispatcher is replaced for the whole process, so the previous one is kept and put
  // back at the end.
  auto previous = platform::dispatch::Dispatcher::setShared(dispatcher);
  std::vector<std::string> pages;
  BWAnalysiser::setStatisticsPageSink([&](const std::string& page) { pages.push_back(page); });
  // The time of the last page record is static too. Without the reset, a page entered by an
  // earlier test could keep "First" from being due.
  BWAnalysiser::resetStatisticsPageClock();

  BWAnalysiser::enterView("First");
  clock->advance(10s);
  BWAnalysiser::enterView("Second");
  clock->advance(BWAnalysiser::kStatisticsPageInterval - 10s);
  BWAnalysiser::enterView("AWeekLater");  // due only after the week has passed
  clock->advance(1s);
  BWAnalysiser::enterView("Later");
  EXPECT_EQ(pages, (std::vector<std::string>{"First", "Later"}));
  // The usage log still has every page.
  EXPECT_EQ(logLines().size(), 4u);

  // The sink refers to the local list of pages, so it must be cleared before the test returns. The
  // previous dispatcher goes back before this one shuts down, so the shared one is never a
  // dispatcher that has ended.
  BWAnalysiser::setStatisticsPageSink(nullptr);
  platform::dispatch::Dispatcher::setShared(previous);
  dispatcher->shutdown();
}

}  // namespace
