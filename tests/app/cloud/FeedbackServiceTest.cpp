// The feedback service against a loopback stand-in of the feedback service: sending stores a
// row, a fetch pass stores replies and announces them once, asks at most four at a time, and
// runs only on Wi-Fi or a LAN; the unread check after start.
#include "app/cloud/BWFeedbackService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/cloud/CloudTestSupport.h"
#include "app/foundation/DatabaseFixture.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"

namespace brindlow_test {
namespace {

using brindlow::test::HttpReply;
using brindlow::test::TestHttpServer;
using namespace std::chrono_literals;

class FeedbackServiceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    open();
    mServer = std::make_unique<TestHttpServer>([this](const std::string& request) {
      {
        // With a gathering set, a request is held until that many are in flight or every
        // request expected has come: how many the service asks at once is then what it
        // allows, not how fast a loaded machine lets it send them (bounded: a service that
        // never sends that many shows in the count, not in a hang).
        std::unique_lock<std::mutex> lock(mMutex);
        const int now = ++mInFlight;
        ++mArrived;
        mMostInFlight = std::max(mMostInFlight, now);
        mArrival.notify_all();
        mArrival.wait_for(lock, 30s, [this] {
          return mGather == 0 || mInFlight >= mGather || mArrived >= mExpected;
        });
      }
      HttpReply reply = mHandler(request);
      std::lock_guard<std::mutex> lock(mMutex);
      --mInFlight;
      return reply;
    });
    mRegistration = mCenter.addObserver(
        BWFeedbackService::kNewFeedback, [this](const platform::notify::Notification& n) {
          std::lock_guard<std::mutex> lock(mMutex);
          mPosts.push_back(std::any_cast<bool>(n.object));
        });
  }
  void TearDown() override {
    mService.reset();
    mDispatcher->shutdown();
    mServer.reset();
    DatabaseTest::TearDown();
  }

  std::shared_ptr<BWFeedbackService> service() {
    BWFeedbackService::Options options;
    options.dispatcher = mDispatcher;
    options.center = &mCenter;
    options.fetchAllowed = [this] { return mWifi.load(); };
    options.relayHost = "127.0.0.1:" + std::to_string(mServer->port());
    mService = BWFeedbackService::create(options);
    return mService;
  }

  static void insertRow(uint32_t id, bool answered) {
    BWFeedback row;
    row.setFeedbackId(id);
    row.setContent("question " + std::to_string(id));
    row.setCreateDate(std::chrono::system_clock::now());
    if (answered) {
      row.setReply("answer");
      row.setReplyDate(std::chrono::system_clock::now());
    }
    ASSERT_TRUE(BWFeedbackAgent().insert(row));
  }

  void runPass() {
    bool done = false;
    mService->fetchFeedbackFromCloud([&] { done = true; });
    ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return done; }));
  }

  std::vector<bool> posts() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPosts;
  }

  std::shared_ptr<platform::dispatch::VirtualClock> mClock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher =
      std::make_shared<platform::dispatch::Dispatcher>(
          platform::dispatch::DispatcherOptions{mClock, {}});
  platform::notify::NotificationCenter mCenter;
  platform::notify::Registration mRegistration;
  std::unique_ptr<TestHttpServer> mServer;
  std::function<HttpReply(const std::string&)> mHandler = [](const std::string&) {
    return httpReply(200, "{}");
  };
  // Under mMutex: the requests in the server's hands, those that came, and the gathering.
  int mInFlight = 0;
  int mArrived = 0;
  int mGather = 0;
  int mExpected = 0;
  std::condition_variable mArrival;
  std::atomic<bool> mWifi{true};
  std::mutex mMutex;
  int mMostInFlight = 0;
  std::vector<bool> mPosts;
  std::shared_ptr<BWFeedbackService> mService;
};

TEST_F(FeedbackServiceTest, ASentFeedbackIsStoredAFailedOneIsNot) {
  mHandler = [](const std::string&) { return httpReply(200, R"({"feedbackId":501,"content":"Hi"})"); };
  auto feedback = service();
  std::optional<BWFeedback> sent;
  std::optional<BWError> error;
  feedback->feedbackContentOnCompletionOnError(
      "Hi", [&](const BWFeedback& f) { sent = f; }, [&](const BWError& e) { error = e; });
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return sent || error; }));
  ASSERT_TRUE(sent);
  auto rows = BWFeedbackAgent().feedbacks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].feedbackId(), 501u);
  EXPECT_EQ(rows[0].content(), "Hi");
  EXPECT_FALSE(rows[0].replyDate());

  for (const char* text : {" \n", "also fine"}) {
    if (std::string(text) == "also fine") {
      mHandler = [](const std::string&) { return httpReply(200, "<html></html>", "text/html"); };
    }
    sent.reset();
    error.reset();
    feedback->feedbackContentOnCompletionOnError(
        text, [&](const BWFeedback& f) { sent = f; }, [&](const BWError& e) { error = e; });
    ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return sent || error; }));
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->errorCode(), 2);
  }
  EXPECT_EQ(mServer->requests().size(), 2u);  // the blank text asked nothing
  EXPECT_EQ(BWFeedbackAgent().feedbacks().size(), 1u);
}

