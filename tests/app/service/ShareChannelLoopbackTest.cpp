// Boost.Asio's scheduler trips GCC's null-dereference analysis once inlined here, and
// its fenced blocks warn under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wtsan"
#endif
// Two share channels in one process play sender (device A) and receiver (device B):
// their message channels talk over loopback TCP, the receiver downloads with the real
// file downloader from a small web server of this test that serves what A offers and
// reports the serving to A's download servlet, as the application's web server does.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../core/channel/share/ShareChannelTestSupport.h"
#include "app/adapters/BWFileDownloader.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/common/FileUtils.h"
#include "core/common/UrlUtils.h"
#include "core/container/ContentContainer.h"
#include "core/tasks/FileDownloader.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"

namespace fs = std::filesystem;
using boost::asio::ip::tcp;
using namespace sdk::channel;
using namespace sdk::content;
using namespace brindlow::test;
using testing_support::LogCapture;

namespace {

int freePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Serves the files that the sender offers: item and member bytes by content id.
class TestWebServer {
 public:
  // How the server treats requests for one content id.
  struct Rule {
    bool notFound = false;
    // First request only: the connection is closed after this many body bytes.
    int cutAfter = -1;
    // Every request: the body stops after this many bytes until release().
    int holdAt = -1;
    // First request only: the connection is closed after this many body bytes, yet the
    // serving is reported whole (its bytes left into the socket's buffer), and only once
    // the next request has begun.
    int cutFirstReportedWhole = -1;
    // The serving's end is reported only once releaseReport(id) was called (its bytes have
    // all left by then).
    bool holdReport = false;
  };

  TestWebServer(ShareChannel* sender, DownloadServletPtr servlet)
      : mSender(sender), mServlet(std::move(servlet)) {
    mAcceptor.open(tcp::v4());
    mAcceptor.set_option(tcp::acceptor::reuse_address(true));
    mAcceptor.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    mAcceptor.listen();
    mAcceptor.non_blocking(true);
    mThread = std::thread([this] { acceptLoop(); });
  }
  ~TestWebServer() { stop(); }

