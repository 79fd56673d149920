// The discovery sender on a real link between network namespaces: what a raw UDP
// socket in the other namespace receives, byte for byte, and the test guard.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetNs.h"
#include "NetNsTest.h"
#include "core/channel/discovery/DiscoverySender.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "platform/net/SystemNetwork.h"

using brindlow::test::ChildChannel;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using sdk::channel::DiscoverySender;
using SendResult = DiscoverySender::SendResult;

namespace {

constexpr int kPort = 55526;
// The bound on what comes by itself (a child's end, a datagram that was sent): only a hang
// reaches it.
constexpr auto kWait = std::chrono::seconds(60);
// How long a receiver waits for the first datagram of a sender that is started after it says
// "ready" (the sender's start-up takes seconds on a loaded machine).
constexpr int kFirstDatagramMs = 30000;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A child body: binds UDP port kPort on every address, says "ready", then reports up
// to `count` datagrams as "<source address> <hex bytes>", or "quiet" when none comes
// within firstMs for the first, quietMs for each after it. (A datagram that must not
// arrive would come right behind the ones that do: the sender sends them all at once.)
std::function<int(const ChildChannel&)> receiver(int count, int quietMs,
                                                 int firstMs = kFirstDatagramMs) {
  return [count, quietMs, firstMs](const ChildChannel& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 2;
    out.send("ready");
    for (int i = 0; i < count; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, i == 0 ? firstMs : quietMs) != 1) {
        out.send("quiet");
        return 0;
      }
      char buffer[65536];
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      char source[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
      out.send(std::string(source) + " " +
               hex(std::string(buffer, static_cast<std::size_t>(n < 0 ? 0 : n))));
    }
    return 0;
  };
}

class DiscoverySenderNetTest : public brindlow::test::NetNsTest {
 protected:
  void SetUp() override {
    NetNsTest::SetUp();
    if (IsSkipped()) return;
    using sdk::channel::LocalUserManager;
    LocalUserManager::resetForTesting();
    LocalUserManager::init("dev-a", L"\x5F20\x4E09", 2, "app", 5, 12, 640, 480, "linux", "pc",
                           "box", "chan");
    LocalUserManager::setOnline(true);
    sdk::channel::gHttpPort = 80;
  }
  void TearDown() override { sdk::channel::LocalUserManager::resetForTesting(); }

  std::unique_ptr<NetNs> make(int count, NetNs::Route route = NetNs::Route::Default) {
    std::string error;
    auto ns = NetNs::create(count, &error, route);
    EXPECT_TRUE(ns) << error;
    return ns;
  }

  // The presence text of namespace i's device, as discovery would send it.
  static std::string presenceText(const NetNs& ns, int i) {
    sdk::channel::LocalUserManager::onIpEvent(ns.address(i), true, false);
    auto presence = sdk::channel::LocalUserManager::generatePresenceMessage();
    presence->mMsgId = "net-msg-1";
    presence->mForceResponse = true;
    return presence->toString();
  }

  static void expectReady(NsChild& child) {
    std::string line;
    ASSERT_TRUE(child.readLine(&line, kWait));
    ASSERT_EQ("ready", line);
  }
};

TEST_F(DiscoverySenderNetTest, BroadcastAndUnicastArriveByteExact) {
  auto ns = make(2);
  ASSERT_TRUE(ns);
  const std::string text = presenceText(*ns, 0);
  ASSERT_EQ('\n', text.back());
  NsChild listener = ns->start(1, receiver(2, 10000));
  expectReady(listener);

  const std::string peer = ns->address(1);
  NsChild sender = ns->start(0, [text, peer](const ChildChannel& out) {
    DiscoverySender s;
    const SendResult broadcast = s.sendDiscoveryBroadcast(text, kPort);
    const SendResult unicast = s.sendDiscoveryDatagram(peer, kPort, text);
    out.send(std::string(toString(broadcast)) + " " + toString(unicast));
    return 0;
  });
  auto sent = sender.wait(kWait);
  ASSERT_TRUE(sent.exited);
  EXPECT_EQ(std::vector<std::string>{"sent sent"}, sent.lines);

  auto got = listener.wait(kWait);
  ASSERT_TRUE(got.exited);
  EXPECT_EQ(0, got.exitCode);
  const std::string expected = ns->address(0) + " " + hex(text + std::string(1, '\0'));
  EXPECT_EQ((std::vector<std::string>{expected, expected}), got.lines);
}

