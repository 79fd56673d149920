// The finder, sessions and streams between network namespaces whose links have only IPv6
// link-local addresses: an invitation found by discovery and accepted with its context, a
// stream pair announced once on each side carrying an object intact, and a peer killed or cut
// off ending the session and telling every queued send object once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetNs.h"
#include "NetNsTest.h"
#include "app/multipeer/ADFinder.h"
#include "app/multipeer/MultipeerTestSupport.h"
#include "fixtures/Poll.h"
#include "platform/notify/NotificationCenter.h"

using brindlow::test::ChildChannel;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using multipeer_test::MainThread;
using platform::notify::Notification;
using namespace std::chrono_literals;

namespace {

// Sends `size` bytes of a pattern, then reports how it ended.
class PatternSender : public ADSendObject {
 public:
  PatternSender(std::int32_t id, long long size, const ChildChannel& out)
      : mId(id), mLeft(size), mOut(out) {}
  std::int32_t objId() const override { return mId; }
  std::int32_t getBytesMax(std::uint8_t* buffer, std::int32_t max) override {
    const auto n = static_cast<std::int32_t>(std::min<long long>(mLeft, max));
    for (std::int32_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>(mSent++ % 251);
    mLeft -= n;
    return n;
  }
  void eof() override { mOut.send("sent " + std::to_string(mId)); }
  void error(const std::optional<std::string>&) override {
    mOut.send("send error " + std::to_string(mId));
  }
  void canceled() override {}

 private:
  const std::int32_t mId;
  long long mLeft;
  long long mSent = 0;
  const ChildChannel& mOut;
};

class PatternReceiver : public ADReceiveObject {
 public:
  PatternReceiver(std::int32_t id, const ChildChannel& out) : mId(id), mOut(out) {}
  std::int32_t objId() const override { return mId; }
  void getBytesLength(const std::uint8_t* bytes, std::int32_t length) override {
    for (std::int32_t i = 0; i < length; ++i) {
      if (bytes[i] != static_cast<std::uint8_t>(mGot++ % 251)) mIntact = false;
    }
  }
  void eof() override {
    mOut.send("received " + std::to_string(mId) + " " + std::to_string(mGot) +
              (mIntact ? " intact" : " damaged"));
  }
  void error(const std::string&) override { mOut.send("receive error " + std::to_string(mId)); }
  void canceled() override {}

 private:
  const std::int32_t mId;
  const ChildChannel& mOut;
  long long mGot = 0;
  bool mIntact = true;
};

class Owner : public ADStreamDelegate {
 public:
  explicit Owner(const ChildChannel& out) : mOut(out) {}
  std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t id, ADStream&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    auto& slot = mObjects[id];
    if (!slot) slot = std::make_shared<PatternReceiver>(id, mOut);
    return slot;
  }
  void receiveADataStream(const std::vector<std::uint8_t>& data, ADStream&) override {
    mOut.send("message " + std::string(data.begin(), data.end()));
  }

 private:
  const ChildChannel& mOut;
  std::mutex mMutex;
  std::map<std::int32_t, std::shared_ptr<PatternReceiver>> mObjects;
};

// One side: a finder with its notices written to the parent.
struct Side {
  Side(const std::string& name, const ChildChannel& out) : owner(std::make_shared<Owner>(out)) {
    registration = center.addObserver("", [this, &out](const Notification& n) {
      std::lock_guard<std::mutex> lock(mutex);
      if (auto session = n.objectAs<ADSession>()) {
        lastSession = session;
        if (n.name == ADSession::kSessionDisconnected) sessionEnded = true;
        std::string info;
        if (n.name == ADSession::kSessionConnected) {
          const auto id = session->peer()->info("id");
          if (const auto* text = std::any_cast<std::string>(&id)) info = " id=" + *text;
        }
        out.send(n.name + " " + session->displayName() + info);
      } else if (auto stream = n.objectAs<ADStream>()) {
        lastStream = stream;
        out.send(n.name);
      } else if (auto peer = n.objectAs<ADPeer>()) {
        lastPeer = peer;
        out.send(n.name + " " + peer->nearbyPeerID()->displayName());
      }
      changed.notify_all();
    });
    ADFinder::Options options;
    options.context.center = &center;
    options.context.main = main.queue();
    options.context.delegate = owner;
    finder = ADFinder::initWithName(name, std::move(options));
  }
  template <typename T>
  std::shared_ptr<T> waitFor(std::shared_ptr<T> Side::*slot, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, limit, [&] { return static_cast<bool>(this->*slot); });
    return this->*slot;
  }

