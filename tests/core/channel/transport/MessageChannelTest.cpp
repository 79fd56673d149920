// Two message channels (or a channel and a bare TCP end) on loopback, each on a port
// of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../UserRegistryFixture.h"
#include "RawPeer.h"
#include "core/channel/transport/MessageChannel.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"

using namespace sdk::channel;
using brindlow::test::RawPeer;
using brindlow::test::RawServer;
using testing_support::LogCapture;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// The bound of a wait for what a peer or channel does: only a fault reaches it.
constexpr auto kWait = testing_support::kPollLimit;

// Collects messages that the channel delivers from other threads while the test waits; the mutex
// guards the list, and each arrival wakes a waiter.
class MessageRecorder : public IMessageListener {
 public:
  void onMessage(MessagePtr message) override {
    std::lock_guard lock(mMutex);
    mMessages.push_back(message);
    mChanged.notify_all();
  }
  // Waits for the n-th message (counting from 1).
  MessagePtr waitFor(std::size_t n) {
    std::unique_lock lock(mMutex);
    // The predicate is tested before sleeping, so a message that came before the call counts at
    // once. On timeout the size is checked again below and null is returned. n must be at least 1,
    // as n - 1 is the index.
    mChanged.wait_for(lock, kWait, [&] { return mMessages.size() >= n; });
    return mMessages.size() >= n ? mMessages[n - 1] : nullptr;
  }
  std::size_t count() {
    std::lock_guard lock(mMutex);
    return mMessages.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<MessagePtr> mMessages;
};

std::string body(Message& message) {
  sdk::common::JsonPtr out;
  message.write(out);
  return jsonToString(out);
}

class MessageChannelTest : public brindlow::test::UserRegistryTest {
 protected:
  void SetUp() override {
    UserRegistryTest::SetUp();
    LocalUserManager::onIpEvent("127.0.0.1", true, false);
    LocalUserManager::setOnline(true);
  }
  void TearDown() override {
    // Channels are stopped while the registry fixture is still set up, because ending a pipe can
    // raise events there. This also reaches channels that a test has stopped already, so a second
    // stop must do no harm.
    for (auto& channel : mChannels) channel->stop();
    mChannels.clear();
    UserRegistryTest::TearDown();
  }

  // Short bounds keep failing connects quick: 2 attempts of 2 connects give 4 tries, each limited
  // to 300 ms, with pauses of 10 ms. Discovery puts nothing on the network: its receiver is off
  // and its send function just reports success.
  static MessageChannel::Options options(int connectPort) {
    MessageChannel::Options o;
    o.connectPort = connectPort;
    o.connectAttempts = 2;
    o.connectsPerAttempt = 2;
    o.connectRetryPauseMs = 10;
    o.connectTimeoutMs = 300;
    o.acceptor.takeWaitMs = 50;
    o.discovery.useReceiver = false;
    o.discovery.send = [](const std::string&, int, const std::string&) { return true; };
    return o;
  }

  // Port 0 lets the system pick a free port, which listeningPort then tells. To link two channels,
  // start the receiving one first and pass its port as connectPort to the other; the default
  // serves channels that only accept.
  std::shared_ptr<MessageChannel> startChannel(int connectPort = MessageChannel::kPort) {
    auto channel = std::make_shared<MessageChannel>(SocketEndpoint{"", 0}, options(connectPort));
    EXPECT_TRUE(channel->start());
    mChannels.push_back(channel);
    return channel;
  }

  // A peer known to the registry at a loopback address of its own.
  void knowPeer(const std::string& id, const std::string& ip) {
    UserManager::onBroadcastDiscovery(presence(id, true, 0, ip));
    mListener.take();
  }

  // A raw peer that connects to the channel and says it is `id`; returns once the channel's
  // listener has heard it connect.
  RawPeer connectedPeer(MessageChannel& channel, const std::string& id) {
    RawPeer peer = RawPeer::connectTo(channel.listeningPort());
    EXPECT_TRUE(peer.sendBody(body(*presence(id, true))));
    // takeNames empties the list on every poll, so events heard before or along with the connect
    // are gone once this returns.
    EXPECT_TRUE(waitUntil([&] {
      for (const auto& name : mListener.takeNames()) {
        if (name == "connect:" + id) return true;
      }
      return false;
    }));
    return peer;
  }