  // Connections under way break off.
  void stop() {
    {
      std::lock_guard lock(mMutex);
      mStopping = true;
    }
    mStarted.notify_all();
    release();
    if (mThread.joinable()) mThread.join();
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mMutex);
      threads.swap(mThreads);
    }
    for (std::thread& t : threads) t.join();
  }
  int port() const { return mAcceptor.local_endpoint().port(); }
  void setContent(const std::string& id, std::string bytes) { setContent(id, std::move(bytes), Rule()); }
  void setContent(const std::string& id, std::string bytes, Rule rule) {
    std::lock_guard lock(mMutex);
    mContents[id] = std::move(bytes);
    mRules[id] = rule;
  }
  void release() { mReleased = true; }
  void releaseReport(const std::string& id) {
    {
      std::lock_guard lock(mMutex);
      mReportsReleased.insert(id);
    }
    mStarted.notify_all();
  }
  // Holds again from now on.
  void rearm() {
    mHeld = false;
    mReleased = false;
  }
  bool waitUntilHeld() {
    return testing_support::waitUntil([this] { return mHeld.load(); });
  }
  // Waits until every connection accepted so far has been served to its end (and its end
  // told to the sender's servlet); whether that happened within the bound.
  bool waitServed() {
    std::unique_lock lock(mMutex);
    return mStarted.wait_for(lock, std::chrono::minutes(2), [&] { return mServing == 0; });
  }
  int requests() const { return mRequests; }
  // The requests that asked for the content of this id.
  int askedFor(const std::string& id) {
    std::lock_guard lock(mMutex);
    return mAsked[id];
  }

 private:
  void acceptLoop() {
    while (!mStopping) {
      boost::system::error_code ec;
      auto socket = std::make_shared<tcp::socket>(mIo);
      mAcceptor.accept(*socket, ec);
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::lock_guard lock(mMutex);
      ++mServing;
      mThreads.emplace_back([this, socket] {
        serve(*socket);
        boost::system::error_code ignored;
        socket->close(ignored);
        {
          std::lock_guard done(mMutex);
          --mServing;
        }
        mStarted.notify_all();
      });
    }
  }

  void serve(tcp::socket& socket) {
    ++mRequests;
    boost::system::error_code ec;
    boost::asio::streambuf buffer;
    boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return;
    std::string header(boost::asio::buffers_begin(buffer.data()),
                       boost::asio::buffers_end(buffer.data()));
    std::istringstream lines(header);
    std::string method, target;
    lines >> method >> target;
    int64_t offset = 0;
    const std::size_t range = header.find("Range: bytes=");
    if (range != std::string::npos) offset = std::stoll(header.substr(range + 13));
    std::map<std::string, std::string> query = parseUrlQuery(target);
    std::string key = query.count("collection_share_id") ? query["collection_share_id"]
                                                          : query["msgid"];
    const std::string id = urlDecode(query["metadataid"], false);
    ShareRecordPtr record = mSender->mapToShareRecord(
        "127.0.0.1", "http://127.0.0.1:" + std::to_string(port()) + target);
    std::string data;
    Rule rule;
    bool found = false;
    bool firstRequest = false;
    {
      std::lock_guard lock(mMutex);
      auto it = mContents.find(id);
      if (it != mContents.end()) {
        found = true;
        data = it->second;
        rule = mRules[id];
        firstRequest = ++mAsked[id] == 1;
      }
    }
    if (!record || !found || rule.notFound) {
      write(socket, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (query["filetype"] == "thumbnail") {
      const std::string thumb = "thumb-" + id;
      mServlet->fireOnStarted(key, static_cast<int64_t>(thumb.size()), 0);
      write(socket, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(thumb.size()) +
                        "\r\n\r\n" + thumb);
      return;
    }
    // A range that starts at or past the end is refused with the length, and no serving is
    // reported, as the application's server does.
    if (offset > 0 && static_cast<std::size_t>(offset) >= data.size()) {
      write(socket, "HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                        std::to_string(data.size()) + "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const std::string body = data.substr(std::min<std::size_t>(offset, data.size()));
    const int64_t total = static_cast<int64_t>(body.size());
    const int64_t position = query.count("position") ? std::stoll(query["position"]) : 0;
    mServlet->fireOnStarted(key, total, position);
    int startsSoFar = 0;
    {
      std::lock_guard lock(mMutex);
      startsSoFar = ++mStarts;
    }
    mStarted.notify_all();
    const bool reportWholeLate = rule.cutFirstReportedWhole >= 0 && firstRequest;
    if (reportWholeLate) rule.cutAfter = rule.cutFirstReportedWhole;
    std::string head = offset > 0 ? "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " +
                                        std::to_string(offset) + "-" +
                                        std::to_string(data.size() - 1) + "/" +
                                        std::to_string(data.size()) + "\r\n"
                                  : "HTTP/1.0 200 OK\r\n";
    head += "Content-Length: " + std::to_string(total) + "\r\n\r\n";
    if (!write(socket, head)) return;
    int64_t written = 0;
    while (written < total) {
      if (rule.cutAfter >= 0 && firstRequest && written >= rule.cutAfter) break;
      if (rule.holdAt >= 0 && written >= rule.holdAt && !mReleased) {
        mHeld = true;
        // Until the test lets it go (stop() does too).
        testing_support::waitUntil([this] { return mReleased.load() || mStopping.load(); });
      }
      if (mStopping) break;
      int64_t n = std::min<int64_t>(1024, total - written);
      if (rule.cutAfter >= 0 && firstRequest) n = std::min<int64_t>(n, rule.cutAfter - written);
      if (rule.holdAt >= 0 && !mReleased && written < rule.holdAt) {
        n = std::min<int64_t>(n, rule.holdAt - written);
      }
      if (!write(socket, body.substr(written, n))) break;
      written += n;
      mServlet->fireOnProgress(key, total, written);
    }
    socket.close(ec);
    if (reportWholeLate) {
      std::unique_lock lock(mMutex);
      mStarted.wait_for(lock, std::chrono::seconds(30),
                        [&] { return mStarts > startsSoFar || mStopping; });
      lock.unlock();
      mServlet->fireOnServed(key, static_cast<int64_t>(data.size()), offset, offset + total);
      mServlet->fireOnCompleted(key, total, total);
      return;
    }
    if (rule.holdReport) {
      std::unique_lock lock(mMutex);
      mStarted.wait_for(lock, std::chrono::minutes(2),
                        [&] { return mReportsReleased.count(id) != 0 || mStopping; });
    }
    if (written > 0) {
      mServlet->fireOnServed(key, static_cast<int64_t>(data.size()), offset, offset + written);
    }
    if (written == total) {
      mServlet->fireOnCompleted(key, total, written);
    } else {
      mServlet->fireOnError(key, ERROR_CODE_NETWORK_ERROR, "not complete!");
    }
  }

  static bool write(tcp::socket& socket, const std::string& text) {
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(text), ec);
    return !ec;
  }

  ShareChannel* mSender;
  DownloadServletPtr mServlet;
  boost::asio::io_context mIo;
  tcp::acceptor mAcceptor{mIo};
  std::thread mThread;
  std::atomic<bool> mStopping{false};
  std::atomic<bool> mReleased{false};
  std::atomic<bool> mHeld{false};
  std::atomic<int> mRequests{0};
  std::mutex mMutex;
  std::list<std::thread> mThreads;
  std::map<std::string, std::string> mContents;
  std::map<std::string, Rule> mRules;
  std::map<std::string, int> mAsked;  // the requests for each id
  std::set<std::string> mReportsReleased;
  // Servings begun, and their signal (also the signal of a connection's end).
  int mStarts = 0;
  int mServing = 0;  // connections accepted and not yet ended
  std::condition_variable mStarted;
};

// Holds the receiver's download of an item at a point of its publication until the test
// opens it: a cancel is then ordered before or after the decision, by events alone.
class PublishGates {
 public:
  using Point = sdk::tasks::DownloadManager::PublishPoint;
  void hold(const std::string& itemId, Point point) {
    std::lock_guard lock(mMutex);
    mGates[itemId] = Gate{point};
  }
  void atPoint(const sdk::tasks::DownloadTaskPtr& task, Point point) {
    if (task->mIsThumbnail || !task->mRecord || !task->mRecord->getItem()) return;
    const std::string itemId = task->mRecord->getItem()->getId();
    std::unique_lock lock(mMutex);
    auto it = mGates.find(itemId);
    if (it == mGates.end() || it->second.point != point) return;
    it->second.held = true;
    mChanged.notify_all();
    // Bounded only so that a failed test ends.
    mChanged.wait_for(lock, std::chrono::minutes(2), [&] { return mGates[itemId].open; });
  }
  bool waitHeld(const std::string& itemId) {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::minutes(2), [&] { return mGates[itemId].held; });
  }
  void open(const std::string& itemId) {
    {
      std::lock_guard lock(mMutex);
      mGates[itemId].open = true;
    }
    mChanged.notify_all();
  }
  void openAll() {
    {
      std::lock_guard lock(mMutex);
      for (auto& [id, gate] : mGates) gate.open = true;
    }
    mChanged.notify_all();
  }

 private:
  struct Gate {
    Point point = Point::BeforeClaim;
    bool held = false;
    bool open = false;
  };
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::map<std::string, Gate> mGates;
};

std::string bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShareChannelLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    LocalUserManager::init("L", L"Me", 1, "app", 1, 1, 1, 1, "linux", "pc", "m", "c");
    sdk::common::JobHelper::setJobHelper(mJobs);
    BWFileDownloader::Timeouts timeouts;
    timeouts.connect = std::chrono::milliseconds(2000);
    timeouts.read = std::chrono::milliseconds(10000);
    timeouts.cancelPoll = std::chrono::milliseconds(10);
    BWFileDownloader::setDefaultTimeouts(timeouts);
    BWFileDownloader::installAsCoreDownloader();
    char pattern[] = "/tmp/brindlow-loopback-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mRoot = pattern;
    mStore = std::make_unique<FakeFileStore>(mRoot / "received");
    // A port looked up free may be taken by another process before the channel listens on
    // it (tests run side by side): both channels are made again on other ports then.
    for (int attempt = 0; attempt < 5 && !startChannels(); ++attempt) {
      std::fprintf(stderr, "a port was taken before it was listened on; choosing again\n");
      stopChannels();
    }
    ASSERT_TRUE(mReceiver && mReceiver->getMessageChannel()->isServerRunning() && mSender &&
                mSender->getMessageChannel()->isServerRunning());
  }
  // Makes and starts both channels on ports looked up free; true when both listen.
  bool startChannels() {
    const int portA = freePort();
    const int portB = freePort();
    auto senderOptions = quietOptions(portA, portB);
    // Here the receiver is real and reports each arrival: its report, not a time, ends a
    // record served whole (the bound only ends a failed test).
    senderOptions.arrivalReportMs = 120000;
    mSenderServlet = senderOptions.servlet;
    mReceiver = std::make_unique<DeviceShareChannel>("B", mReceiveHistory, mStore.get(),
                                                     quietOptions(portB, portA));
    mSender = std::make_unique<DeviceShareChannel>("A", mSendHistory, mStore.get(), senderOptions);
    mSender->addSendListener(&mSend);
    mReceiver->addReceiveListener(&mReceive);
    mServer = std::make_unique<TestWebServer>(mSender.get(), mSenderServlet);
    announceUser("A", "127.0.0.1", mServer->port());
    announceUser("B", "127.0.0.1", 1);
    mReceiver->start("127.0.0.1");
    mSender->start("127.0.0.1");
    return portA != portB && mReceiver->getMessageChannel()->isServerRunning() &&
           mSender->getMessageChannel()->isServerRunning();
  }
  void stopChannels() {
    if (mServer) mServer->release();
    if (mSender) mSender->disconnect();
    if (mReceiver) mReceiver->disconnect();
    if (mServer) mServer->stop();
    mJobs->drain();
    mServer.reset();
    mSender.reset();
    mReceiver.reset();
  }
  void TearDown() override {
    mGates.openAll();
    stopChannels();
    sdk::tasks::setFileDownloaderFactory(nullptr);
    BWFileDownloader::setDefaultTimeouts(BWFileDownloader::Timeouts());
    sdk::common::JobHelper::setJobHelper(nullptr);
    RemoteFileStore::setRemoteFileStore(nullptr);
    UserManager::resetForTesting();
    LocalUserManager::resetForTesting();
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  ShareRecordPtr offerItem(const std::string& id, const std::string& data, bool thumbnail = false,
                           TestWebServer::Rule rule = {}) {
    mServer->setContent(id, data, rule);
    auto records = mSender->sendItemsAsync({makePhoto(id, static_cast<long long>(data.size()),
                                                      thumbnail)},
                                           "B");
    return records.empty() ? nullptr : records.front();
  }
  bool bothFinished(const std::string& shareId) {
    // An offer that never left ends the sender's record alone: nothing more comes.
    const bool offered = mSend.waitForCount("result:" + shareId, 1) &&
                         (mSend.count("result:" + shareId + ":0:1") == 0 ||
                          mReceive.count("received:" + shareId) > 0);
    if (offered && mReceive.waitForCount("result:" + shareId, 1)) return true;
    std::string seen = "send:";
    for (const std::string& e : mSend.events()) seen += " " + e;
    seen += "\nreceive:";
    for (const std::string& e : mReceive.events()) seen += " " + e;
    ADD_FAILURE() << "not finished on both sides: " << shareId << "\n" << seen;
    return false;
  }
  // Send steps: "sent" first, the result last, only starts and progress between.
  static void expectSendRoad(const std::vector<std::string>& steps, const std::string& result) {
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ("sent", steps.front());
    EXPECT_EQ(result, steps.back());
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
      EXPECT_TRUE(steps[i] == "started" || steps[i] == "progress") << steps[i];
    }
  }
  static std::vector<std::string> withoutThumbs(std::vector<std::string> steps) {
    std::erase_if(steps, [](const std::string& s) { return s.rfind("thumb", 0) == 0; });
    return steps;
  }
  fs::path receivedPhoto(const std::string& name) const { return mRoot / "received/photo" / name; }

  PublishGates mGates;
  std::shared_ptr<ThreadJobHelper> mJobs = std::make_shared<ThreadJobHelper>();
  std::shared_ptr<FakeHistory> mSendHistory = std::make_shared<FakeHistory>();
  std::shared_ptr<FakeHistory> mReceiveHistory = std::make_shared<FakeHistory>();
  fs::path mRoot;
  std::unique_ptr<FakeFileStore> mStore;
  DownloadServletPtr mSenderServlet;
  std::unique_ptr<DeviceShareChannel> mSender;
  std::unique_ptr<DeviceShareChannel> mReceiver;
  std::unique_ptr<TestWebServer> mServer;
  SendRecorder mSend;
  ReceiveRecorder mReceive;
};

}  // namespace

