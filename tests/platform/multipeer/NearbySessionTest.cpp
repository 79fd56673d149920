// Nearby sessions between two nodes of this process over loopback: invitation with its
// context, accept and decline, reliable data both ways, named streams, bye, a silent peer
// given up on, and connections with bad input that end alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"
#include "platform/dispatch/ThreadReaper.h"
#include "platform/multipeer/NearbySession.h"
#include "platform/multipeer/SessionFrames.h"

using namespace platform::multipeer;
using namespace std::chrono_literals;
using State = NearbySession::State;

namespace {

const std::string kInstanceA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
const std::string kInstanceB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2";

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// What handlers saw, in order, as lines; waitFor blocks until a line is there.
class Events {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
    mChanged.notify_all();
  }
  bool waitFor(const std::string& line,
               std::chrono::milliseconds limit = testing_support::kPollLimit) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] {
      return std::find(mLines.begin(), mLines.end(), line) != mLines.end();
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};

NearbySession::Handlers recordInto(Events& events, const std::string& side) {
  NearbySession::Handlers handlers;
  handlers.stateChanged = [&events, side](State s) {
    events.add(side + " state " + std::to_string(static_cast<int>(s)));
  };
  handlers.data = [&events, side](std::vector<std::uint8_t> data) {
    events.add(side + " data " + text(data));
  };
  handlers.stream = [&events, side](const std::string& name,
                                    std::unique_ptr<NearbyByteStream> stream) {
    // Reads the whole stream here: the test's writer is small.
    std::string got;
    char buffer[256];
    for (;;) {
      pollfd p{stream->fd(), POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = stream->read(buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    events.add(side + " stream " + name + " " + got);
  };
  return handlers;
}

NearbySessionSettings settingsOf(const std::string& instance) {
  NearbySessionSettings settings;
  settings.instance = instance;
  // Short enough for the tests that wait them out, long enough that a loaded machine's
  // stalls never pass for a silent peer or a connection that says nothing.
  settings.heartbeat = 100ms;
  settings.silence = 2s;
  settings.firstFrameTimeout = 1s;
  return settings;
}

// The id of node `port` as a browser would have found it on loopback.
NearbyPeerId loopbackPeer(const std::string& instance, std::uint16_t port) {
  NearbyPeer found;
  found.instance = instance;
  found.name = "node " + instance.substr(31);
  found.port = port;
  found.address = "::1";
  return nearbyPeerIdOf(found);
}

// A raw TCP connection to a node on loopback.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the node closed the connection within the limit (read sees the end).
bool closedByPeer(int fd, std::chrono::milliseconds limit = testing_support::kPollLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[64];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

class NearbySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = NearbyNode::create(settingsOf(kInstanceA));
    b = NearbyNode::create(settingsOf(kInstanceB));
    ASSERT_TRUE(a->start("node A", [](const auto&, const auto&) { return false; }));
    ASSERT_TRUE(b->start("node B", [this](const NearbyNode::Invitation& invitation,
                                          const std::shared_ptr<NearbySession>& session) {
      events.add("B invited by " + invitation.peer->displayName() + " with " +
                 text(invitation.context));
      if (!acceptInvitations) return false;
      session->setHandlers(recordInto(events, "B"));
      std::lock_guard<std::mutex> lock(mutex);
      invited = session;
      return true;
    }));
  }
  void TearDown() override {
    a->stop();
    b->stop();
  }

  std::shared_ptr<NearbySession> connectAToB() {
    auto session = a->invite(loopbackPeer(kInstanceB, b->port()), bytes("{\"id\":\"x\"}"),
                             recordInto(events, "A"));
    EXPECT_TRUE(session);
    EXPECT_TRUE(events.waitFor("A state 2"));
    EXPECT_TRUE(events.waitFor("B state 2"));
    return session;
  }

  std::shared_ptr<NearbySession> invitedSession() {
    std::lock_guard<std::mutex> lock(mutex);
    return invited;
  }

  Events events;
  testing_support::LogCapture logs{testing_support::kPlatformWarnings};
  std::shared_ptr<NearbyNode> a, b;
  bool acceptInvitations = true;
  std::mutex mutex;
  std::shared_ptr<NearbySession> invited;
};

}  // namespace

TEST_F(NearbySessionTest, AnAcceptedInvitationCarriesDataAndStreamsBothWaysUntilBye) {
  auto session = connectAToB();
  ASSERT_TRUE(events.waitFor("B invited by node A with {\"id\":\"x\"}"));
  auto other = invitedSession();
  ASSERT_TRUE(other);
  // The invited side knows the inviter by the same interned id as a browser would.
  EXPECT_EQ(other->peer().get(), internNearbyPeer(kInstanceA, "").get());
  EXPECT_EQ(other->id(), session->id());

  ASSERT_TRUE(session->sendData(bytes("to B")));
  ASSERT_TRUE(other->sendData(bytes("to A")));
  EXPECT_TRUE(events.waitFor("B data to B"));
  EXPECT_TRUE(events.waitFor("A data to A"));

  std::string error;
  auto out = session->openStream("pair-1", &error);
  ASSERT_TRUE(out) << error;
  const std::string payload = "stream bytes";
  ASSERT_EQ(out->write(payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  out->close();
  EXPECT_TRUE(events.waitFor("B stream pair-1 stream bytes"));
  auto back = other->openStream("pair-1", &error);
  ASSERT_TRUE(back) << error;
  back->close();
  EXPECT_TRUE(events.waitFor("A stream pair-1 "));

  session->disconnect();
  EXPECT_TRUE(events.waitFor("B state 0"));
  EXPECT_TRUE(events.waitFor("A state 0"));
  EXPECT_EQ(a->sessionCount(), 0u);
  EXPECT_EQ(b->sessionCount(), 0u);
  EXPECT_FALSE(session->sendData(bytes("late")));
  // Each node tells its sessions' changes on its own thread, in turn: once a later session
  // has been told connected on both sides, a second end of this one would have been told.
  auto later = connectAToB();
  const auto lines = events.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "A state 0"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "B state 0"), 1);
}

TEST_F(NearbySessionTest, ADeclinedInvitationEndsNotConnected) {
  acceptInvitations = false;
  auto session = a->invite(loopbackPeer(kInstanceB, b->port()), {}, recordInto(events, "A"));
  ASSERT_TRUE(session);
  EXPECT_TRUE(events.waitFor("A state 0"));
  EXPECT_EQ(session->state(), State::NotConnected);
  EXPECT_EQ(a->sessionCount(), 0u);
}

TEST_F(NearbySessionTest, AnInvitationToNobodyEndsNotConnected) {
  // The port of a node that has stopped: nothing listens there.
  NearbySessionSettings settings = settingsOf(kInstanceB);
  auto gone = NearbyNode::create(settings);
  ASSERT_TRUE(gone->start("gone", {}));
  const std::uint16_t port = gone->port();
  gone->stop();
  auto session = a->invite(loopbackPeer(kInstanceB, port), {}, recordInto(events, "A"));
  EXPECT_TRUE(events.waitFor("A state 0"));
}

// A peer that accepted and then went silent (no bye, no close: powered off, link gone) is
// given up after the silence limit.
TEST_F(NearbySessionTest, ASilentPeerEndsTheSession) {
  auto session = connectAToB();
  // Node B's thread stops answering: its stop() would say bye, so freeze it instead by
  // keeping its thread busy in a handler until the test lets it go.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto other = invitedSession();
  other->setHandlers({{}, [released](std::vector<std::uint8_t>) { released.wait(); }, {}});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(session->sendData(bytes("now")));
  EXPECT_TRUE(events.waitFor("A state 0"));
  release->set_value();
  // After the session's own silence, not the default one (seven times longer).
  EXPECT_LT(std::chrono::steady_clock::now() - started, NearbySessionSettings{}.silence);
}

// Connections that say something wrong, or nothing, are closed with a log line; the
// session already running keeps working.
TEST_F(NearbySessionTest, BadConnectionsEndAloneWithALogLine) {
  auto session = connectAToB();
  struct Case {
    const char* label;
    std::vector<std::uint8_t> sent;
    const char* logged;
  };
  std::vector<std::uint8_t> oversized = {0x7f, 0xff, 0xff, 0xff, 4};
  std::vector<std::uint8_t> unknownKind = {0, 0, 0, 1, 9};
  const std::vector<Case> cases = {
      {"unknown kind", unknownKind, "unknown frame kind 9"},
      {"oversized", oversized, "with a length of"},
      {"data first", encodeSessionFrame(SessionFrameKind::Data, bytes("hi")),
       "neither invitation nor stream"},
      {"stream of an unknown session",
       encodeStreamHeader({"0123456789abcdef0123456789abcdef", "s"}),
       "a stream for a session it has not here"},
      {"silent", {}, "it said nothing"},
  };
  for (const auto& c : cases) {
    const int fd = connectTo(b->port());
    ASSERT_GE(fd, 0);
    if (!c.sent.empty()) {
      ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), 0), ssize_t(c.sent.size()));
    }
    EXPECT_TRUE(closedByPeer(fd)) << c.label;
    ::close(fd);
    EXPECT_TRUE(logs.waitFor(c.logged)) << c.label;
  }
  EXPECT_EQ(b->sessionCount(), 1u);
  ASSERT_TRUE(session->sendData(bytes("still here")));
  EXPECT_TRUE(events.waitFor("B data still here"));
}