  std::vector<std::shared_ptr<MessageChannel>> mChannels;
};

TEST_F(MessageChannelTest, MessagesReachTheOtherChannelsListener) {
  auto b = startChannel();
  auto a = startChannel(b->listeningPort());
  MessageRecorder received;
  b->setMessageListener(&received);
  knowPeer("peer-b", "127.0.0.2");

  auto cancel = std::make_shared<CancelSharedItemMessage>();
  cancel->mRecordId = "rec-1";
  cancel->mTo = "peer-b";
  auto error = std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, "rec-2",
                                                         ERROR_CODE_GENERAL_ERROR);
  error->mTo = "peer-b";
  auto exist = std::make_shared<ContentItemExistMessage>(sdk::content::CONTENT_TYPE_PHOTO, "i-3",
                                                         "rec-3");
  // A blank addressee goes to the first online user with an address.
  const std::vector<MessagePtr> sent{cancel, error, exist};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i]->mMsgId = "m-" + std::to_string(i);
    ASSERT_TRUE(a->sendMessage(sent[i])) << i;
  }
  // The messages went over one pipe, so they must arrive in the order sent. The test never sets
  // mFrom; it is filled in on the way as local.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    MessagePtr got = received.waitFor(i + 1);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(sent[i]->mMsgType, got->mMsgType);
    EXPECT_EQ("local", got->mFrom);
    EXPECT_EQ(body(*sent[i]), body(*got)) << i;
  }
  // The later sends reuse the pipe that the first one opened; pipes are looked up by remote
  // address.
  EXPECT_EQ(1u, a->pipeCount());
  EXPECT_TRUE(a->findPipe("127.0.0.2"));

  LogCapture log;
  auto unknown = std::make_shared<CancelSharedItemMessage>();
  unknown->mTo = "nobody";
  EXPECT_FALSE(a->sendMessage(unknown));
  EXPECT_EQ(1, log.count("Failed send message: "));
}

