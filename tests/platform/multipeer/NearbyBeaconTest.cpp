// The discovery beacon's text both ways, what a beacon from the network may not be, and which
// interfaces discovery runs on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/ScopedEnv.h"
#include "platform/multipeer/LinkLocalInterfaces.h"
#include "platform/multipeer/NearbyBeacon.h"
#include "platform/multipeer/NearbyDiscovery.h"
#include "platform/net/TestGuard.h"

using namespace platform::multipeer;
using testing_support::ScopedEnv;

namespace {

// A well-formed instance id of 32 lower-case hex digits. The refusal cases below borrow it so that
// the id is not what gets a beacon refused, except where a case replaces it on purpose.
const std::string kId = "0123456789abcdef0123456789abcdef";

// Hands decode the bytes and their length apart, as a datagram would arrive. A caller that does
// not care for the reason may leave it out: decode then writes into a local string, so it gets a
// real pointer either way.
std::optional<NearbyBeacon> decodeText(const std::string& text, std::string* reason = nullptr) {
  std::string ignored;
  return decode(text.data(), text.size(), reason ? reason : &ignored);
}

}  // namespace

// Encodes, decodes and compares whole beacons, so a field lost on either side shows up. The first
// name holds an apostrophe, quotes and a two-byte UTF-8 letter to exercise escaping. Query and Bye
// go through with no name and port 0, which a Hello may not have.
TEST(NearbyBeacon, EachKindSurvivesItsOwnText) {
  const std::vector<NearbyBeacon> beacons = {
      {NearbyBeacon::Kind::Hello,
       kId,
       "Anna's \"laptop\" \xc3\xa9",
       40123,
       {{"icon", "3"}, {"status", "2"}}},
      {NearbyBeacon::Kind::Hello, kId, "x", 1, {}},
      {NearbyBeacon::Kind::Query, kId, {}, 0, {}},
      {NearbyBeacon::Kind::Bye, kId, {}, 0, {}},
  };
  for (const auto& beacon : beacons) {
    const std::string text = encode(beacon);
    // Empty text is how encode refuses. Stopping here keeps a refusal from showing up later as a
    // confusing decode error.
    ASSERT_FALSE(text.empty()) << toString(beacon.kind);
    std::string reason;
    const auto back = decode(text.data(), text.size(), &reason);
    ASSERT_TRUE(back) << text << ": " << reason;
    EXPECT_EQ(*back, beacon) << text;
  }
}

// Each Hello in the list spoils one field of an otherwise acceptable beacon (kId, "x", port 1).
// Port 65536 is the first number past 16 bits. The name of kMaxBeaconBytes letters uses up the
// whole size limit by itself, so the JSON around it must push the text over.
TEST(NearbyBeacon, EncodeRefusesWhatNoPeerCouldRead) {
  const std::vector<NearbyBeacon> refused = {
      {NearbyBeacon::Kind::Hello, "not-an-id", "x", 1, {}},
      {NearbyBeacon::Kind::Hello, kId, "", 1, {}},
      {NearbyBeacon::Kind::Hello, kId, "x", 0, {}},
      {NearbyBeacon::Kind::Hello, kId, "x", 65536, {}},
      {NearbyBeacon::Kind::Hello, kId, std::string(kMaxBeaconBytes, 'n'), 1, {}},
  };
  for (const auto& beacon : refused) {
    EXPECT_EQ(encode(beacon), "") << beacon.name.size() << " " << beacon.port;
  }
  NearbyBeacon crowded{NearbyBeacon::Kind::Hello, kId, "x", 1, {}};
  // The loop runs to the limit inclusive, which makes kMaxInfoEntries + 1 different keys, one more
  // than allowed.
  for (std::size_t i = 0; i <= kMaxInfoEntries; ++i) crowded.info["k" + std::to_string(i)] = "v";
  EXPECT_EQ(encode(crowded), "");
}