  MainThread main;
  platform::notify::NotificationCenter center;
  platform::notify::Registration registration;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<ADFinder> finder;
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<ADSession> lastSession;
  bool sessionEnded = false;  // a session's end was told
  std::shared_ptr<ADStream> lastStream;
  std::shared_ptr<ADPeer> lastPeer;
};

// The bound of a wait for what the other side does: only a fault reaches it.
constexpr std::chrono::milliseconds kWait = testing_support::kPollLimit;

// The receiver in its namespace: advertises and takes what comes until the test kills it.
int receiver(const ChildChannel& out) {
  Side side("B", out);
  side.finder->startServiceAsReceiverWithInfo({{"icon", 3}, {"status", 2}});
  out.send("advertising");
  for (;;) ::pause();
}

// The sender: finds B, invites it, opens a stream pair and queues the objects; then waits for
// its stream to be torn down and its session to end (each hears of the peer on a connection of
// its own, in either order), or ends once it is killed.
int sender(const ChildChannel& out, const std::vector<std::pair<std::int32_t, long long>>& objects) {
  Side side("A", out);
  side.finder->startServiceAsSender();
  auto peer = side.waitFor(&Side::lastPeer, kWait);
  if (!peer) return 2;
  Json::Value context(Json::objectValue);
  context["id"] = "device-a";
  auto session = side.finder->connectToPeerInfo(peer, context);
  if (!testing_support::waitUntil([&] { return session->status() == 2; })) return 3;
  auto stream = session->allocStream();
  if (!side.waitFor(&Side::lastStream, kWait)) return 4;
  std::vector<std::shared_ptr<ADSendObject>> sends;
  for (const auto& [id, size] : objects) {
    sends.push_back(std::make_shared<PatternSender>(id, size, out));
    stream->sendObject(sends.back());
  }
  stream->sendData({'h', 'i'});
  out.send("queued");
  testing_support::waitUntil([&] { return stream->tornDown(); }, std::chrono::hours(1), {}, 20ms);
  // The thread ends within its slice of the teardown; the bound only ends a thread that
  // would never end (stuck in a write to a silent peer).
  const bool ended = stream->waitFinished(30s);
  out.send(std::string("torn down") + (ended ? " thread ended" : " thread running") +
           (stream->sendObjs().empty() && stream->receiveObjs().empty() ? " tables empty"
                                                                        : " tables kept"));
  {
    std::unique_lock<std::mutex> lock(side.mutex);
    side.changed.wait_for(lock, kWait, [&] { return side.sessionEnded; });
  }
  side.main.drain();  // the main thread's last calls (the objects' errors)
  return 0;
}

std::vector<std::string> linesOf(NsChild& child, const std::string& until,
                                 std::chrono::milliseconds limit) {
  std::vector<std::string> lines;
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!child.readLine(&line, 100ms)) continue;
    lines.push_back(line);
    if (line == until) break;
  }
  return lines;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += "  " + l + "\n";
  return text;
}

class NearbySessionNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (!IsSkipped()) {
      ASSERT_NO_FATAL_FAILURE(
          makeNamespaces(2, NetNs::Route::None, NetNs::Addressing::LinkLocalOnly));
    }
  }
};

}  // namespace