TEST_F(MessageChannelTest, ConcurrentFirstSendsToOnePeerShareOneConnection) {
  auto b = startChannel();
  auto a = startChannel(b->listeningPort());
  MessageRecorder received;
  b->setMessageListener(&received);
  knowPeer("peer-b", "127.0.0.2");

  constexpr int kSenders = 8;
  std::vector<std::thread> senders;
  std::atomic<int> accepted{0};
  for (int i = 0; i < kSenders; ++i) {
    // i is captured by value, as the loop changes it while the threads run; the variables captured
    // by reference outlive the threads because of the joins below.
    senders.emplace_back([&, i] {
      auto cancel = std::make_shared<CancelSharedItemMessage>();
      cancel->mRecordId = "rec-" + std::to_string(i);
      cancel->mTo = "peer-b";
      if (a->sendMessage(cancel)) ++accepted;
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(kSenders, accepted.load());
  // Every message arrives: none was queued on a pipe that a second connect replaced.
  EXPECT_TRUE(received.waitFor(kSenders));
  EXPECT_EQ(1u, a->pipeCount());
}

TEST_F(MessageChannelTest, BodiesAreTypedOrDroppedWithoutEndingTheLoop) {
  auto b = startChannel();
  MessageRecorder received;
  b->setMessageListener(&received);
  LogCapture log;
  RawPeer peer = RawPeer::connectTo(b->listeningPort());
  ASSERT_TRUE(peer.valid());

  // A body without msg_type: packet_type message with the subject XnoTIFY is taken as
  // content_items. Its message member is a string that holds JSON text, not an array.
  ASSERT_TRUE(peer.sendBody(R"({"packet_type":"message","subject":"XnoTIFY","message":"[]"})"));
  MessagePtr legacy = received.waitFor(1);
  ASSERT_TRUE(legacy);
  EXPECT_EQ("content_items", legacy->mMsgType);

  for (const char* bad : {R"({"msg_type":"control_message"})", "{not json",
                          R"({"packet_type":"message","subject":"other"})", "[1,2]",
                          R"({"msg_type":"user_presence","from":7,"presence":"yes"})"}) {
    ASSERT_TRUE(peer.sendBody(bad));
  }
  // Serves as a marker. Bodies on one connection are handled in order, so once this one arrives
  // the five bad ones have been dealt with, and the count of 2 and the log can be checked without
  // a pause.
  CancelSharedItemMessage after;
  after.mRecordId = "still-alive";
  ASSERT_TRUE(peer.sendBody(body(after)));
  MessagePtr next = received.waitFor(2);
  ASSERT_TRUE(next);
  EXPECT_EQ("cancel_shared_item", next->mMsgType);
  EXPECT_EQ(2u, received.count());
  EXPECT_EQ(1, log.count("Failed to createMessage, msgType=control_message"));
  EXPECT_EQ(1u, b->pipeCount());
}

TEST_F(MessageChannelTest, PresenceTakesThePipeAddressAndKicksNeedThePipesPeer) {
  auto b = startChannel();
  MessageRecorder received;
  b->setMessageListener(&received);
  RawPeer peer = RawPeer::connectTo(b->listeningPort());
  auto announced = presence("dev-c", true, 0, "10.9.9.9");
  ASSERT_TRUE(peer.sendBody(body(*announced)));
  ASSERT_TRUE(waitUntil([&] { return UserManager::findUserById("dev-c").has_value(); }));
  EXPECT_EQ("127.0.0.1", UserManager::findUserById("dev-c")->ip);
  // Listeners hear of the user after the registry has it.
  ASSERT_TRUE(waitUntil([&] { return mListener.count() > 0; }));
  EXPECT_EQ(std::vector<std::string>{"connect:dev-c"}, mListener.takeNames());

  // Kicks that another device or another user would be behind are ignored.
  ASSERT_TRUE(peer.sendBody(body(*kick("dev-x", "local"))));
  // This one names the pipe's own peer as sender but is aimed at dev-y; the one before it is aimed
  // at this device but names a sender that is not the peer.
  ASSERT_TRUE(peer.sendBody(body(*kick("dev-c", "dev-y"))));
  // The kick of this device by the pipe's own peer is honoured and ends the pipe.
  ASSERT_TRUE(peer.sendBody(body(*kick("dev-c", "local"))));
  EXPECT_TRUE(peer.ended(kWait));
  ASSERT_TRUE(waitUntil([&] { return b->pipeCount() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return mListener.count() > 0; }));
  const auto events = mListener.takeNames();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("kickoff:dev-c", events.front());
  EXPECT_EQ(0u, received.count());  // presences and kicks never reach the listener
}

TEST_F(MessageChannelTest, AStrayConnectionClosingEndsNobodysConnection) {
  auto b = startChannel();
  RawPeer peer = connectedPeer(*b, "dev-c");
  LogCapture log;
  // A connection from an address no user has, that never says who it is, comes and goes.
  {
    RawPeer stray = RawPeer::connectTo(b->listeningPort(), "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(stray.valid());
    ASSERT_TRUE(waitUntil([&] { return b->pipeCount() == 2; }));
  }
  // Its end has been told (or found nobody's) once the channel has weighed it: the pipe
  // leaves the count first.
  ASSERT_TRUE(waitUntil([&] {
    // Either outcome ends the wait, so a wrongly raised event fails the next check at once and not
    // after the full limit.
    return log.contains("pipe of 127.0.0.2 ended: nobody's connection") || mListener.count() > 0;
  }));
  EXPECT_TRUE(mListener.takeNames().empty());
  // The peer's own connection ending is its disconnect.
  peer = RawPeer();
  ASSERT_TRUE(waitUntil([&] { return b->pipeCount() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return mListener.count() > 0; }));
  EXPECT_EQ(std::vector<std::string>{"disconnect:dev-c"}, mListener.takeNames());
}

TEST_F(MessageChannelTest, KickUserAnswersThePeer) {
  auto b = startChannel();
  // Accepting sends the peer this device's presence; refusing sends user_kicked and raises a
  // disconnect. That disconnect is read without waiting, so it has to be raised by the time the
  // peer has the answer.
  for (bool accept : {true, false}) {
    mListener.take();  // accepting raises connect too: only the new presence counts
    RawPeer peer = connectedPeer(*b, "dev-c");
    b->kickUser("dev-c", accept);
    auto answer = peer.readBody(kWait);
    ASSERT_TRUE(answer) << accept;
    auto json = std::make_shared<Json::Value>();
    ASSERT_TRUE(parseJson(*answer, json));
    EXPECT_EQ("dev-c", (*json)["to"].asString());
    if (accept) {
      EXPECT_EQ("user_presence", (*json)["msg_type"].asString());
      EXPECT_FALSE((*json)["force_response"].asBool());
      EXPECT_EQ("127.0.0.1", (*json)["ip"].asString());
    } else {
      EXPECT_EQ("user_kicked", (*json)["msg_type"].asString());
      EXPECT_EQ("dev-c", (*json)["user"].asString());
      EXPECT_EQ(std::vector<std::string>{"disconnect:dev-c"}, mListener.takeNames());
    }
  }
}

TEST_F(MessageChannelTest, SecondConnectionFromAnAddressReplacesTheFirst) {
  auto b = startChannel();
  RawPeer first = RawPeer::connectTo(b->listeningPort());
  ASSERT_TRUE(waitUntil([&] { return b->pipeCount() == 1; }));
  RawPeer second = RawPeer::connectTo(b->listeningPort());
  EXPECT_TRUE(first.ended(kWait));
  ASSERT_TRUE(waitUntil([&] {
    auto pipe = b->findPipe("127.0.0.1");
    // Both connections come from the same address, so only the remote port shows which of them the
    // pipe belongs to now.
    return pipe && pipe->getRemotePort() == second.localPort();
  }));
  EXPECT_EQ(1u, b->pipeCount());
  EXPECT_FALSE(second.ended(100ms));
}

TEST_F(MessageChannelTest, StopLetsQueuedMessagesAndTheOfflinePresenceLeave) {
  RawServer server;
  auto a = startChannel(server.port());
  knowPeer("srv", "127.0.0.2");
  std::vector<std::string> ids;
  // All 50 are sent before the server accepts: the system completes the handshake by itself, and
  // sendMessage succeeds once a message is queued.
  for (int i = 0; i < 50; ++i) {
    auto cancel = std::make_shared<CancelSharedItemMessage>();
    cancel->mRecordId = "r" + std::to_string(i);
    cancel->mTo = "srv";
    ASSERT_TRUE(a->sendMessage(cancel));
  }
  RawPeer peer = server.accept(kWait);
  ASSERT_TRUE(peer.valid());
  auto first = peer.read(kWait);
  ASSERT_TRUE(first);
  EXPECT_EQ(0, first->type);  // every outgoing pipe starts with a heartbeat

  // Going offline first makes the presence that stop sends say false. stop must let the queued
  // messages out, and that presence after them, before it closes the pipe.
  LocalUserManager::setOnline(false);
  a->stop();
  EXPECT_FALSE(a->isServerRunning());
  EXPECT_EQ(0u, a->pipeCount());
  int cancels = 0;
  std::string last;
  // What was sent stays readable after the channel has closed its end; the loop ends when no
  // further body comes.
  while (auto text = peer.readBody(kWait)) {
    last = *text;
    cancels += text->find("cancel_shared_item") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(50, cancels);
  auto json = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(last, json));
  EXPECT_EQ("user_presence", (*json)["msg_type"].asString());
  EXPECT_FALSE((*json)["presence"].asBool());
  EXPECT_TRUE(peer.ended(kWait));
  EXPECT_EQ(std::vector<std::string>{"disconnect:srv"}, mListener.takeNames());
}

TEST_F(MessageChannelTest, ConnectingWhereNothingListensGivesUp) {
  int closedPort = 0;
  {
    // Takes a port from the system and gives it back at the end of the block, so that nothing
    // listens there when the channel connects.
    RawServer gone;
    closedPort = gone.port();
  }
  auto a = startChannel(closedPort);
  knowPeer("gone", "127.0.0.2");
  LogCapture log;
  auto cancel = std::make_shared<CancelSharedItemMessage>();
  cancel->mTo = "gone";
  EXPECT_FALSE(a->sendMessage(cancel));
  // Two attempts of two connects each.
  EXPECT_EQ(4, log.count("connect remote socket failed"));
  EXPECT_EQ(1, log.count("create pipe failed, return false"));
}

TEST_F(MessageChannelTest, ConnectThatHangsTimesOut) {
  // A listener with a full backlog that never accepts: further handshakes go unanswered.
  RawServer server(0);
  std::vector<RawPeer> fillers;
  // The sockets are non-blocking, so connect returns at once even when its handshake gets no
  // answer. fillers holds them open, which keeps the backlog full for the rest of the test.
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(server.port()));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    fillers.emplace_back(fd);
  }
  std::this_thread::sleep_for(20ms);
  knowPeer("slow", "127.0.0.2");
  auto cancel = std::make_shared<CancelSharedItemMessage>();
  cancel->mTo = "slow";
  auto options = MessageChannelTest::options(server.port());
  options.connectAttempts = 1;
  options.connectsPerAttempt = 1;
  options.connectTimeoutMs = 100;
  // Built directly and not through startChannel, since it needs its own options; hence the
  // explicit stop below, before a possible skip leaves the test.
  auto quick = std::make_shared<MessageChannel>(SocketEndpoint{"", 0}, options);
  ASSERT_TRUE(quick->start());
  LogCapture log;
  const auto before = std::chrono::steady_clock::now();
  const bool sent = quick->sendMessage(cancel);
  const auto took = std::chrono::steady_clock::now() - before;
  quick->stop();
  if (sent) GTEST_SKIP() << "the system accepted the handshake despite the full backlog";
  // Given up on by its own bound, not by the default one (fifty times longer) nor by the
  // system's: however slow the machine, that far apart.
  EXPECT_LT(took, std::chrono::milliseconds(MessageChannel::Options{}.connectTimeoutMs));
  EXPECT_EQ(1, log.count("connect remote socket failed: 110"));  // ETIMEDOUT
}

TEST_F(MessageChannelTest, ListenerExceptionsAreCaughtPerListener) {
  class Throwing : public IMessageListener {
   public:
    void onMessage(MessagePtr) override { throw std::runtime_error("listener failed"); }
  };
  auto b = startChannel();
  Throwing first;
  MessageRecorder second;
  // The first listener throws on both messages. The second must still get each of them, which
  // shows that the exception stops neither the other listener nor the reading of the next message.
  b->setMessageListener(&first);
  b->setSecondMessageListener(&second);
  RawPeer peer = RawPeer::connectTo(b->listeningPort());
  CancelSharedItemMessage one;
  ASSERT_TRUE(peer.sendBody(body(one)));
  ASSERT_TRUE(peer.sendBody(body(one)));
  EXPECT_TRUE(second.waitFor(2));
  // The channel lives until TearDown, longer than these two local listeners, so they are taken out
  // first.
  b->clearMessageListener();
  b->clearSecondMessageListener();
}

TEST_F(MessageChannelTest, StartFailsOnAnOccupiedPortAndIsNotRepeated) {
  RawServer holder;
  auto options = MessageChannelTest::options(MessageChannel::kPort);
  options.acceptor.bindRetryPauseMs = 1;
  // The holder occupies the port, so start has to fail, and stop must cope with a channel that
  // never ran.
  auto channel = std::make_shared<MessageChannel>(SocketEndpoint{"", holder.port()}, options);
  EXPECT_FALSE(channel->start());
  EXPECT_FALSE(channel->isServerRunning());
  channel->stop();
  auto fresh = std::make_shared<MessageChannel>(SocketEndpoint{"", 0}, options);
  ASSERT_TRUE(fresh->start());
  // Starting a running channel reports success. After stop the object is spent: start returns
  // false, and a new channel is needed.
  EXPECT_TRUE(fresh->start());
  fresh->stop();
  EXPECT_FALSE(fresh->start());
}

}  // namespace
