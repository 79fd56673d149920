// Nearby discovery between network namespaces whose links have only IPv6 link-local
// addresses: every browser finds every advertiser once with its discovery texts, a peer that
// stops or dies is lost within 4 s, and a flood of made-up or broken beacons fills no more
// than the bounded list.
#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetNs.h"
#include "NetNsTest.h"
#include "platform/log/PlatformLog.h"
#include "platform/multipeer/NearbyDiscovery.h"
#include "platform/net/NetlinkEvents.h"

using brindlow::test::ChildChannel;
using brindlow::test::NetNs;
using brindlow::test::NsChild;
using platform::multipeer::NearbyAdvertiser;
using platform::multipeer::NearbyBrowser;
using platform::multipeer::NearbyPeer;
using platform::multipeer::NearbySettings;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::map<std::string, std::string> kInfo = {{"icon", "3"}, {"status", "2"}};

// "found <name> <port> icon=<icon> status=<status> on=<interface name>"
std::string describe(const NearbyPeer& peer) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(peer.interface, name)) std::snprintf(name, sizeof name, "?");
  std::string line = "found " + peer.name + " " + std::to_string(peer.port);
  for (const auto& [key, value] : peer.info) line += " " + key + "=" + value;
  return line + " on=" + name;
}

// The child's log lines go to the parent too.
void forwardLog(const ChildChannel& out) {
  platform::setLogSink(
      [&out](const char*, const std::string& message) { out.send("log " + message); });
}

// forwardLog, and the log's debug lines too: why nothing started is one (no fault on a machine
// without IPv6, so never a warning).
void forwardLogAndDebug(const ChildChannel& out) {
  forwardLog(out);
  platform::setLogOnlySink(
      [&out](platform::LogLevel level, const char*, const std::string& message) {
        if (level == platform::LogLevel::Debug) out.send("log " + message);
      },
      platform::LogLevel::Debug);
}

// Advertises as "peer<i>" and browses until `browseUntil`, writing what the browser reports;
// the advertiser says bye a while later, once every browser of the test has stopped.
int advertiseAndBrowse(const ChildChannel& out, int i,
                       std::chrono::system_clock::time_point browseUntil) {
  forwardLog(out);
  NearbyBrowser browser;
  NearbyAdvertiser advertiser;
  if (!advertiser.start("peer" + std::to_string(i), 4000 + i, kInfo)) return 2;
  if (!browser.start({[&out](const NearbyPeer& peer) { out.send(describe(peer)); },
                      [&out](const std::string&) { out.send("lost"); }})) {
    return 3;
  }
  out.send("started");
  std::this_thread::sleep_until(browseUntil);
  browser.stop();
  std::this_thread::sleep_for(500ms);
  advertiser.stop();
  return 0;
}

std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) kept.push_back(line);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class NearbyDiscoveryNetTest : public brindlow::test::NetNsTest {
 protected:
  void makeLinks(int count) {
    ASSERT_NO_FATAL_FAILURE(
        makeNamespaces(count, NetNs::Route::None, NetNs::Addressing::LinkLocalOnly));
  }

  // Every namespace advertises and browses at once; each must find every other once.
  void everyoneFindsEveryoneOnce(int count) {
    std::vector<NsChild> children;
    const auto browseUntil = std::chrono::system_clock::now() + 2500ms;
    for (int i = 0; i < count; ++i) {
      children.push_back(mNs->start(i, [i, browseUntil](const ChildChannel& out) {
        return advertiseAndBrowse(out, i, browseUntil);
      }));
    }
    for (int i = 0; i < count; ++i) {
      const NsChild::Result result = children[static_cast<std::size_t>(i)].wait(20s);
      ASSERT_TRUE(result.exited) << i;
      ASSERT_EQ(result.exitCode, 0) << i << "\n" << join(result.lines);
      std::vector<std::string> expected;
      for (int j = 0; j < count; ++j) {
        if (j != i) {
          expected.push_back("found peer" + std::to_string(j) + " " + std::to_string(4000 + j) +
                             " icon=3 status=2 on=" + NetNs::kInterface);
        }
      }
      EXPECT_EQ(only(result.lines, "found"), expected) << i << "\n" << join(result.lines);
      EXPECT_EQ(only(result.lines, "lost"), std::vector<std::string>{}) << i;
    }
  }

  // Browses in namespace 0 and answers the time from `found` to `lost` of the advertiser in
  // namespace 1; `end` ends the advertiser once it was found.
  void lostWithin(std::chrono::milliseconds limit, bool kill) {
    NsChild browser = mNs->start(0, [](const ChildChannel& out) {
      NearbyBrowser b;
      if (!b.start({[&out](const NearbyPeer& peer) { out.send(describe(peer)); },
                    [&out](const std::string&) { out.send("lost"); }})) {
        return 3;
      }
      std::this_thread::sleep_for(10s);
      b.stop();
      return 0;
    });
    NsChild advertiser = mNs->start(1, [kill](const ChildChannel& out) {
      NearbyAdvertiser a;
      if (!a.start("leaving", 4001, {})) return 2;
      std::this_thread::sleep_for(kill ? 60s : 1500ms);  // the parent kills it before
      a.stop();
      out.send("stopped");
      return 0;
    });
    std::string line;
    ASSERT_TRUE(browser.readLine(&line, 5s));
    EXPECT_EQ(line, std::string("found leaving 4001 on=") + NetNs::kInterface);
    if (kill) {
      ::kill(advertiser.pid(), SIGKILL);
    } else {
      ASSERT_TRUE(advertiser.readLine(&line, 5s));
      ASSERT_EQ(line, "stopped");
    }
    const auto ended = Clock::now();
    ASSERT_TRUE(browser.readLine(&line, limit + 1s)) << "never lost";
    EXPECT_EQ(line, "lost");
    EXPECT_LT(Clock::now() - ended, limit);
  }
};

}  // namespace