TEST_F(NearbySessionNetTest, AnInvitedPeerGetsItsStreamPairAndTheObjectsIntact) {
  NsChild b = mNs->start(1, [](const ChildChannel& out) { return receiver(out); });
  std::string line;
  ASSERT_TRUE(b.readLine(&line, kWait));
  ASSERT_EQ(line, "advertising");
  NsChild a = mNs->start(0, [](const ChildChannel& out) {
    return sender(out, {{1, 0}, {2, 25000}, {3, 8LL << 20}});
  });
  const auto bLines = linesOf(b, "received 3 8388608 intact", kWait);
  // The invited side says so on accepting and when the session's state becomes connected.
  EXPECT_EQ(count(bLines, "SESSION_CONNECTED A id=device-a"), 2u) << join(bLines);
  EXPECT_EQ(count(bLines, "PAIR_STREAM_CONNECTED"), 1u) << join(bLines);
  EXPECT_EQ(count(bLines, "message hi"), 1u) << join(bLines);
  EXPECT_EQ(count(bLines, "received 1 0 intact"), 1u) << join(bLines);
  EXPECT_EQ(count(bLines, "received 2 25000 intact"), 1u) << join(bLines);
  EXPECT_EQ(count(bLines, "received 3 8388608 intact"), 1u) << join(bLines);
  ::kill(b.pid(), SIGKILL);
  const auto aLines = a.wait(kWait).lines;
  EXPECT_EQ(count(aLines, "AIR_DROP_FIND_PEER B"), 1u) << join(aLines);
  EXPECT_EQ(count(aLines, "SESSION_CONNECTED B"), 1u) << join(aLines);
  EXPECT_EQ(count(aLines, "PAIR_STREAM_CONNECTED"), 1u) << join(aLines);
  EXPECT_EQ(count(aLines, "sent 3"), 1u) << join(aLines);
}

// Killing the peer (no bye) or cutting the link ends the session; the stream's queued send
// objects each hear error once, both tables empty and the thread ends within a slice.
TEST_F(NearbySessionNetTest, APeerKilledOrCutOffEndsTheSessionAndItsQueuedObjects) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "link cut" : "peer killed");
    NsChild b = mNs->start(1, [](const ChildChannel& out) { return receiver(out); });
    std::string line;
    ASSERT_TRUE(b.readLine(&line, kWait));
    NsChild a = mNs->start(0, [](const ChildChannel& out) {
      // Objects that never end: still queued when the peer goes.
      return sender(out, {{1, 1LL << 40}, {2, 1LL << 40}});
    });
    std::vector<std::string> aLines = linesOf(a, "queued", kWait);
    ASSERT_EQ(count(aLines, "queued"), 1u) << join(aLines);
    std::this_thread::sleep_for(300ms);
    const auto gone = std::chrono::steady_clock::now();
    if (cut) {
      // No close reaches the sender: only its heartbeat's silence tells.
      ASSERT_TRUE(brindlow::test::runIp({"-n", mNs->name(1), "link", "set", NetNs::kInterface,
                                         "down"}));
    } else {
      ::kill(b.pid(), SIGKILL);
    }
    // How soon is measured to the session's end as the sender tells it, not to the end of
    // its process (which drains its main thread and its sanitizer's checks after).
    const auto told = linesOf(a, "SESSION_DISCONNECTED B", kWait);
    const auto elapsed = std::chrono::steady_clock::now() - gone;
    aLines.insert(aLines.end(), told.begin(), told.end());
    const auto rest = a.wait(kWait).lines;
    aLines.insert(aLines.end(), rest.begin(), rest.end());
    EXPECT_EQ(count(aLines, "SESSION_DISCONNECTED B"), 1u) << join(aLines);
    EXPECT_EQ(count(aLines, "send error 1"), 1u) << join(aLines);
    EXPECT_EQ(count(aLines, "send error 2"), 1u) << join(aLines);
    EXPECT_EQ(count(aLines, "torn down thread ended tables empty"), 1u) << join(aLines);
    // A killed peer's close is heard before the heartbeat's silence (15 s) would tell; a
    // cut-off peer is given up after that silence, not after the system's minutes of
    // retries. Both bounds leave a loaded machine seconds to spare.
    EXPECT_LT(elapsed, cut ? 30s : 15s);
    if (cut) {
      ASSERT_TRUE(
          brindlow::test::runIp({"-n", mNs->name(1), "link", "set", NetNs::kInterface, "up"}));
    }
  }
}