TEST_F(FeedbackServiceTest, AServiceThatDoesNotRepeatTheTextStoresTheTextSent) {
  mHandler = [](const std::string&) { return httpReply(200, R"({"feedbackId":502})"); };
  auto feedback = service();
  std::optional<BWFeedback> sent;
  feedback->feedbackContentOnCompletionOnError("Line one\nline two",
                                               [&](const BWFeedback& f) { sent = f; }, {});
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return sent.has_value(); }));
  EXPECT_EQ(sent->content(), "Line one\nline two");
  auto rows = BWFeedbackAgent().feedbacks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].content(), "Line one\nline two");
}

TEST_F(FeedbackServiceTest, APassStoresEveryReplyAndAnnouncesOnce) {
  auto feedback = service();
  insertRow(1, true);
  runPass();
  EXPECT_TRUE(mServer->requests().empty());  // everything answered: nothing to ask

  insertRow(2, false);
  insertRow(3, false);
  insertRow(4, false);
  mHandler = [](const std::string& request) {
    const std::string id = brindlow::test::queryValue(request, "feedbackId");
    if (id == "4") return httpReply(200, R"({"feedbackId":4})");  // no reply yet
    if (id == "3") {
      return httpReply(200, R"({"feedbackId":99,"reply":"x","replyDate":"2026-03-01T10:00:00"})");
    }
    return httpReply(200, R"({"feedbackId":)" + id +
                              R"(,"reply":"thanks","replyDate":"2026-03-01T10:00:00"})");
  };
  insertRow(5, false);
  mWifi = false;
  runPass();
  EXPECT_TRUE(mServer->requests().empty());  // no Wi-Fi, no pass
  mWifi = true;
  runPass();
  EXPECT_EQ(mServer->requests().size(), 4u);
  std::map<uint32_t, std::optional<std::string>> replies;
  for (const auto& row : BWFeedbackAgent().feedbacks()) replies[row.feedbackId()] = row.reply();
  EXPECT_EQ(replies[2], "thanks");
  EXPECT_EQ(replies[5], "thanks");
  EXPECT_EQ(replies[3], std::nullopt);  // the reply named another feedback
  EXPECT_EQ(replies[4], std::nullopt);
  EXPECT_EQ(posts(), std::vector<bool>{true});
  EXPECT_TRUE(feedback->hasNewFeedback());
  EXPECT_TRUE(BWUserDefaultUtils::getLastFeedbackDate());

  feedback->readNewFeedback();
  EXPECT_FALSE(feedback->hasNewFeedback());
  EXPECT_EQ(posts(), (std::vector<bool>{true, false}));
}

TEST_F(FeedbackServiceTest, APassAsksAtMostFourAtATime) {
  for (uint32_t id = 1; id <= 13; ++id) insertRow(id, false);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mGather = 4;
    mExpected = 13;
  }
  mHandler = [](const std::string&) { return httpReply(200, R"({"reply":null})"); };
  service();
  runPass();
  EXPECT_EQ(mServer->requests().size(), 13u);
  EXPECT_EQ(mMostInFlight, 4);
}

TEST_F(FeedbackServiceTest, StartChecksForUnreadRepliesAfterThreeSeconds) {
  mWifi = false;
  auto feedback = service();
  feedback->stop();  // without a start: nothing
  BWUserDefaultUtils::setLastFeedbackDate(std::chrono::system_clock::now());
  feedback->start();
  // What was due by then has been handed to its queue when advance() returns, and has run
  // once the dispatcher is idle.
  mClock->advance(2900ms);
  ASSERT_TRUE(runUntilIdle(*mDispatcher));
  EXPECT_TRUE(posts().empty());
  mClock->advance(100ms);
  ASSERT_TRUE(runMainUntil(*mDispatcher, [&] { return !posts().empty(); }));
  EXPECT_EQ(posts(), std::vector<bool>{true});
  feedback->stop();

  // Read since: the next activation raises nothing.
  feedback->readNewFeedback();
  feedback->start();
  mClock->advance(3s);
  ASSERT_TRUE(runUntilIdle(*mDispatcher));
  EXPECT_EQ(posts(), (std::vector<bool>{true, false}));
  feedback->stop();
}

}  // namespace
}  // namespace brindlow_test