TEST_F(NearbyDiscoveryNetTest, TwoNamespacesFindEachOtherOnce) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  everyoneFindsEveryoneOnce(2);
}

TEST_F(NearbyDiscoveryNetTest, ThreeOnABridgeFindEachOtherOnce) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(3));
  if (IsSkipped()) return;
  everyoneFindsEveryoneOnce(3);
}

// A second link between the same two namespaces: each hears the other on both, and still
// finds it once.
TEST_F(NearbyDiscoveryNetTest, APeerHeardOnTwoLinksIsFoundOnce) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  ASSERT_TRUE(brindlow::test::runIp({"link", "add", "second", "netns", mNs->name(0), "type", "veth",
                                     "peer", "name", "second", "netns", mNs->name(1)}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(brindlow::test::runIp({"-n", mNs->name(i), "link", "set", "second", "up"}));
  }
  // The browsers below look for a link-local address on each link as they start.
  for (int i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(brindlow::test::waitForRunningLink(mNs->name(i), "second", true, &error)) << error;
  }
  NsChild hears = mNs->start(0, [](const ChildChannel& out) {
    // One browser on all links; one on each link alone shows that both carry the beacons.
    std::vector<std::unique_ptr<NearbyBrowser>> browsers;
    for (const std::string only : {"", "veth0", "second"}) {
      NearbySettings settings;
      if (!only.empty()) settings.interfaces = {only};
      const std::string label = only.empty() ? "all" : only;
      browsers.push_back(std::make_unique<NearbyBrowser>(settings));
      if (!browsers.back()->start(
              {[&out, label](const NearbyPeer& peer) { out.send(label + " " + describe(peer)); },
               [&out, label](const std::string&) { out.send(label + " lost"); }})) {
        return 3;
      }
    }
    std::this_thread::sleep_for(3s);
    for (auto& b : browsers) b->stop();
    return 0;
  });
  NsChild says = mNs->start(1, [](const ChildChannel& out) {
    forwardLog(out);
    NearbyAdvertiser a;
    if (!a.start("twice", 4001, {})) return 2;
    std::this_thread::sleep_for(4s);
    a.stop();
    return 0;
  });
  const NsChild::Result result = hears.wait(20s);
  ASSERT_EQ(result.exitCode, 0) << join(result.lines);
  const auto found = only(result.lines, "all found");
  ASSERT_EQ(found.size(), 1u) << join(result.lines);
  EXPECT_EQ(found[0].rfind("all found twice 4001 on=", 0), 0u) << found[0];
  EXPECT_EQ(only(result.lines, "veth0 "),
            std::vector<std::string>{"veth0 found twice 4001 on=veth0"});
  EXPECT_EQ(only(result.lines, "second "),
            std::vector<std::string>{"second found twice 4001 on=second"});
}

TEST_F(NearbyDiscoveryNetTest, AStoppedAdvertiserIsLostAtOnce) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  lostWithin(1s, false);  // its bye says so
}

TEST_F(NearbyDiscoveryNetTest, AKilledAdvertiserIsLostWithinFourSeconds) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  lostWithin(4s, true);  // no bye: its silence says so
}