TEST_F(ShareChannelLoopbackTest, ItemsTravelAndEveryStepIsHeardInOrder) {
  const std::string big = bytes(200000, 'a');
  mServer->setContent("a", big);
  mServer->setContent("z", "");
  auto records = mSender->sendItemsAsync({makePhoto("a", 200000, true), makePhoto("z", 0)}, "B");
  ASSERT_EQ(2u, records.size());
  ShareRecordPtr a = records.front();
  ShareRecordPtr z = records.back();
  ASSERT_TRUE(bothFinished(a->mShareId));
  ASSERT_TRUE(bothFinished(z->mShareId));
  expectSendRoad(mSend.stepsOf(a->mShareId), "result:1:-1");
  EXPECT_EQ((std::vector<std::string>{"sent", "result:1:-1"}), mSend.stepsOf(z->mShareId));
  const auto received = withoutThumbs(mReceive.stepsOf(a->mShareId));
  EXPECT_EQ((std::vector<std::string>{"received", "progress", "result:1:-1"}), received);
  EXPECT_EQ(big, readFile(receivedPhoto("a.jpg")));
  EXPECT_TRUE(fs::exists(receivedPhoto("z.jpg")));
  EXPECT_FALSE(fs::exists(receivedPhoto("a.jpg.tmp")));
  EXPECT_EQ(STATUS_COMPLETED, a->getStatus());
  EXPECT_EQ(STATUS_COMPLETED, mReceive.record(a->mShareId)->getStatus());
  EXPECT_TRUE(mReceive.waitForCount("thumb:" + a->mShareId + ":1", 1));
  EXPECT_EQ(1, mSend.count("result:" + a->mShareId));
  EXPECT_EQ(1, mReceive.count("result:" + a->mShareId));
}