// On a link without a default route 255.255.255.255 has no way out (the system says
// so), and the subnet's directed broadcast is what reaches the other side.
TEST_F(DiscoverySenderNetTest, WithoutADefaultRouteTheDirectedBroadcastArrives) {
  auto ns = make(2, NetNs::Route::None);
  ASSERT_TRUE(ns);
  const std::string text = presenceText(*ns, 0);
  NsChild listener = ns->start(1, receiver(2, 1000));
  expectReady(listener);

  NsChild sender = ns->start(0, [text](const ChildChannel& out) {
    DiscoverySender s;
    int limitedError = 0;
    int directedError = 0;
    const SendResult limited =
        s.sendDiscoveryDatagram(DiscoverySender::kBroadcastAddress, kPort, text, &limitedError);
    const SendResult directed =
        s.sendDiscoveryBroadcastTo(NetNs::kSubnetBroadcast, kPort, text, &directedError);
    out.send(std::string(toString(limited)) + " " + std::strerror(limitedError));
    out.send(std::string(toString(directed)) + " " + std::to_string(directedError));
    return 0;
  });
  auto sent = sender.wait(kWait);
  ASSERT_TRUE(sent.exited);
  EXPECT_EQ((std::vector<std::string>{std::string("failed ") + std::strerror(ENETUNREACH),
                                      "sent 0"}),
            sent.lines);
  const std::string datagram = ns->address(0) + " " + hex(text + std::string(1, '\0'));
  EXPECT_EQ((std::vector<std::string>{datagram, "quiet"}), listener.wait(kWait).lines);
}

// A test child inside a namespace but without the namespace mark must not broadcast,
// limited or directed: the sender refuses, and nothing reaches the other side.
TEST_F(DiscoverySenderNetTest, GuardRefusesWithoutTheNamespaceMark) {
  auto ns = make(2);
  ASSERT_TRUE(ns);
  const std::string text = presenceText(*ns, 0);
  // Nothing must come at all: the sender's own refusals (checked below) are what show the
  // guard; the listener only adds that nothing went out anyway.
  NsChild listener = ns->start(1, receiver(1, 300, 300));
  expectReady(listener);

  const std::string peer = ns->address(1);
  NsChild sender = ns->start(
      0,
      [text, peer](const ChildChannel& out) {
        ::setenv("BRINDLOW_UNDER_TEST", "1", 1);
        DiscoverySender s;
        out.send(std::string(toString(s.sendDiscoveryBroadcast(text, kPort))) + " " +
                 toString(s.sendDiscoveryBroadcastTo(NetNs::kSubnetBroadcast, kPort, text)) +
                 " " + toString(s.sendDiscoveryDatagram(peer, kPort, text)));
        return 0;
      },
      /*markInNetns=*/false);
  auto sent = sender.wait(kWait);
  EXPECT_EQ(std::vector<std::string>{"refused refused refused"}, sent.lines);
  auto got = listener.wait(kWait);
  EXPECT_EQ(std::vector<std::string>{"quiet"}, got.lines);
}

TEST_F(DiscoverySenderNetTest, BridgeCarriesBroadcastToEveryNamespace) {
  auto ns = make(3);
  ASSERT_TRUE(ns);
  const std::string text = presenceText(*ns, 0);
  NsChild first = ns->start(1, receiver(2, 500));
  NsChild second = ns->start(2, receiver(2, 500));
  expectReady(first);
  expectReady(second);

  const std::string target = ns->address(2);
  NsChild sender = ns->start(0, [text, target](const ChildChannel& out) {
    DiscoverySender s;
    out.send(std::string(toString(s.sendDiscoveryBroadcast(text, kPort))) + " " +
             toString(s.sendDiscoveryDatagram(target, kPort, text)));
    return 0;
  });
  EXPECT_EQ(std::vector<std::string>{"sent sent"}, sender.wait(kWait).lines);

  const std::string datagram = ns->address(0) + " " + hex(text + std::string(1, '\0'));
  // The broadcast reaches both; the unicast only its addressee.
  EXPECT_EQ((std::vector<std::string>{datagram, "quiet"}), first.wait(kWait).lines);
  EXPECT_EQ((std::vector<std::string>{datagram, datagram}), second.wait(kWait).lines);
}

