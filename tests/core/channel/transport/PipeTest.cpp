// Boost.Asio's scheduler trips GCC's null-dereference analysis once inlined here, and
// its fenced blocks warn under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "core/channel/transport/Pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Timing.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"

using namespace sdk::channel;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::waitUntil;

namespace {

// A clock that moves only when told to, and counts the looks that threads other than the
// test's take at it. An idle pipe's send thread is the one that looks: once per round of its
// poll when it sends nothing, twice (the idle time, then its restart) before a heartbeat it
// sends. Three looks after an advance are therefore a whole round that saw the new time and
// the start of the next: what that round sent is on the wire by then.
class WatchedClock : public sdk::common::ClockSource {
 public:
  int64_t nowMicros() const override {
    if (std::this_thread::get_id() != mTestThread) mLooks.fetch_add(1);
    return mClock.nowMicros();
  }
  void advance(std::chrono::microseconds step) { mClock.advance(step); }
  // Waits for `looks` more looks from other threads than were taken so far.
  bool waitForLooks(long looks) {
    const long from = mLooks.load();
    return testing_support::waitUntil([&] { return mLooks.load() >= from + looks; }, 30s);
  }

 private:
  const std::thread::id mTestThread = std::this_thread::get_id();
  sdk::common::ManualClock mClock;
  mutable std::atomic<long> mLooks{0};
};

std::string wire(unsigned char type, const std::string& body, std::size_t announced) {
  std::string out = {1, static_cast<char>(type), static_cast<char>(announced & 0xff),
                     static_cast<char>((announced >> 8) & 0xff),
                     static_cast<char>((announced >> 16) & 0xff),
                     static_cast<char>((announced >> 24) & 0xff)};
  return out + body;
}
std::string general(const std::string& body) { return wire(1, body, body.size()); }
const std::string kHeartbeat("\x01\x00\x00\x00\x00\x00", 6);

std::string bodyOf(const PacketPtr& packet) {
  if (!packet || !packet->getBodyBuffer()) return {};
  return std::string(packet->getBodyBuffer(), packet->getLength());
}

class PipeTest : public testing::Test {
 protected:
  // Two connected loopback sockets.
  std::pair<Pipe::SocketPtr, Pipe::SocketPtr> connectedPair() {
    tcp::acceptor acceptor(*mService, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    auto client = std::make_shared<tcp::socket>(*mService);
    auto server = std::make_shared<tcp::socket>(*mService);
    client->connect(acceptor.local_endpoint());
    acceptor.accept(*server);
    return {client, server};
  }

  // A started pipe on one end and a raw socket on the other.
  std::pair<PipePtr, Pipe::SocketPtr> pipeWithRawPeer() {
    auto [mine, peer] = connectedPair();
    auto pipe = std::make_shared<Pipe>(mine, mService);
    pipe->start();
    return {pipe, peer};
  }

  // The next packet with a body; none once the pipe has ended. receivePacket itself waits a
  // while for one.
  PacketPtr receive(Pipe& pipe) {
    PacketPtr packet;
    bool ended = false;
    waitUntil(
        [&] {
          ended = !pipe.receivePacket(packet);
          return ended || packet;
        },
        testing_support::kPollLimit, {}, 0ms);
    return ended ? nullptr : packet;
  }

  // Whether receivePacket reports the end.
  bool endsSoon(Pipe& pipe) {
    PacketPtr packet;
    return waitUntil([&] { return !pipe.receivePacket(packet); });
  }

  // The next size bytes from the socket, or what arrived of them.
  static std::string readRaw(tcp::socket& socket, std::size_t size) {
    waitUntil([&] { return socket.available() >= size; });
    std::string data(std::min<std::size_t>(size, socket.available()), '\0');
    boost::asio::read(socket, boost::asio::buffer(data));
    return data;
  }
  static void writeRaw(tcp::socket& socket, const std::string& data) {
    boost::asio::write(socket, boost::asio::buffer(data));
  }

  Pipe::IoServicePtr mService = std::make_shared<boost::asio::io_context>();
  LogCapture mLog;
};

}  // namespace

TEST_F(PipeTest, TwoPipesExchangeGeneralPacketsBothWays) {
  auto [a, b] = connectedPair();
  auto left = std::make_shared<Pipe>(a, mService);
  auto right = std::make_shared<Pipe>(b, mService);
  EXPECT_EQ(left->getLocalIp(), "127.0.0.1");
  EXPECT_EQ(left->getRemoteIp(), "127.0.0.1");
  EXPECT_EQ(left->getLocalPort(), right->getRemotePort());
  EXPECT_EQ(left->getRemotePort(), right->getLocalPort());
  left->start();
  right->start();

  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::vector<std::string> leftToRight = {R"({"msg_type":"user_presence"})", "", big};
  const std::vector<std::string> rightToLeft = {"pong", std::string("bin\0ary", 7)};
  for (const auto& body : leftToRight) left->addPacket(std::make_shared<GeneralPacket>(body));
  for (const auto& body : rightToLeft) right->addPacket(std::make_shared<GeneralPacket>(body));

  for (const auto& body : leftToRight) {
    PacketPtr packet = receive(*right);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->getType(), Packet::kTypeGeneral);
    EXPECT_EQ(bodyOf(packet), body);
  }
  for (const auto& body : rightToLeft) {
    PacketPtr packet = receive(*left);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(bodyOf(packet), body);
  }
  EXPECT_TRUE(mLog.contains("Add Packet: GeneralPacket [type = GeneralPacket, length = 4, body = pong]"));
  EXPECT_TRUE(mLog.contains("received packet: pong"));