// Library photos and videos travel without a modification time: the received file keeps the
// time it arrived, and what the peer left out is no assertion of ours.
TEST_F(ShareChannelLoopbackTest, AnItemWithoutAModificationTimeKeepsItsArrivalTime) {
  LogCapture log;
  const auto before = fs::file_time_type::clock::now();
  ShareRecordPtr r = offerItem("plain", bytes(5000, 'p'));
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ("result:1:-1", mReceive.stepsOf(r->mShareId).back());
  // The file system keeps whole seconds at worst.
  EXPECT_GE(fs::last_write_time(receivedPhoto("plain.jpg")), before - std::chrono::seconds(2));
  EXPECT_EQ(0, log.count("modification time")) << log.matching("modification time");
}

TEST_F(ShareChannelLoopbackTest, BrokenServingIsResumedAndEndsOnceOnBothSides) {
  const std::string data = bytes(50000, 'k');
  TestWebServer::Rule rule;
  rule.cutAfter = 20000;
  ShareRecordPtr r = offerItem("cut", data, false, rule);
  ASSERT_TRUE(bothFinished(r->mShareId));
  expectSendRoad(mSend.stepsOf(r->mShareId), "result:1:-1");
  EXPECT_EQ(1, mReceive.count("result:" + r->mShareId + ":1:-1"));
  EXPECT_EQ(data, readFile(receivedPhoto("cut.jpg")));
}