// Beacons of thousands of made-up instances, and broken ones, from namespace 1: the browser
// keeps at most its bound of peers and says why it ignores the rest.
TEST_F(NearbyDiscoveryNetTest, AFloodOfMadeUpBeaconsFillsOnlyTheBoundedList) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  NsChild browser = mNs->start(0, [](const ChildChannel& out) {
    forwardLog(out);
    NearbySettings settings;
    settings.maxPeers = 20;
    NearbyBrowser b(settings);
    if (!b.start({[&out](const NearbyPeer&) { out.send("found"); },
                  [&out](const std::string&) { out.send("lost"); }})) {
      return 3;
    }
    out.send("started");
    std::this_thread::sleep_for(2500ms);
    b.stop();
    return 0;
  });
  std::string line;
  ASSERT_TRUE(browser.readLine(&line, 5s));
  ASSERT_EQ(line, "started");
  NsChild flooder = mNs->start(1, [](const ChildChannel&) {
    const NearbySettings settings;
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 2;
    const unsigned index = ::if_nametoindex(NetNs::kInterface);
    int hops = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    sockaddr_in6 group{};
    group.sin6_family = AF_INET6;
    group.sin6_port = htons(settings.port);
    group.sin6_scope_id = index;
    if (::inet_pton(AF_INET6, settings.group.c_str(), &group.sin6_addr) != 1) return 4;
    std::vector<std::string> beacons = {"not json", R"({"service":"other"})",
                                        std::string(3000, ' ')};
    for (int i = 0; i < 2000; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i + 1);
      beacons.push_back(R"({"service":"brindlow-nearby","kind":"hello","instance":")" +
                        std::string(id) + R"(","name":"fake","port":1})");
    }
    for (const auto& beacon : beacons) {
      ::sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<const sockaddr*>(&group),
               sizeof group);
      // A pace the receiver's socket buffer keeps up with.
      std::this_thread::sleep_for(100us);
    }
    ::close(fd);
    return 0;
  });
  const NsChild::Result flood = flooder.wait(20s);
  ASSERT_EQ(flood.exitCode, 0);
  const NsChild::Result result = browser.wait(20s);
  ASSERT_EQ(result.exitCode, 0) << join(result.lines);
  EXPECT_EQ(only(result.lines, "found").size(), 20u) << join(result.lines);
  const std::string text = join(result.lines);
  EXPECT_NE(text.find(": not JSON"), std::string::npos) << text;
  EXPECT_NE(text.find(": not of this service"), std::string::npos) << text;
  EXPECT_NE(text.find(": larger than 2048 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find(": too many peers already (20)"), std::string::npos) << text;
  // One line per reason and burst, not one per beacon.
  EXPECT_LT(only(result.lines, "log ").size(), 10u) << text;
}

// Discovery follows IPv6 addresses through the event source; the network watcher's sources
// keep to IPv4 and links.
TEST_F(NearbyDiscoveryNetTest, AddressEventsIncludeIpv6OnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  NsChild child = mNs->start(0, [](const ChildChannel& out) {
    int address = 1;
    for (const bool ipv6 : {false, true}) {
      platform::net::NetlinkEventSource::Options options;
      options.ipv6Addresses = ipv6;
      platform::net::NetlinkEventSource source(options);
      std::atomic<int> calls{0};
      if (!source.start([&calls] { ++calls; })) return 2;
      const std::string text = "fd00::" + std::to_string(address++) + "/64";
      if (!brindlow::test::runIp({"-6", "addr", "add", text, "dev", NetNs::kInterface, "nodad"})) {
        return 3;
      }
      std::this_thread::sleep_for(600ms);
      source.stop();
      out.send(std::string(ipv6 ? "ipv6" : "ipv4") + (calls > 0 ? " called" : " quiet"));
    }
    return 0;
  });
  const NsChild::Result result = child.wait(20s);
  ASSERT_EQ(result.exitCode, 0) << join(result.lines);
  EXPECT_EQ(result.lines, (std::vector<std::string>{"ipv4 quiet", "ipv6 called"}));
}

// With no usable link-local address anywhere, nothing starts, and one line says why.
TEST_F(NearbyDiscoveryNetTest, WithoutALinkLocalAddressNothingStarts) {
  ASSERT_NO_FATAL_FAILURE(makeLinks(2));
  if (IsSkipped()) return;
  NsChild child = mNs->start(0, [](const ChildChannel& out) {
    forwardLogAndDebug(out);
    if (!brindlow::test::runIp({"link", "set", NetNs::kInterface, "down"})) return 2;
    NearbyBrowser browser;
    NearbyAdvertiser advertiser;
    out.send(browser.start({}) ? "browsing" : "not browsing");
    out.send(advertiser.start("x", 1, {}) ? "advertising" : "not advertising");
    return 0;
  });
  const NsChild::Result result = child.wait(20s);
  ASSERT_EQ(result.exitCode, 0) << join(result.lines);
  EXPECT_EQ(
      result.lines,
      (std::vector<std::string>{
          "log not browsing: no interface has a usable link-local address", "not browsing",
          "log not advertising: no interface has a usable link-local address", "not advertising"}));
}