  left->close();
  EXPECT_TRUE(left->isSocketClosed());
  EXPECT_TRUE(endsSoon(*right));
  // A peer that closes between two packets has left the normal way: news, not a warning,
  // and so is what is still said to it.
  right->addPacket(std::make_shared<GeneralPacket>("late"));
  int told = 0;
  for (const std::string& line : mLog.lines()) {
    if (line.find("closed the pipe") != std::string::npos ||
        line.find("dropped packet: GENERAL length=4") != std::string::npos) {
      told += line.find("-    I-") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(line.find("-    W-"), std::string::npos) << line;
  }
  EXPECT_EQ(told, 2);
  right->close();
  EXPECT_TRUE(mLog.contains("Pipe Closing: 127.0.0.1:"));
  EXPECT_TRUE(mLog.contains("waiting for all threads"));
  EXPECT_TRUE(mLog.contains("all threads stopped"));
  EXPECT_TRUE(mLog.contains("Pipe Closed: 127.0.0.1:"));
  EXPECT_TRUE(mLog.contains("leaving ReceivePacketThread: 127.0.0.1:"));
  EXPECT_TRUE(mLog.contains("leaving SendPacketThread: 127.0.0.1:"));
}

TEST_F(PipeTest, BytesOnTheWireFollowTheHeaderLayout) {
  auto [pipe, peer] = pipeWithRawPeer();
  pipe->addPacket(std::make_shared<GeneralPacket>("abc"));
  pipe->addPacket(std::make_shared<GeneralPacket>(std::string()));
  EXPECT_EQ(readRaw(*peer, 9), std::string("\x01\x01\x03\x00\x00\x00" "abc", 9));
  EXPECT_EQ(readRaw(*peer, 6), std::string("\x01\x01\x00\x00\x00\x00", 6));

  // Raw bytes in, split across writes in the middle of a header and of a body.
  std::string stream = general("hello") + general("") + kHeartbeat + general("{\"a\":1}");
  writeRaw(*peer, stream.substr(0, 3));
  std::this_thread::sleep_for(5ms);
  writeRaw(*peer, stream.substr(3, 6));
  std::this_thread::sleep_for(5ms);
  writeRaw(*peer, stream.substr(9));
  for (const char* body : {"hello", "", "{\"a\":1}"}) {
    PacketPtr packet = receive(*pipe);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(bodyOf(packet), body);
  }
  EXPECT_EQ(pipe->receiveQueueBytes(), 0u);
}

TEST_F(PipeTest, IdlePipeSendsAHeartbeatEveryFiveSeconds) {
  auto clock = std::make_shared<WatchedClock>();
  sdk::common::ScopedClockSource scoped(clock);
  auto [pipe, peer] = pipeWithRawPeer();

  clock->advance(4999ms);
  ASSERT_TRUE(clock->waitForLooks(3)) << "the send thread never looked at the idle time";
  EXPECT_EQ(peer->available(), 0u);  // not yet

  clock->advance(1ms);
  EXPECT_EQ(readRaw(*peer, 6), kHeartbeat);
  clock->advance(5s);
  EXPECT_EQ(readRaw(*peer, 6), kHeartbeat);

  // Sending a packet restarts the idle time.
  pipe->addPacket(std::make_shared<GeneralPacket>("x"));
  EXPECT_EQ(readRaw(*peer, 7), general("x"));
  clock->advance(4s);
  ASSERT_TRUE(clock->waitForLooks(3)) << "the send thread never looked at the idle time";
  EXPECT_EQ(peer->available(), 0u);
  clock->advance(1s);
  EXPECT_EQ(readRaw(*peer, 6), kHeartbeat);
  pipe->close();
}

TEST_F(PipeTest, SilentPeerClosesThePipeAfterFifteenSeconds) {
  // A peer that is there says something every ten seconds at the most (a heartbeat); one
  // frozen says nothing, however its system answers.
  auto clock = std::make_shared<sdk::common::ManualClock>();
  sdk::common::ScopedClockSource scoped(clock);
  auto [pipe, peer] = pipeWithRawPeer();
  PacketPtr packet;

  clock->advance(10s);
  EXPECT_TRUE(pipe->receivePacket(packet));
  // Any header counts as traffic, a heartbeat included.
  writeRaw(*peer, kHeartbeat + general("mark"));
  ASSERT_NE(receive(*pipe), nullptr);
  clock->advance(15s);
  EXPECT_TRUE(pipe->receivePacket(packet));
  EXPECT_FALSE(mLog.contains("Time out!"));

  clock->advance(1ms);
  EXPECT_FALSE(pipe->receivePacket(packet));
  EXPECT_TRUE(mLog.contains("Time out! Closing Pipe: 127.0.0.1:" +
                            std::to_string(pipe->getRemotePort())));
  EXPECT_TRUE(pipe->isClosed());
  pipe->close();
}

// Bytes from a peer that end the pipe, with the warning each leaves.
TEST_F(PipeTest, BadInputEndsOnlyThatPipe) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfter;
    std::vector<std::string> delivered;  // packets handed out before the end
    const char* line;  // what the log says about the end
  } cases[] = {
      {"version 2", general("ok") + std::string("\x02\x01\x00\x00\x00\x00", 6), false, {"ok"},
       "create packet by header failed"},
      {"type 2", std::string("\x01\x02\x00\x00\x00\x00", 6), false, {},
       "create packet by header failed"},
      {"length over the limit", std::string("\x01\x01\x01\x00\x40\x00", 6), false, {},
       "create packet by header failed"},
      {"length with the top bit", std::string("\x01\x01\x00\x00\x00\x80", 6), false, {},
       "create packet by header failed"},
      {"peer closes mid-header", std::string("\x01\x01\x05", 3), true, {},
       "read packet header failed: recv = 3/6"},
      {"peer closes mid-body", general("whole") + wire(1, "half", 10), true, {"whole"},
       "read packet body failed: recv = 4 / 10"},
      {"peer closes between packets", general("last words"), true, {"last words"},
       "closed the pipe"},
      {"peer closes inside a heartbeat body", wire(0, "ab", 5), true, {},
       "read packet body failed: recv = 2 / 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mLog.clear();
    // Copied out of the binding: clang 14 cannot capture a structured binding.
    auto [pipeMade, peer] = pipeWithRawPeer();
    PipePtr pipe = pipeMade;
    writeRaw(*peer, c.bytes);
    if (c.closeAfter) peer->close();
    // The pipe ends on its own; what was received before is still handed out, then false.
    ASSERT_TRUE(waitUntil([p = pipe] { return p->isClosed(); }));
    std::vector<std::string> delivered;
    PacketPtr packet;
    while (pipe->receivePacket(packet)) {
      if (packet) delivered.push_back(bodyOf(packet));
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_TRUE(mLog.contains(c.line));
    // The pipe's threads are over; later packets are dropped with a line, never sent.
    pipe->addPacket(std::make_shared<GeneralPacket>("after"));
    EXPECT_TRUE(mLog.contains("Pipe closed, dropped packet: GENERAL length=5"));
    pipe->close();
  }
}

TEST_F(PipeTest, HeartbeatAnnouncingABodyKeepsTheStreamInStep) {
  auto [pipe, peer] = pipeWithRawPeer();
  writeRaw(*peer, wire(0, "xyz", 3) + general("still here"));
  PacketPtr packet = receive(*pipe);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(bodyOf(packet), "still here");
  EXPECT_FALSE(pipe->isClosed());
  EXPECT_TRUE(mLog.contains("heartbeat announces a body of 3 bytes"));
  pipe->close();
}

TEST_F(PipeTest, UndrainedReceiveQueueStopsReadingAndStaysBounded) {
  auto [pipe, peer] = pipeWithRawPeer();
  constexpr int kPackets = 48;
  constexpr std::size_t kBody = 1 << 20;
  std::atomic<int> written{0};
  std::thread writer([&, p = peer] {
    boost::system::error_code ec;
    for (int i = 0; i < kPackets && !ec; ++i) {
      std::string body(kBody, static_cast<char>('A' + i % 26));
      boost::asio::write(*p, boost::asio::buffer(general(body)), ec);
      if (!ec) ++written;
    }
  });

  // The queue fills: it holds as many packets as fit, and the receive thread has framed the
  // next one, which it cannot queue (each packet read is logged before it is queued).
  constexpr std::size_t kFitting = Pipe::kReceiveQueueBytes / (kBody + Pipe::kPacketOverheadBytes);
  ASSERT_TRUE(mLog.waitFor("received packet: ", kFitting + 1));
  ASSERT_TRUE(waitUntil([p = pipe] {
    return p->receiveQueueBytes() == kFitting * (kBody + Pipe::kPacketOverheadBytes);
  }));
  EXPECT_EQ(mLog.count("received packet: "), kFitting + 1) << "read on past a full queue";
  EXPECT_LE(pipe->receiveQueueBytes(), Pipe::kReceiveQueueBytes);
  EXPECT_LT(written.load(), kPackets);  // the peer is held back

  // Draining lets everything through, in order and intact.
  for (int i = 0; i < kPackets; ++i) {
    PacketPtr packet = receive(*pipe);
    ASSERT_NE(packet, nullptr) << i;
    ASSERT_EQ(packet->getLength(), kBody);
    EXPECT_EQ(bodyOf(packet), std::string(kBody, static_cast<char>('A' + i % 26))) << i;
    EXPECT_LE(pipe->receiveQueueBytes(), Pipe::kReceiveQueueBytes);
  }
  writer.join();
  EXPECT_EQ(written.load(), kPackets);
  pipe->close();
}

// close() returns after a full join even while both threads are blocked: the receive
// thread on a full receive queue, the send thread in a write the peer never reads.
TEST_F(PipeTest, CloseJoinsThreadsBlockedOnTheQueueAndOnTheSocket) {
  // Named, not bound: a lambda below captures it.
  auto [pipeMade, peer] = pipeWithRawPeer();
  PipePtr pipe = pipeMade;
  std::thread writer([p = peer] {
    boost::system::error_code ec;
    std::string packet = general(std::string(Packet::kMaxBodyLength, 'z'));
    for (int i = 0; i < 8 && !ec; ++i) boost::asio::write(*p, boost::asio::buffer(packet), ec);
  });
  for (int i = 0; i < 6; ++i) {
    pipe->addPacket(std::make_shared<GeneralPacket>(std::string(Packet::kMaxBodyLength, 'q')));
  }
  // Both threads are stuck: the receive thread has read a second packet that the full queue
  // cannot take (each packet read is logged before it is queued), and the send thread has
  // begun a write that the peer, which never reads, cannot take whole.
  ASSERT_TRUE(waitUntil([p = pipe] { return p->receiveQueueBytes() > 0; }));
  ASSERT_TRUE(mLog.waitFor("received packet: ", 2));
  ASSERT_TRUE(waitUntil([p = peer] {
    boost::system::error_code ec;
    return p->available(ec) > 0;
  }));

  // Each thread looks up from its wait within a poll: close() returns, however loaded the
  // machine; one that waited on a blocked thread for ever would reach this bound.
  auto closing = std::async(std::launch::async, [&, p = pipe] { p->close(); });
  ASSERT_EQ(closing.wait_for(testing_support::kPollLimit), std::future_status::ready)
      << "close() waits on a blocked thread";
  EXPECT_TRUE(pipe->isSocketClosed());
  // What the send thread had not taken yet is dropped, with a line.
  EXPECT_TRUE(mLog.contains(" unsent packets to 127.0.0.1:"));
  boost::system::error_code ignored;
  peer->shutdown(tcp::socket::shutdown_both, ignored);
  writer.join();
}

TEST_F(PipeTest, CloseIsRepeatableFromAnyThreadAndWakesTheReader) {
  auto [pipe, peer] = pipeWithRawPeer();
  std::atomic<bool> readerDone{false};
  std::thread reader([&, p = pipe] {
    PacketPtr packet;
    while (p->receivePacket(packet)) {
    }
    readerDone = true;
  });
  std::vector<std::thread> closers;
  for (int i = 0; i < 3; ++i) closers.emplace_back([p = pipe] { p->close(); });
  for (auto& t : closers) t.join();
  pipe->close();
  EXPECT_TRUE(waitUntil([&] { return readerDone.load(); }));
  reader.join();
  EXPECT_EQ(mLog.count("Pipe Closing:"), 1u);
  EXPECT_EQ(mLog.count("Pipe Closed:"), 1u);

  // Queued after close: dropped, logged, never sent.
  pipe->addPacket(std::make_shared<GeneralPacket>("too late"));
  EXPECT_TRUE(mLog.contains("Pipe closed, dropped packet: GENERAL length=8"));
  EXPECT_FALSE(mLog.contains("Add Packet: GeneralPacket [type = GeneralPacket, length = 8"));
  std::string rest;
  boost::system::error_code ec;
  char byte;
  EXPECT_EQ(peer->read_some(boost::asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, boost::asio::error::eof);
}

TEST_F(PipeTest, RefusedPacketsAreLoggedAndNotQueued) {
  auto [pipe, peer] = pipeWithRawPeer();
  pipe->addPacket(nullptr);
  EXPECT_TRUE(mLog.contains("AssertionFailed-"));
  pipe->addPacket(std::make_shared<GeneralPacket>(std::string(Packet::kMaxBodyLength + 1, 'x')));
  EXPECT_TRUE(mLog.contains("Packet too long, dropped: 4194305 bytes"));
  // The pipe goes on: the next packet is the first thing on the wire.
  pipe->addPacket(std::make_shared<GeneralPacket>("fine"));
  EXPECT_EQ(readRaw(*peer, 10), general("fine"));
  pipe->close();
}

TEST_F(PipeTest, DroppingThePipeEndsItsThreads) {
  auto [pipe, peer] = pipeWithRawPeer();
  pipe->addPacket(std::make_shared<GeneralPacket>("bye"));
  EXPECT_EQ(readRaw(*peer, 9), general("bye"));
  pipe.reset();  // no close(): the destructor joins
  EXPECT_TRUE(mLog.contains("all threads stopped"));
  EXPECT_TRUE(mLog.contains("~Pipe"));
  char byte;
  boost::system::error_code ec;
  EXPECT_EQ(peer->read_some(boost::asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, boost::asio::error::eof);

  // A pipe that was never started closes without threads.
  auto [a, b] = connectedPair();
  auto idle = std::make_shared<Pipe>(a, mService);
  idle->close();
  EXPECT_TRUE(idle->isSocketClosed());
  PacketPtr packet;
  EXPECT_FALSE(idle->receivePacket(packet));
}
