// Finder and sessions on the in-process nearby fake: discovery texts, found and lost once,
// invitations with their context as the inviter's info, stream pairs announced once on each
// side, data to the stream of its own peer, and a session's end tearing down its streams only.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/multipeer/ADFinder.h"
#include "app/multipeer/MultipeerTestSupport.h"
#include "platform/notify/NotificationCenter.h"

using multipeer_test::MainThread;
using platform::notify::Notification;
using namespace std::chrono_literals;

namespace {

// Notices as lines ("AIR_DROP_FIND_PEER B"), with what a waiting test needs.
class Notices {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
    // Notices come from several threads, so the line is stored and the waiters woken under the
    // lock that waitFor checks its condition with.
    mChanged.notify_all();
  }
  bool waitFor(const std::string& line, std::size_t times = 1,
               std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The count covers every line since the test began, not just new ones: a line that came before
    // the call satisfies it at once, and waiting for a second occurrence needs times = 2.
    const bool seen = mChanged.wait_for(lock, limit, [&] { return count(line) >= times; });
    if (!seen) {
      std::string all;
      for (const auto& l : mLines) all += "  " + l + "\n";
      // ADD_FAILURE marks the test failed but does not stop it. Callers that cannot go on without
      // the line wrap the call in ASSERT_TRUE.
      ADD_FAILURE() << "no \"" << line << "\" among:\n" << all;
    }
    return seen;
  }
  // Takes the lock itself, so it is for callers outside the class; waitFor already holds the mutex
  // and has to use count instead.
  std::size_t countLocked(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    return count(line);
  }

 private:
  // The caller must hold mMutex, because add may grow the vector from another thread meanwhile.
  std::size_t count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(mLines.begin(), mLines.end(), line));
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};

// Makes the stored type visible as well as the value: the string "4" gives "4", a long long 4
// gives "#4", an empty any gives "-" and another type, even a plain int, gives "?".
std::string text(const std::any& value) {
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* n = std::any_cast<long long>(&value)) return "#" + std::to_string(*n);
  return value.has_value() ? "?" : "-";
}

// Gathers the pieces of one object and reports them as a single line at eof, so a test that sees
// "B received hello B" knows the whole object arrived, however it was split.
class Recorder : public ADReceiveObject {
 public:
  Recorder(std::int32_t id, Notices& notices, std::string side)
      : mId(id), mNotices(notices), mSide(std::move(side)) {}
  std::int32_t objId() const override { return mId; }
  void getBytesLength(const std::uint8_t* bytes, std::int32_t length) override {
    mGot.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  void eof() override { mNotices.add(mSide + " received " + mGot); }
  void error(const std::string&) override { mNotices.add(mSide + " receive error"); }
  void canceled() override {}

 private:
  const std::int32_t mId;
  Notices& mNotices;
  const std::string mSide;
  std::string mGot;
};

class Bytes : public ADSendObject {
 public:
  Bytes(std::int32_t id, std::string data) : mId(id), mData(std::move(data)) {}
  std::int32_t objId() const override { return mId; }
  // Hands out the data from mAt onwards and returns 0 once it is used up. With "hello B" (7 bytes)
  // and a max of 4, the calls return 4, 3, then 0. max must not be negative, since the comparison
  // is made in size_t, where it would become huge.
  std::int32_t getBytesMax(std::uint8_t* buffer, std::int32_t max) override {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(mData.size() - mAt, max));
    std::copy_n(mData.data() + mAt, n, buffer);
    mAt += static_cast<std::size_t>(n);
    return n;
  }
  void eof() override {}
  void error(const std::optional<std::string>&) override {}
  void canceled() override {}

 private:
  const std::int32_t mId;
  const std::string mData;
  std::size_t mAt = 0;
};

// The owner of one side's streams: gives a recorder for every object id and notes messages.
class Owner : public ADStreamDelegate {
 public:
  Owner(Notices& notices, std::string side) : mNotices(notices), mSide(std::move(side)) {}
  std::shared_ptr<ADReceiveObject> needReceiveObjectStream(std::int32_t id, ADStream&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // One recorder is kept per id, so asking again for the same id continues with the bytes
    // already gathered. The lock is there because streams may ask from different threads.
    auto& slot = mObjects[id];
    if (!slot) slot = std::make_shared<Recorder>(id, mNotices, mSide);
    return slot;
  }
  void receiveADataStream(const std::vector<std::uint8_t>& data, ADStream&) override {
    mNotices.add(mSide + " message " + std::string(data.begin(), data.end()));
  }