TEST(NearbyBeacon, BadBeaconsAreRefusedWithAReason) {
  // Opens the JSON object with a valid service and id and leaves it open after a comma. Each case
  // that uses it appends its remaining fields and the closing brace.
  const std::string head = R"({"service":"brindlow-nearby","instance":")" + kId + R"(",)";
  struct Case {
    std::string text;
    std::string reason;
  };
  // Reasons are compared word for word, so a reworded message in decode must be changed here too.
  // The size case builds its name from kMaxBeaconBytes but spells out 2048 in the expected text.
  // The text with 1100 brackets is about 1200 bytes long, under that limit, so it reaches the JSON
  // reader instead of being refused for its size.
  const std::vector<Case> cases = {
      {"", "not JSON"},
      {"hello", "not JSON"},
      {head + R"("kind":"hello")", "not JSON"},  // cut short
      {"[1,2]", "not a JSON object"},
      {R"({"service":"other","kind":"query","instance":")" + kId + R"("})", "not of this service"},
      {R"({"kind":"query","instance":")" + kId + R"("})", "not of this service"},
      {head + R"("kind":7})", "kind is not a text"},
      {head + R"("kind":"shout"})", "unknown kind"},
      {R"({"service":"brindlow-nearby","kind":"query","instance":"ABC"})",
       "instance is not an instance id"},
      {R"({"service":"brindlow-nearby","kind":"bye","instance":12})",
       "instance is not an instance id"},
      {head + R"("kind":"hello","port":1})", "name is not a text"},
      {head + R"("kind":"hello","name":"","port":1})", "name is not a text"},
      {head + R"("kind":"hello","name":["x"],"port":1})", "name is not a text"},
      {head + R"("kind":"hello","name":"x","port":"80"})", "port is not a port number"},
      {head + R"("kind":"hello","name":"x","port":80.5})", "port is not a port number"},
      {head + R"("kind":"hello","name":"x","port":70000})", "port is not a port number"},
      {head + R"("kind":"hello","name":"x","port":0})", "port is not a port number"},
      {head + R"("kind":"hello","name":"x","port":1,"info":"icon"})", "info is not an object"},
      {head + R"("kind":"hello","name":"x","port":1,"info":{"icon":3}})",
       "info value is not a text"},
      {head + R"("kind":"hello","name":"x","port":1,"info":{"icon":null}})",
       "info value is not a text"},
      {head + R"("kind":"hello","name":")" + std::string(kMaxBeaconBytes, 'n') + R"(","port":1})",
       "larger than 2048 bytes"},
      // Nesting past the reader's limit makes it throw; it is refused like any bad text
      // (found by fuzz_nearby_wire: such a datagram ended the process).
      {head + R"("kind":"hello","name":)" + std::string(1100, '['), "not JSON"},
      {head + R"("kind":"hello","name":"x","port":1,"info":)" + std::string(20, '['), "not JSON"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a reason left by the one before cannot satisfy this one.
    std::string reason;
    EXPECT_FALSE(decodeText(c.text, &reason)) << c.text;
    EXPECT_EQ(reason, c.reason) << c.text;
  }
  // Fields of a later version are no fault.
  EXPECT_TRUE(decodeText(head + R"("kind":"query","extra":[1]})"));
}

// Feeds selectLinkLocal a made-up table in the layout of Linux's /proc/net/if_inet6, so the result
// does not depend on the machine's own interfaces.
TEST(LinkLocalInterfaces, OnlyUsableLinkLocalAddressesOfEligibleLinks) {
  // address, index, prefix, scope, flags, name
  const std::string table =
      "00000000000000000000000000000001 01 80 10 80       lo\n"
      "fe800000000000000000000000000001 01 40 20 80       lo\n"  // loopback link
      "fe800000000000000000000000000002 03 40 20 80     eth0\n"  // usable
      "fe800000000000000000000000000022 03 40 20 80     eth0\n"  // same link again
      "20010db8000000000000000000000002 03 40 00 00     eth0\n"  // global scope
      "fe800000000000000000000000000003 04 40 20 40    wlan0\n"  // tentative
      "fe800000000000000000000000000004 05 40 20 88    veth1\n"  // duplicate found
      "fe800000000000000000000000000005 06 40 20 80    down0\n"  // link down
      "fe80000000000000021122fffe334455 02 40 20 80     usb0\n"  // usable
      "garbage line\n";
  // Stands in for the check of the link itself. The down0 row has the same scope and flags as the
  // usable rows, so only this callback can leave it out.
  const auto eligible = [](const std::string& name) { return name != "lo" && name != "down0"; };
  // Ordered by interface index, not by table row: usb0 is the last usable row but has index 2. For
  // eth0 the first address, ::2, is kept and ::22 dropped. Addresses come out in short form, so
  // 0211:22ff:fe33:4455 loses its leading zero.
  const std::vector<LinkLocalInterface> expected = {
      {2, "usb0", "fe80::211:22ff:fe33:4455"},
      {3, "eth0", "fe80::2"},
  };
  // The plus sign turns the lambda into a plain function pointer, which works only while it
  // captures nothing. An empty name list sets no restriction; the next call shows a list narrowing
  // the result.
  EXPECT_EQ(selectLinkLocal(table, +eligible, {}), expected);
  EXPECT_EQ(selectLinkLocal(table, +eligible, {"eth0"}),
            (std::vector<LinkLocalInterface>{{3, "eth0", "fe80::2"}}));
}

TEST(NearbyDiscovery, GuardVerdicts) {
  struct Case {
    const char* underTest;
    const char* inNetns;
    bool refused;
  };
  // Refusal needs the first variable to be exactly "1" and the second to be anything but "1". A
  // first value of "0" or empty text counts as not under test, the same as unset, which null
  // stands for here.
  const Case cases[] = {
      {nullptr, nullptr, false}, {"1", nullptr, true},  {"1", "0", true},
      {"1", "1", false},         {"0", nullptr, false}, {"", nullptr, false},
  };
  for (const auto& c : cases) {
    ScopedEnv underTest("BRINDLOW_UNDER_TEST", c.underTest);
    ScopedEnv inNetns("BRINDLOW_IN_NETNS", c.inNetns);
    EXPECT_EQ(platform::net::underTestOutsideNetns(), c.refused)
        << (c.underTest ? c.underTest : "unset") << " " << (c.inNetns ? c.inNetns : "unset");
  }
}

// A test in the machine's own namespace (marked here too, so that running the test program
// by hand is just as safe): no interface is used and nothing starts.
TEST(NearbyDiscovery, UnderTestOutsideANamespaceNothingStarts) {
  // The pair that GuardVerdicts expects to be refused. It has to be in place before the calls
  // below. Name "x" and port 1 are values a Hello beacon accepts, so the arguments give no cause
  // for a refusal.
  ScopedEnv underTest("BRINDLOW_UNDER_TEST", "1");
  ScopedEnv inNetns("BRINDLOW_IN_NETNS", nullptr);
  EXPECT_TRUE(listLinkLocalInterfaces().empty());
  NearbyAdvertiser advertiser;
  EXPECT_FALSE(advertiser.start("x", 1, {}));
  NearbyBrowser browser;
  EXPECT_FALSE(browser.start({}));
}

TEST(NearbyDiscovery, InstanceIdIsOnePerProcessAndWellFormed) {
  EXPECT_TRUE(isInstanceId(nearbyInstanceId()));
  // An id made anew on each call would pass the check above and fail this one.
  EXPECT_EQ(nearbyInstanceId(), nearbyInstanceId());
}
