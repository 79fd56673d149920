// The discovery sender in the machine's own network namespace: only the guard's
// verdicts, the addresses that are never sent to, and loopback traffic. Broadcasts
// are tested inside network namespaces (tests/net).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/channel/discovery/DiscoverySender.h"
#include "fixtures/LogCapture.h"
#include "fixtures/ScopedEnv.h"

using sdk::channel::DiscoverySender;
using SendResult = DiscoverySender::SendResult;
using testing_support::ScopedEnv;

namespace {

// With the first variable at "1", a destination passes when the second is exactly "1", or when it
// is a loopback address without the broadcast option; an empty string or "0" in the second counts
// as outside. With the first variable null or "0", these rows all pass.
TEST(DiscoverySenderGuardTest, VerdictsTable) {
  struct Case {
    const char* underTest;
    const char* inNetns;
    const char* address;
    bool allowed;
    bool broadcast = false;  // with the broadcast option (a directed broadcast)
  };
  const Case cases[] = {
      {"1", nullptr, "255.255.255.255", false},
      {"1", nullptr, "192.168.1.20", false},
      {"1", nullptr, "10.0.0.255", false},
      {"1", nullptr, "127.0.0.1", true},
      {"1", nullptr, "127.8.9.10", true},
      {"1", "", "255.255.255.255", false},
      {"1", "0", "255.255.255.255", false},
      {"1", "1", "255.255.255.255", true},
      {"1", "1", "192.168.1.20", true},
      // A broadcast is refused outside a namespace whatever its address, loopback too.
      {"1", nullptr, "10.0.0.255", false, true},
      {"1", nullptr, "127.255.255.255", false, true},
      {"1", "1", "10.0.0.255", true, true},
      {nullptr, nullptr, "10.0.0.255", true, true},
      {nullptr, nullptr, "255.255.255.255", true},
      {"0", nullptr, "255.255.255.255", true},
  };
  for (const Case& c : cases) {
    ScopedEnv underTest("BRINDLOW_UNDER_TEST", c.underTest);
    ScopedEnv inNetns("BRINDLOW_IN_NETNS", c.inNetns);
    EXPECT_EQ(c.allowed, DiscoverySender::destinationAllowed(c.address, c.broadcast))
        << (c.underTest ? c.underTest : "-") << " " << (c.inNetns ? c.inNetns : "-") << " "
        << c.address << (c.broadcast ? " broadcast" : "");
  }
}

class DiscoverySenderTest : public ::testing::Test {
 protected:
  // Every test here runs as a test outside a namespace, whoever started it.
  ScopedEnv mUnderTest{"BRINDLOW_UNDER_TEST", "1"};
  // Matters when the test program is itself started inside a namespace: an inherited "1" would
  // make the guard allow what the tests below expect it to refuse.
  ScopedEnv mInNetns{"BRINDLOW_IN_NETNS", nullptr};
};

TEST_F(DiscoverySenderTest, NeverSentToAddresses) {
  DiscoverySender sender;
  // The counter is static, so earlier tests may have raised it; compare readings, not zero.
  const auto before = DiscoverySender::sendCount();
  // Skipped instead of Refused shows that these addresses are sorted out before the guard's
  // verdict, which under this fixture turns down destinations beyond loopback.
  for (const char* address : {"0.0.0.0", "0.1.2.3", "169.254.1.2"}) {
    EXPECT_EQ(SendResult::Skipped, sender.sendDiscoveryDatagram(address, 55526, "x")) << address;
  }
  EXPECT_EQ(before, DiscoverySender::sendCount());
}

TEST_F(DiscoverySenderTest, BroadcastOutsideANamespaceIsRefusedLoudly) {
  testing_support::LogCapture log;
  DiscoverySender sender;
  const auto before = DiscoverySender::sendCount();
  EXPECT_EQ(SendResult::Refused, sender.sendDiscoveryBroadcast("{}\n", 55526));
  EXPECT_EQ(SendResult::Refused, sender.sendDiscoveryDatagram("192.168.77.1", 55526, "{}\n"));
  EXPECT_EQ(SendResult::Refused,
            sender.sendDiscoveryBroadcastTo("192.168.77.255", 55526, "{}\n"));
  EXPECT_EQ(SendResult::Refused,
            sender.sendDiscoveryBroadcastTo("127.255.255.255", 55526, "{}\n"));
  EXPECT_EQ(before, DiscoverySender::sendCount());
  // One line per refused call: repeated refusals are not collapsed into one.
  EXPECT_EQ(4, log.count("refusing to send a discovery datagram"));
}

// Loopback passes the guard, so the failure comes from the argument. 0 and 65536 lie just outside
// the port range 1 to 65535, and 70000 bytes exceed the 65507 that a UDP datagram over IPv4 can
// carry.
TEST_F(DiscoverySenderTest, BadArgumentsFail) {
  DiscoverySender sender;
  EXPECT_EQ(SendResult::Failed, sender.sendDiscoveryDatagram("127.0.0.1", 0, "x"));
  EXPECT_EQ(SendResult::Failed, sender.sendDiscoveryDatagram("127.0.0.1", 65536, "x"));
  EXPECT_EQ(SendResult::Failed,
            sender.sendDiscoveryDatagram("127.0.0.1", 9, std::string(70000, 'x')));
}

TEST_F(DiscoverySenderTest, LoopbackDatagramIsTextAndOneZeroByte) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the kernel picks a free one and getsockname reads it back.
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t length = sizeof(addr);
  ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length));
  const int port = ntohs(addr.sin_port);

  DiscoverySender sender;
  const std::string text = "{\"presence\":true,\"nickname\":\"\xE5\xBC\xA0\"}\n";
  ASSERT_EQ(SendResult::Sent, sender.sendDiscoveryDatagram("127.0.0.1", port, text));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, ::poll(&p, 1, 5000));
  char buffer[512];
  const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
  // Built from the received length, because a plain C string would end at the zero byte and hide
  // it.
  EXPECT_EQ(text + std::string(1, '\0'), std::string(buffer, static_cast<std::size_t>(n)));

  sender.stop();
  EXPECT_TRUE(sender.isStopped());
  // The same address, port and text were sent successfully above, so stop() alone accounts for the
  // refusal.
  EXPECT_EQ(SendResult::Refused, sender.sendDiscoveryDatagram("127.0.0.1", port, text));
  ::close(fd);
}

}  // namespace