 private:
  Notices& mNotices;
  const std::string mSide;
  std::mutex mMutex;
  std::map<std::int32_t, std::shared_ptr<Recorder>> mObjects;
};

class ADFinderTest : public ::testing::Test {
 protected:
  // Finders made here share one fake network, one center and one main queue, so notices from both
  // sides end up in the same list. The peer's name in the line tells the sides apart: "with A"
  // comes from B's session.
  std::shared_ptr<ADFinder> makeFinder(const std::string& name,
                                       const std::shared_ptr<Owner>& owner) {
    ADFinder::Options options;
    options.transport = network->makeTransport();
    // The context holds a plain pointer to the fixture's center, so the finders, which the tests
    // keep as locals, go before it does.
    options.context.center = &center;
    options.context.main = main.queue();
    options.context.delegate = owner;
    return ADFinder::initWithName(name, std::move(options));
  }

  void SetUp() override {
    // Turns each notification into a line of its name and whom it is about, and keeps the latest
    // session and stream under that peer's name for the tests to pick up.
    registration = center.addObserver("", [this](const Notification& n) {
      std::string about;
      if (auto peer = n.objectAs<ADPeer>()) about = peer->nearbyPeerID()->displayName();
      if (auto session = n.objectAs<ADSession>()) {
        about = "with " + session->displayName();
        // The lock on the maps ends with this block, before notices.add takes its own, so the two
        // mutexes are never held together here.
        std::lock_guard<std::mutex> lock(mutex);
        sessions[session->displayName()] = session;
      }
      if (auto stream = n.objectAs<ADStream>()) {
        about = "of " + (stream->session() ? stream->session()->peer()->displayName() : "?");
        std::lock_guard<std::mutex> lock(mutex);
        streams[about] = stream;
      }
      // The line goes out last: a test woken by it can look up the session or stream at once,
      // because the maps are already filled.
      notices.add(n.name + " " + about);
    });
  }

  std::shared_ptr<ADSession> sessionWith(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    // Indexing inserts and returns a null pointer for an unknown name, so wait for that peer's
    // SESSION_CONNECTED line before calling this.
    return sessions[name];
  }

  MainThread main;
  Notices notices;
  platform::notify::NotificationCenter center;
  // Declared after the center and so destroyed before it. The maps below go earlier still, which
  // releases their sessions and streams while the center and main thread they refer to exist.
  platform::notify::Registration registration;
  std::shared_ptr<platform::multipeer::FakeNearbyNetwork> network =
      platform::multipeer::FakeNearbyNetwork::create();
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ADSession>> sessions;
  std::map<std::string, std::shared_ptr<ADStream>> streams;
};

}  // namespace

TEST_F(ADFinderTest, AReceiverIsFoundOnceWithItsInfoAsTextsAndLostWhenItStops) {
  auto ownerA = std::make_shared<Owner>(notices, "A");
  auto ownerB = std::make_shared<Owner>(notices, "B");
  auto sender = makeFinder("A", ownerA);
  auto receiver = makeFinder("B", ownerB);
  sender->startServiceAsSender();
  receiver->startServiceAsReceiverWithInfo(
      {{"icon", 3}, {"status", 2}, {"id", std::string("device-7")}, {"odd", std::vector<int>{}}});
  receiver->startServiceAsReceiverWithInfo({});  // already advertising: nothing changes
  ASSERT_TRUE(notices.waitFor("AIR_DROP_FIND_PEER B"));
  auto peers = sender->nearbyPeers();
  ASSERT_EQ(peers.size(), 1u);
  // Discovery info travels as text: the int 3 comes back as the string "3", which text() shows
  // without the "#" of a number. The vector has no text form, so "odd" is missing and reads "-".
  EXPECT_EQ(text(peers[0]->info("icon")), "3");
  EXPECT_EQ(text(peers[0]->info("status")), "2");
  EXPECT_EQ(text(peers[0]->info("id")), "device-7");
  EXPECT_EQ(text(peers[0]->info("odd")), "-");

  receiver->stopService();
  ASSERT_TRUE(notices.waitFor("AIR_DROP_LOST_PEER B"));
  EXPECT_TRUE(sender->nearbyPeers().empty());
  // Checked after the loss, when the second start has had its chance to cause a repeat; one line
  // of each kind shows that it did not.
  EXPECT_EQ(notices.countLocked("AIR_DROP_FIND_PEER B"), 1u);
  EXPECT_EQ(notices.countLocked("AIR_DROP_LOST_PEER B"), 1u);
}