TEST_F(ShareChannelLoopbackTest, MissingFileFailsOnceOnBothSidesWithTheReceiversCode) {
  TestWebServer::Rule rule;
  rule.notFound = true;
  ShareRecordPtr r = offerItem("gone", bytes(10, 'g'), false, rule);
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:5"}), mSend.stepsOf(r->mShareId));
  EXPECT_EQ((std::vector<std::string>{"received", "result:0:5"}), mReceive.stepsOf(r->mShareId));
}

TEST_F(ShareChannelLoopbackTest, CancelFromEitherSideEndsBothWithCodeEightOnce) {
  for (const bool bySender : {false, true}) {
    SCOPED_TRACE(bySender ? "sender cancels" : "receiver cancels");
    TestWebServer::Rule rule;
    rule.holdAt = 4096;
    const std::string id = bySender ? "hold-s" : "hold-r";
    ShareRecordPtr r = offerItem(id, bytes(100000, 'h'), false, rule);
    ASSERT_TRUE(mServer->waitUntilHeld());
    if (bySender) {
      mSender->cancelSendTaskByRecord(r->getUniqueId());
    } else {
      ASSERT_TRUE(mReceive.record(r->mShareId));
      mReceiver->cancelReceiveTaskByRecord(mReceive.record(r->mShareId)->getUniqueId());
    }
    ASSERT_TRUE(bothFinished(r->mShareId));
    EXPECT_EQ("result:0:8", mSend.stepsOf(r->mShareId).back());
    EXPECT_EQ("result:0:8", mReceive.stepsOf(r->mShareId).back());
    // Late answers and the released connection change nothing: once the server has served
    // the rest and told the sender's servlet, and the receiver's download has ended, each
    // side still holds one result.
    mServer->release();
    ASSERT_TRUE(mServer->waitServed());
    ASSERT_TRUE(testing_support::waitUntil([&] {
      return mReceiver->getDownloadManager()->queue().runningRawCount() == 0;
    }));
    EXPECT_EQ(1, mSend.count("result:" + r->mShareId));
    EXPECT_EQ(1, mReceive.count("result:" + r->mShareId));
    EXPECT_FALSE(fs::exists(receivedPhoto(id + ".jpg")));
    mServer->rearm();
  }
}