// What the interface list gives discovery, read afresh each time: the veth's subnet
// broadcast; an interface only once it is up with carrier; never loopback, a /32 or a
// link-local subnet.
TEST_F(DiscoverySenderNetTest, DirectedBroadcastsFollowTheInterfacesAsTheyCome) {
  auto ns = make(2, NetNs::Route::None);
  ASSERT_TRUE(ns);
  auto list = [&ns] {
    NsChild child = ns->start(0, [](const ChildChannel& out) {
      for (const auto& b : platform::net::listDirectedBroadcasts()) {
        out.send(b.interfaceName + " " + b.address + " " + b.broadcast);
      }
      return 0;
    });
    return child.wait(kWait).lines;
  };
  const std::string veth = std::string(NetNs::kInterface) + " " + ns->address(0) + " " +
                           NetNs::kSubnetBroadcast;
  EXPECT_EQ(std::vector<std::string>{veth}, list());

  const std::string& name = ns->name(0);
  using brindlow::test::runIp;
  // A second link inside the namespace: its carrier comes with its other end.
  ASSERT_TRUE(runIp({"-n", name, "link", "add", "vx0", "type", "veth", "peer", "name", "vx1"}));
  ASSERT_TRUE(runIp({"-n", name, "addr", "add", "10.99.0.1/24", "dev", "vx0"}));
  ASSERT_TRUE(runIp({"-n", name, "addr", "add", "10.98.0.1/32", "dev", "vx0"}));
  ASSERT_TRUE(runIp({"-n", name, "addr", "add", "169.254.7.7/16", "dev", "vx0"}));
  EXPECT_EQ(std::vector<std::string>{veth}, list());  // down
  ASSERT_TRUE(runIp({"-n", name, "link", "set", "vx0", "up"}));
  EXPECT_EQ(std::vector<std::string>{veth}, list());  // up without carrier
  ASSERT_TRUE(runIp({"-n", name, "link", "set", "vx1", "up"}));
  EXPECT_EQ((std::vector<std::string>{veth, "vx0 10.99.0.1 10.99.0.255"}), list());
  ASSERT_TRUE(runIp({"-n", name, "link", "del", "vx0"}));
  EXPECT_EQ(std::vector<std::string>{veth}, list());
}

class NetNsHarnessTest : public brindlow::test::NetNsTest {
 protected:
  static bool listed(const std::string& name) {
    std::string listing;
    brindlow::test::runIp({"netns", "list"}, nullptr, &listing);
    return listing.find(name + " ") != std::string::npos ||
           listing.find(name + "\n") != std::string::npos;
  }
};

TEST_F(NetNsHarnessTest, ProgramsRunInsideAndEverythingGoesAway) {
  std::vector<std::string> names;
  {
    std::string error;
    auto ns = NetNs::create(3, &error);
    ASSERT_TRUE(ns) << error;
    for (int i = 0; i < ns->count(); ++i) names.push_back(ns->name(i));
    for (const auto& name : names) EXPECT_TRUE(listed(name)) << name;

    NsChild shell = ns->spawn(1, {"sh", "-c", "echo mark=$BRINDLOW_IN_NETNS; ip -o -4 addr show"});
    auto result = shell.wait(kWait);
    ASSERT_TRUE(result.exited);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ("mark=1", result.lines[0]);
    std::string addresses;
    for (const auto& line : result.lines) addresses += line + "\n";
    EXPECT_NE(std::string::npos, addresses.find(ns->address(1) + "/24"));
    EXPECT_EQ(std::string::npos, addresses.find(ns->address(0) + "/24"));

    // A child left running is killed when its handle goes.
    NsChild sleeper = ns->spawn(0, {"sleep", "600"});
    EXPECT_GT(sleeper.pid(), 0);
  }
  for (const auto& name : names) EXPECT_FALSE(listed(name)) << name;
}

TEST_F(NetNsHarnessTest, LeftoversOfDeadProcessesAreRemoved) {
  // A process id that is certainly gone: a child that has exited and been reaped.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const std::string stale = std::string(NetNs::kPrefix) + std::to_string(dead) + "-0-0";
  ASSERT_TRUE(brindlow::test::runIp({"netns", "add", stale}));
  // Another test starting beside this one may clean it up first: what counts is that it goes.
  NetNs::cleanupStale();
  EXPECT_FALSE(listed(stale));
}

}  // namespace