// An unknown frame kind inside a running session ends that session only.
TEST_F(NearbySessionTest, ABadFrameInASessionEndsThatSession) {
  auto session = connectAToB();
  // A second inviter by hand: invitation, then garbage.
  const int fd = connectTo(b->port());
  const auto invite =
      encodeInvite({"cccccccccccccccccccccccccccccccc", 1, newSessionId(), "raw", {}});
  ASSERT_EQ(::send(fd, invite.data(), invite.size(), 0), ssize_t(invite.size()));
  ASSERT_TRUE(events.waitFor("B invited by raw with "));
  const std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 200};
  ASSERT_EQ(::send(fd, garbage.data(), garbage.size(), 0), 5);
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  ASSERT_TRUE(session->sendData(bytes("unharmed")));
  EXPECT_TRUE(events.waitFor("B data unharmed"));
}

// The invited side may not send anything but its answer first: data before accept ends the
// inviting side's session, with a log line.
TEST_F(NearbySessionTest, DataBeforeAcceptEndsTheInvitation) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  auto session = a->invite(loopbackPeer("dddddddddddddddddddddddddddddddd", ntohs(at.sin6_port)),
                           {}, recordInto(events, "A"));
  const int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  const auto data = encodeSessionFrame(SessionFrameKind::Data, bytes("early"));
  ASSERT_EQ(::send(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  EXPECT_TRUE(events.waitFor("A state 0"));
  EXPECT_TRUE(logs.waitFor(
      "session with ::1 port " + std::to_string(ntohs(at.sin6_port)) +
      " ends: a frame of kind 4 before the invitation was answered"));
  EXPECT_TRUE(closedByPeer(fd));
  ::close(fd);
  ::close(listener);
}

// Hundreds of connections that never say anything: those over the bound are closed at once,
// the rest when their time is up; the running session and new invitations are not affected.
TEST_F(NearbySessionTest, HundredsOfIdleConnectionsEndAlone) {
  auto session = connectAToB();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = connectTo(b->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  ASSERT_TRUE(session->sendData(bytes("through")));
  EXPECT_TRUE(events.waitFor("B data through"));
  for (const int fd : idle) {
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
  }
  EXPECT_EQ(b->sessionCount(), 1u);
  auto second = a->invite(loopbackPeer(kInstanceB, b->port()), {}, recordInto(events, "A2"));
  EXPECT_TRUE(events.waitFor("A2 state 2"));
}

// A node stopped from one of its own handlers (its last owner letting go there) ends its
// thread by itself instead of joining it.
TEST_F(NearbySessionTest, ANodeMayBeStoppedFromItsOwnHandler) {
  auto c = NearbyNode::create(settingsOf("cccccccccccccccccccccccccccccccc"));
  NearbyNode* raw = c.get();
  ASSERT_TRUE(c->start("node C", [raw](const auto&, const auto&) {
    raw->stop();
    return false;
  }));
  auto session = a->invite(loopbackPeer("cccccccccccccccccccccccccccccccc", c->port()), {},
                           recordInto(events, "A"));
  EXPECT_TRUE(events.waitFor("A state 0"));
  EXPECT_EQ(c->sessionCount(), 0u);
}

// A node whose last owner lets go of it inside one of its own handlers cannot join its thread
// there: the thread is handed over and joined, and what it freed as it ended is freed by then.
TEST_F(NearbySessionTest, ANodeReleasedInItsOwnHandlerHasItsThreadJoined) {
  const std::string instance = "dddddddddddddddddddddddddddddddd";
  const std::size_t handedBefore = platform::dispatch::handedOverThreadCount();
  bool freed = false;  // written on the node's thread as it ends, read after its join
  struct SetOnDestruction {
    explicit SetOnDestruction(bool* f) : flag(f) {}
    ~SetOnDestruction() { *flag = true; }
    bool* flag;
  };
  auto sentinel = std::make_shared<SetOnDestruction>(&freed);
  auto holder =
      std::make_shared<std::shared_ptr<NearbyNode>>(NearbyNode::create(settingsOf(instance)));
  std::promise<void> released;
  ASSERT_TRUE((*holder)->start("node D", [holder, sentinel, &released](const auto&, const auto&) {
    holder->reset();  // the last owner: the node stops on its own thread
    released.set_value();
    return false;
  }));
  const std::uint16_t port = (*holder)->port();
  sentinel.reset();
  auto session = a->invite(loopbackPeer(instance, port), {}, recordInto(events, "A"));
  released.get_future().wait();
  EXPECT_TRUE(events.waitFor("A state 0"));
  ASSERT_TRUE(platform::dispatch::waitHandedOverJoined(30s, handedBefore + 1));
  EXPECT_TRUE(freed);
}