// A cancel and the publication of the file it would stop are decided once: a cancel that
// comes before the file is put in place wins on both sides (nothing under the final name,
// what arrived kept for a resume); one that comes after is too late, and both sides count
// the file complete, whichever side cancelled.
TEST_F(ShareChannelLoopbackTest, ACancelAndThePublicationOfItsFileAreDecidedOnceOnBothSides) {
  using Point = sdk::tasks::DownloadManager::PublishPoint;
  mReceiver->getDownloadManager()->setPublishHook(
      [this](const sdk::tasks::DownloadTaskPtr& task, Point point) {
        mGates.atPoint(task, point);
      });
  struct Case {
    const char* name;
    bool bySender;
    Point heldAt;
  };
  const Case cases[] = {
      {"the sender cancels before the file is put in place", true, Point::BeforeClaim},
      {"the sender cancels while the file is put in place", true, Point::Claimed},
      {"the receiver cancels while the file is put in place", false, Point::Claimed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::string id = "race" + std::to_string(n++);
    const std::string data = bytes(60000, 'r');
    mGates.hold(id, c.heldAt);
    // The sender hears that every byte was served only after the cancel: its record is
    // still open when the cancel is made.
    TestWebServer::Rule rule;
    rule.holdReport = true;
    ShareRecordPtr r = offerItem(id, data, false, rule);
    ASSERT_TRUE(r);
    ASSERT_TRUE(mGates.waitHeld(id));
    if (c.bySender) {
      mSender->cancelSendTaskByRecord(r->getUniqueId());
    } else {
      ASSERT_TRUE(mReceive.record(r->mShareId));
      mReceiver->cancelReceiveTaskByRecord(mReceive.record(r->mShareId)->getUniqueId());
    }
    const bool cancelWins = c.heldAt == Point::BeforeClaim;
    if (cancelWins) {
      // Both sides end while the whole file waits to be put in place.
      ASSERT_TRUE(bothFinished(r->mShareId));
      mGates.open(id);
      ASSERT_TRUE(log.waitFor("cancelled before it was put in place"));
      mServer->releaseReport(id);
    } else {
      ASSERT_TRUE(log.waitFor("cancel of " + r->mShareId + " came too late"));
      mGates.open(id);
      mServer->releaseReport(id);
      ASSERT_TRUE(bothFinished(r->mShareId));
    }
    const std::string result = cancelWins ? "result:0:8" : "result:1:-1";
    EXPECT_EQ(result, mSend.stepsOf(r->mShareId).back());
    EXPECT_EQ(result, mReceive.stepsOf(r->mShareId).back());
    EXPECT_EQ(1, mSend.count("result:" + r->mShareId));
    EXPECT_EQ(1, mReceive.count("result:" + r->mShareId));
    const fs::path final = receivedPhoto(id + ".jpg");
    if (cancelWins) {
      EXPECT_FALSE(fs::exists(final));
      EXPECT_TRUE(data == readFile(final.string() + ".tmp")) << "the partial file is kept";
    } else {
      EXPECT_TRUE(data == readFile(final)) << "the file is whole";
      EXPECT_FALSE(fs::exists(final.string() + ".tmp"));
    }
  }
}

// A file that arrived whole but could not be put in place fails at once on both sides with
// the receiver's reason (the sender, which served every byte, is told rather than counting it
// sent), and keeps every byte: offered again, it is put in place from them without a byte
// served.
TEST_F(ShareChannelLoopbackTest, AnItemThatCouldNotBePutInPlaceFailsAlikeAndLandsWhenOfferedAgain) {
  mStore->refusePublications = 1;
  const std::string data = bytes(30000, 'p');
  ShareRecordPtr r = offerItem("placed", data);
  ASSERT_TRUE(r);
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ("result:0:12", mSend.stepsOf(r->mShareId).back());
  EXPECT_EQ(1, mSend.count("result:" + r->mShareId));
  EXPECT_EQ(1, mReceive.count("result:" + r->mShareId + ":0:12"));
  EXPECT_EQ(1, mReceive.count("result:" + r->mShareId));
  const fs::path final = receivedPhoto("placed.jpg");
  EXPECT_FALSE(fs::exists(final));
  EXPECT_TRUE(data == readFile(final.string() + ".tmp")) << "every byte is kept";
  EXPECT_EQ(0, mStore->refusePublications.load());

  const int requestsBefore = mServer->requests();
  ShareRecordPtr again = offerItem("placed", data);
  ASSERT_TRUE(again);
  ASSERT_TRUE(bothFinished(again->mShareId));
  EXPECT_EQ("result:1:-1", mSend.stepsOf(again->mShareId).back());
  EXPECT_EQ(1, mReceive.count("result:" + again->mShareId + ":1:-1"));
  EXPECT_TRUE(data == readFile(final)) << "the kept file is in place";
  EXPECT_FALSE(fs::exists(final.string() + ".tmp"));
  EXPECT_EQ(1, mServer->requests() - requestsBefore) << "asked once, answered that nothing is left";
}

// A receive stopped between the last byte and the move into place (here: cancelled there)
// keeps the whole file in its temporary file: the same item offered again is put in place
// from it without a byte served, and the sender, which served nothing of that offer, learns
// from the receiver that it arrived.
TEST_F(ShareChannelLoopbackTest, AWholeFileKeptFromAnEarlierReceiveLandsAndEndsAlike) {
  using Point = sdk::tasks::DownloadManager::PublishPoint;
  mReceiver->getDownloadManager()->setPublishHook(
      [this](const sdk::tasks::DownloadTaskPtr& task, Point point) {
        mGates.atPoint(task, point);
      });
  LogCapture log;
  const std::string data = bytes(30000, 'w');
  const fs::path final = receivedPhoto("kept.jpg");
  mGates.hold("kept", Point::BeforeClaim);
  TestWebServer::Rule rule;
  rule.holdReport = true;
  ShareRecordPtr first = offerItem("kept", data, false, rule);
  ASSERT_TRUE(first);
  ASSERT_TRUE(mGates.waitHeld("kept"));
  ASSERT_TRUE(mReceive.record(first->mShareId));
  mReceiver->cancelReceiveTaskByRecord(mReceive.record(first->mShareId)->getUniqueId());
  ASSERT_TRUE(bothFinished(first->mShareId));
  mGates.open("kept");
  ASSERT_TRUE(log.waitFor("cancelled before it was put in place"));
  mServer->releaseReport("kept");
  ASSERT_TRUE(data == readFile(final.string() + ".tmp")) << "the whole file is kept";

  const int requestsBefore = mServer->requests();
  ShareRecordPtr again = offerItem("kept", data);
  ASSERT_TRUE(again);
  ASSERT_TRUE(bothFinished(again->mShareId));
  EXPECT_EQ("result:1:-1", mSend.stepsOf(again->mShareId).back());
  EXPECT_EQ(1, mSend.count("result:" + again->mShareId));
  EXPECT_EQ(1, mReceive.count("result:" + again->mShareId + ":1:-1"));
  EXPECT_TRUE(data == readFile(final)) << "the kept file is in place";
  EXPECT_FALSE(fs::exists(final.string() + ".tmp"));
  EXPECT_EQ(1, mServer->requests() - requestsBefore) << "asked once, answered that nothing is left";
}

TEST_F(ShareChannelLoopbackTest, AlbumArrivesMemberByMember) {
  // (Each member is asked for once: a member asked for ahead is the request its download
  // makes, not one more.)
  std::list<ContentItemPtr> items;
  for (const std::string id : {"m1", "m2", "m3", "m4"}) {
    mServer->setContent(id, bytes(3000, id[1]));
    items.push_back(makePhoto(id, 3000));
  }
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-1");
  map->put(KEY_NAME, L"Trip");
  auto album = std::make_shared<sdk::container::Category>(CONTENT_TYPE_PHOTO, map);
  album->setChildren(nullptr, std::make_unique<sdk::container::ContentItemList>(items));
  ShareRecordPtr r = mSender->sendCollectionAsync(album, "B");
  ASSERT_TRUE(r);
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ(1, mSend.count("result:" + r->mShareId + ":1:-1"));
  const auto steps = mReceive.stepsOf(r->mShareId);
  EXPECT_EQ("received", steps.front());
  EXPECT_EQ("result:1:-1", steps.back());
  EXPECT_EQ(4, mReceive.count("item:" + r->mShareId));
  for (const std::string id : {"m1", "m2", "m3", "m4"}) {
    EXPECT_TRUE(bytes(3000, id[1]) == readFile(receivedPhoto("Trip/" + id + ".jpg"))) << id;
    EXPECT_EQ(1, mServer->askedFor(id)) << id;
  }
}

// A member is retried after its first request broke off. The broken serving is reported
// whole by the sender's server (its bytes had left into the socket) and only after the
// retry began: both sides still count every member once and agree on the end.
TEST_F(ShareChannelLoopbackTest, AlbumWithARetriedMemberEndsAlikeOnBothSides) {
  std::list<ContentItemPtr> items;
  for (const std::string id : {"r1", "r2", "r3"}) {
    TestWebServer::Rule rule;
    if (id == "r2") rule.cutFirstReportedWhole = 1000;
    mServer->setContent(id, bytes(3000, id[1]), rule);
    items.push_back(makePhoto(id, 3000));
  }
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-retry");
  map->put(KEY_NAME, L"Retry");
  auto album = std::make_shared<sdk::container::Category>(CONTENT_TYPE_PHOTO, map);
  album->setChildren(nullptr, std::make_unique<sdk::container::ContentItemList>(items));
  ShareRecordPtr r = mSender->sendCollectionAsync(album, "B");
  ASSERT_TRUE(r);
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ("result:1:-1", mSend.stepsOf(r->mShareId).back());
  EXPECT_EQ("result:1:-1", mReceive.stepsOf(r->mShareId).back());
  EXPECT_EQ(3, mReceive.count("item:" + r->mShareId));
  for (const std::string id : {"r1", "r2", "r3"}) {
    EXPECT_TRUE(bytes(3000, id[1]) == readFile(receivedPhoto("Retry/" + id + ".jpg"))) << id;
  }
}

TEST_F(ShareChannelLoopbackTest, FolderWithAFailedSubFolderFailsOnBothSides) {
  const fs::path folder = mRoot / "Docs";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "top.txt") << "top";
  std::ofstream(folder / "sub/bad.txt") << "bad";
  // Member ids are the paths the folder walk gives them.
  auto docsMap = std::make_shared<ContentProperties>();
  docsMap->put(KEY_ID, "docs");
  docsMap->put(KEY_NAME, L"Docs");
  docsMap->put(KEY_FILE_PATH, sdk::common::StringToWString(folder.string()));
  auto container = std::make_shared<sdk::container::CFolder>(docsMap);
  auto collection = ShareCollectionFactory::create(container);
  ASSERT_TRUE(collection && collection->buildTree(container));
  for (const auto& child : collection->mTree->getChildren()) {
    if (!child->mIsCollection) mServer->setContent(child->mId, "top");
    for (const auto& grandChild : child->getChildren()) {
      TestWebServer::Rule rule;
      rule.notFound = true;
      mServer->setContent(grandChild->mId, "bad", rule);
    }
  }
  ShareRecordPtr r = mSender->sendCollectionAsync(container, "B");
  ASSERT_TRUE(r);
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ(1, mSend.count("result:" + r->mShareId + ":0:5"));
  EXPECT_EQ(1, mReceive.count("result:" + r->mShareId + ":0:5"));
  // Only the member that arrived is reported.
  EXPECT_EQ(1, mReceive.count("item:" + r->mShareId));
}