TEST_F(ADFinderTest, AnInvitationPairsStreamsThatCarryObjectsAndMessages) {
  auto ownerA = std::make_shared<Owner>(notices, "A");
  auto ownerB = std::make_shared<Owner>(notices, "B");
  auto sender = makeFinder("A", ownerA);
  auto receiver = makeFinder("B", ownerB);
  receiver->startServiceAsReceiverWithInfo({{"status", 2}});
  sender->startServiceAsSender();
  ASSERT_TRUE(notices.waitFor("AIR_DROP_FIND_PEER B"));
  Json::Value context(Json::objectValue);
  context["id"] = "device-a";
  context["icon"] = 4;
  auto session = sender->connectToPeerInfo(sender->nearbyPeers().at(0), context);
  ASSERT_TRUE(session);
  // Connecting, or already connected: the fake's loopback answer may win the race.
  EXPECT_TRUE(session->status() == 1 || session->status() == 2) << session->status();
  // The invited side: connected, with the context as the inviter's info.
  ASSERT_TRUE(notices.waitFor("SESSION_CONNECTED with A"));
  // Sessions are filed under the peer at the other end, so "A" finds the one on B's side.
  auto invited = sessionWith("A");
  EXPECT_EQ(text(invited->peer()->info("id")), "device-a");
  // Unlike discovery info, the invitation context keeps its numbers: 4 comes back as a long long,
  // hence "#4" and not "4".
  EXPECT_EQ(text(invited->peer()->info("icon")), "#4");
  // The inviting side.
  ASSERT_TRUE(notices.waitFor("SESSION_CONNECTED with B"));
  EXPECT_EQ(session->status(), 2);

  auto stream = session->allocStream();
  ASSERT_TRUE(notices.waitFor("PAIR_STREAM_CONNECTED of A"));  // on B, the inviter's stream
  ASSERT_TRUE(notices.waitFor("PAIR_STREAM_CONNECTED of B"));  // on A, B's stream back
  // The bytes are drawn from Bytes on A's side and end in the Recorder that B's owner supplies for
  // id 1. The line appears only at eof, so this also checks that the end of the object is passed
  // on.
  stream->sendObject(std::make_shared<Bytes>(1, "hello B"));
  EXPECT_TRUE(notices.waitFor("B received hello B"));
  stream->sendData({'h', 'i'});
  EXPECT_TRUE(notices.waitFor("B message hi"));
  std::shared_ptr<ADStream> back;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The stream "of A" belongs to the session whose peer is A, so it is B's end of the pair;
    // sending on it tests the way back.
    back = streams["of A"];
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name(), stream->name());
  back->sendObject(std::make_shared<Bytes>(2, "hello A"));
  EXPECT_TRUE(notices.waitFor("A received hello A"));
  // The pairs are announced from the main thread.
  ASSERT_TRUE(main.drain());
  EXPECT_EQ(notices.countLocked("PAIR_STREAM_CONNECTED of A"), 1u);
  EXPECT_EQ(notices.countLocked("PAIR_STREAM_CONNECTED of B"), 1u);

  // Ending the session tears down its streams on both sides.
  session->disconnect();
  ASSERT_TRUE(notices.waitFor("SESSION_DISCONNECTED with A"));
  // Both ends are waited for, since the disconnect is called on A's session only and B's stream
  // has to finish as a consequence.
  EXPECT_TRUE(back->waitFinished(1s));
  EXPECT_TRUE(stream->waitFinished(1s));
  EXPECT_EQ(notices.countLocked("SESSION_DISCONNECTED with B"), 1u);
}