TEST_F(ShareChannelLoopbackTest, AlbumWhoseMembersAreAllPresentCompletesOnTheSender) {
  mReceiveHistory->markEverythingReceived();
  std::list<ContentItemPtr> items;
  for (int i = 0; i < 4999; ++i) items.push_back(makePhoto("p" + std::to_string(i), 10));
  auto map = std::make_shared<ContentProperties>();
  map->put(KEY_ID, "album-big");
  map->put(KEY_NAME, L"Big");
  auto album = std::make_shared<sdk::container::Category>(CONTENT_TYPE_PHOTO, map);
  album->setChildren(nullptr, std::make_unique<sdk::container::ContentItemList>(items));
  ShareRecordPtr r = mSender->sendCollectionAsync(album, "B");
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:1:-1"}), mSend.stepsOf(r->mShareId));
  EXPECT_EQ(1, mReceive.count("result:" + r->mShareId + ":1:-1"));
  EXPECT_EQ(4999, mReceive.count("item:" + r->mShareId));
  EXPECT_EQ(0, mServer->requests());

  items.push_back(makePhoto("p4999", 10));
  album->setChildren(nullptr, std::make_unique<sdk::container::ContentItemList>(items));
  ShareRecordPtr tooMany = mSender->sendCollectionAsync(album, "B");
  ASSERT_TRUE(mSend.waitForCount("result:" + tooMany->mShareId, 1));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:100"}), mSend.stepsOf(tooMany->mShareId));
  // The receiver takes the sender's offers in the order they were sent: once an offer made
  // after it has arrived, one of the refused album would have arrived too.
  ShareRecordPtr after = offerItem("after-too-many", bytes(10, 'a'));
  ASSERT_TRUE(after);
  ASSERT_TRUE(bothFinished(after->mShareId));
  EXPECT_EQ(0, mReceive.count("received:" + tooMany->mShareId));
}

TEST_F(ShareChannelLoopbackTest, RefusedPeerFailsTheOffer) {
  mReceiver->disconnect();  // nothing listens for B any more
  announceUser("A", "127.0.0.1", mServer->port());
  announceUser("B", "127.0.0.1", 1);
  ShareRecordPtr r = offerItem("x", bytes(10, 'x'));
  ASSERT_TRUE(r);
  ASSERT_TRUE(mSend.waitForCount("result:" + r->mShareId, 1));
  EXPECT_EQ((std::vector<std::string>{"sent", "result:0:1"}), mSend.stepsOf(r->mShareId));
  EXPECT_EQ(0u, mSender->sendCacheSize());
}

TEST_F(ShareChannelLoopbackTest, LostPeersFailWhatWasPending) {
  TestWebServer::Rule rule;
  rule.holdAt = 4096;
  ShareRecordPtr r = offerItem("lost", bytes(100000, 'l'), false, rule);
  ASSERT_TRUE(mServer->waitUntilHeld());
  // Each device sees the other go offline; the held download then breaks off.
  announceUser("A", "", 0, false);
  announceUser("B", "", 0, false);
  mServer->stop();
  ASSERT_TRUE(bothFinished(r->mShareId));
  EXPECT_EQ("result:0:6", mSend.stepsOf(r->mShareId).back());
  EXPECT_EQ("result:0:1", mReceive.stepsOf(r->mShareId).back());
  EXPECT_EQ(1, mSend.count("result:"));
  EXPECT_EQ(1, mReceive.count("result:"));
}