// Messages go to the stream of their own peer: two senders, one receiver.
TEST_F(ADFinderTest, SessionDataReachesTheStreamOfItsOwnPeerOnly) {
  auto ownerB = std::make_shared<Owner>(notices, "B");
  auto receiver = makeFinder("B", ownerB);
  receiver->startServiceAsReceiverWithInfo({});
  std::vector<std::shared_ptr<ADFinder>> senders;
  std::vector<std::shared_ptr<ADSession>> sessionsOut;
  std::vector<std::shared_ptr<ADStream>> streamsOut;
  std::vector<std::shared_ptr<Owner>> owners;  // the finders hold their owners weakly
  for (const std::string name : {"A1", "A2"}) {
    owners.push_back(std::make_shared<Owner>(notices, name));
    senders.push_back(makeFinder(name, owners.back()));
    senders.back()->startServiceAsSender();
  }
  for (auto& finder : senders) {
    // Both senders report B with the same line, so the wait is for two of them. Waiting for one
    // could let a finder that has not yet found B reach at(0) on an empty list.
    ASSERT_TRUE(notices.waitFor("AIR_DROP_FIND_PEER B", senders.size()));
    sessionsOut.push_back(finder->connectToPeerInfo(finder->nearbyPeers().at(0), {}));
  }
  ASSERT_TRUE(notices.waitFor("SESSION_CONNECTED with B", 2));
  for (auto& s : sessionsOut) streamsOut.push_back(s->allocStream());
  ASSERT_TRUE(notices.waitFor("PAIR_STREAM_CONNECTED of A1"));
  ASSERT_TRUE(notices.waitFor("PAIR_STREAM_CONNECTED of A2"));
  std::shared_ptr<ADStream> fromA1, fromA2;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The streams are taken from B's side, where the peer names differ. On the senders' side both
    // would be "of B", and the second would replace the first in the map.
    fromA1 = streams["of A1"];
    fromA2 = streams["of A2"];
  }
  // What B sends on the stream of A2 reaches A2's owner only.
  fromA2->sendData({'x'});
  EXPECT_TRUE(notices.waitFor("A2 message x"));
  // What B sends to A1 afterwards arrives after anything B had sent it before.
  fromA1->sendData({'y'});
  EXPECT_TRUE(notices.waitFor("A1 message y"));
  EXPECT_EQ(notices.countLocked("A1 message x"), 0u);
  // One session ending leaves the other's stream running.
  sessionsOut[0]->disconnect();
  EXPECT_TRUE(fromA1->waitFinished(2s));
  // Sent only after A1's stream has finished, so its arrival shows that the other session outlived
  // the teardown.
  fromA2->sendObject(std::make_shared<Bytes>(9, "still"));
  EXPECT_TRUE(notices.waitFor("A2 received still"));
}

TEST(ADFinderContext, TheInvitationContextBecomesThePeersInfo) {
  // Each case pairs a context with the number of info entries expected from it. The object with
  // three keys gives 3; text that is not JSON, or JSON that is not an object, gives an empty map.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"id":"a","icon":1,"status":1})", 3},
      {"not json", 0},
      {"[1,2]", 0},
      {"", 0},
      // Nesting past the reader's limit is no context, not an exception.
      {R"({"id":"a","icon":)" + std::string(1100, '[') + std::string(1100, ']') + "}", 0},
  };
  for (const auto& [context, size] : cases) {
    EXPECT_EQ(infoFromContext({context.begin(), context.end()}).size(), size) << context;
  }
}

// The peer's stream may arrive before the session says it is connected: the pair is still
// made and announced, once, and the later connected state neither announces it again nor
// makes a second stream.
TEST_F(ADFinderTest, AStreamArrivingBeforeTheConnectedStateIsPairedOnce) {
  // No finder or network takes part here: the test builds the peer itself and calls the session's
  // callbacks directly, which fixes the order that is otherwise left to a race.
  auto peer = std::make_shared<ADPeer>(
      platform::multipeer::internNearbyPeer("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "E"),
      std::map<std::string, std::any>{});
  ADSession::Context context;
  context.center = &center;
  context.main = main.queue();
  auto session = ADSession::create(peer, nullptr, context);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  auto input = std::make_shared<platform::multipeer::NearbyByteStream>(fds[0]);
  // Holds the far end of the socket pair open for the whole test, so the session's input does not
  // meet an end of file before the disconnect.
  platform::multipeer::NearbyByteStream peerEnd(fds[1]);
  session->sessionDidReceiveStreamWithName("pair-x", input);
  EXPECT_EQ(session->streams().size(), 1u);
  // The stream is already paired at this point, so this call should change the status to 2 and
  // announce the session, while the counts below stay at one stream and one pair notice.
  session->sessionPeerDidChangeState(platform::multipeer::NearbySession::State::Connected);
  EXPECT_EQ(session->status(), 2);
  // A second input under the same name is refused.
  int more[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, more), 0);
  ::close(more[1]);
  session->sessionDidReceiveStreamWithName(
      "pair-x", std::make_shared<platform::multipeer::NearbyByteStream>(more[0]));
  EXPECT_EQ(session->streams().size(), 1u);
  // Counted without waiting, so the notices must be out by the time the callbacks have returned.
  EXPECT_EQ(notices.countLocked("PAIR_STREAM_CONNECTED of ?"), 1u);
  EXPECT_EQ(notices.countLocked("SESSION_CONNECTED with E"), 1u);
  session->disconnect();
  EXPECT_EQ(notices.countLocked("SESSION_DISCONNECTED with E"), 1u);
  // The stream is still listed under its name after the disconnect; at() would throw if the entry
  // had been removed.
  EXPECT_TRUE(session->streams().at("pair-x")->waitFinished(1s));
}
