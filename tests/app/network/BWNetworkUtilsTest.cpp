// Hotspot names, private address ranges and the interface lookups over a given network state.
#include "app/network/BWNetworkUtils.h"

#include <gtest/gtest.h>

#include "core/channel/discovery/LocalUser.h"

using platform::net::Ipv4Address;
using platform::net::LinkKind;
using platform::net::NetworkInterface;
using platform::net::NetworkSnapshot;

namespace {

// Base64 of "Zoë" and of bytes that are no UTF-8.
constexpr const char* kZoe = "Wm/Dqw==";
constexpr const char* kNotUtf8 = "/w==";

}  // namespace

TEST(BWNetworkUtils, RecognisesHotspotNames) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"A_a0-dW5rbm93bg", true},
      {"Fabc-x", true},
      {"Babcdef-x", true},      // six index characters
      {"Babcdefg-x", false},    // seven
      {"Bab-x", false},         // two
      {"Gabc-x", false},        // no such work mode
      {"aabc-x", false},
      {"Aabc-", false},         // nothing after "-"
      {"Aabc- x", false},       // white space right after "-"
      {"Aabc-\t", false},
      {"Aabc-\xC2\xA0x", false},  // a no-break space is white space too
      {"Aabc-x y", true},       // what follows is not looked at
      {"Aab-c-x", false},       // the first "-" ends the index part
      {"Aabc--", true},         // "-" is no white space
      {"", false},
      {"A", false},
      {"Aabc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWNetworkUtils::isBrindlowWifi(c.name), c.matches) << c.name;
  }
  EXPECT_TRUE(BWNetworkUtils::isBrindlowWifiWithWorkType("Xabc-y", "XY"));
  EXPECT_FALSE(BWNetworkUtils::isBrindlowWifiWithWorkType("Aabc-y", "XY"));
  EXPECT_FALSE(BWNetworkUtils::isBrindlowWifiWithWorkType("Aabc-y", ""));
}

TEST(BWNetworkUtils, DecodesHotspotNames) {
  const std::string zoe = std::string("AHxy0-") + kZoe;
  const struct {
    std::string name;
    uint32_t subnet, password, icon;
    std::string server;
    std::optional<std::string> user;
    std::optional<std::string> wifiPassword;
  } cases[] = {
      // Three index characters: "_" puts the owner on 192.168.1, the second gives the icon.
      {"A_a0-unknown", 1, 0, 0, "192.168.1.1", "unknown", std::nullopt},
      {"Cxb0-unknown", 0, 0, 1, "192.168.43.1", "unknown", std::nullopt},
      {"C_Z0-unknown", 1, 0, 1, "192.168.1.1", "unknown", std::nullopt},  // 61 % 10
      // An index character outside the alphabet still gives a valid icon.
      {"A__0-unknown", 1, 0, 0, "192.168.1.1", "unknown", std::nullopt},
      {"A0~0-unknown", 0, 0, 0, "192.168.43.1", "unknown", std::nullopt},
      // Four to six: bits of p0*62*62 + p1*62 + p2; characters after the third don't count.
      {zoe, 1, 0, 6, "192.168.1.1", "Zoë", std::nullopt},
      {std::string("AHxy0z-") + kZoe, 1, 0, 6, "192.168.1.1", "Zoë", std::nullopt},
      {"Bb000-unknown", 1, 1, 2, "192.168.1.1", "unknown", "40917253"},
      {"DZzz00-unknown", 3, 0, 14, "192.168.137.1", "unknown", std::nullopt},
      // Password index 2: the name's last eight characters, padded with "0" when shorter.
      {"A4h00-unknown", 0, 2, 0, "192.168.43.1", "unknown", "-unknown"},
      {"A4h00-Q", 0, 2, 0, "192.168.43.1", std::nullopt, "0A4h00-Q"},
      // Names that are no Base64 of UTF-8 leave the user name empty.
      {std::string("Aabc-") + kNotUtf8, 0, 0, 1, "192.168.43.1", std::nullopt, std::nullopt},
      {"Aabc-not*base64", 0, 0, 1, "192.168.43.1", std::nullopt, std::nullopt},
      {"Aabc-QQQQQ", 0, 0, 1, "192.168.43.1", std::nullopt, std::nullopt},
      {"Aabc-QQ", 0, 0, 1, "192.168.43.1", "A", std::nullopt},  // padding may be missing
      {"A\xff\xfe\xfd-QQ\x80", 0, 0, 0, "192.168.43.1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = BWNetworkUtils::brindlowWifiInfoFromSSID(c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->workMode, c.name.substr(0, 1)) << c.name;
    EXPECT_EQ(info->subnetIndex, c.subnet) << c.name;
    EXPECT_EQ(info->passwordIndex, c.password) << c.name;
    EXPECT_EQ(info->iconIndex, c.icon) << c.name;
    EXPECT_EQ(info->serverAddress(), c.server) << c.name;
    EXPECT_EQ(info->userName, c.user) << c.name;
    EXPECT_EQ(info->password, c.wifiPassword) << c.name;
  }
  for (const char* bad : {"", "home", "Aabc-", "Gabc-QQ", "A\xff\xfe-QQ"}) {
    EXPECT_FALSE(BWNetworkUtils::brindlowWifiInfoFromSSID(bad)) << bad;
  }
  EXPECT_EQ(BWNetworkUtils::charArray().size(), 62u);
  EXPECT_EQ(BWNetworkUtils::indexOfChar('Z'), 61);
  EXPECT_EQ(BWNetworkUtils::indexOfChar('-'), -1);
}

TEST(BWNetworkUtils, PrivateRangesCompareWholeOctets) {
  const struct {
    const char* address;
    bool isPrivate;
    bool isPhoneHotspot;
  } cases[] = {
      {"192.168.1.5", true, false},     {"192.168.43.100", true, false},
      {"172.20.10.2", true, true},      {"192.168.137.1", true, false},
      {"192.168.173.9", true, false},   {"192.168.10.5", false, false},
      {"192.168.100.5", false, false},  {"192.168.13.1", false, false},
      {"192.168.43", false, false},     {"172.20.100.2", false, false},
      {"172.20.1.2", false, false},     {"10.0.0.1", false, false},
      {"", false, false},               {"192.168.1.256", false, false},
      {"192.168.1.5 ", false, false},   {"x192.168.1.5", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BWNetworkUtils::isPrivateWifi(c.address), c.isPrivate) << c.address;
    EXPECT_EQ(BWNetworkUtils::isIosPrivateWifi(c.address), c.isPhoneHotspot) << c.address;
  }
}

namespace {

NetworkInterface iface(const std::string& name, unsigned index, LinkKind kind,
                       const std::string& address) {
  NetworkInterface i;
  i.name = name;
  i.index = index;
  i.kind = kind;
  i.up = i.running = true;
  i.ipv4 = Ipv4Address{name, address, "255.255.255.0", "10.0.0.255"};
  return i;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BWNetworkUtils::setSnapshotReader([this] { return mState; });
  }
  void TearDown() override { BWNetworkUtils::setSnapshotReader(nullptr); }
  void setState(std::vector<NetworkInterface> interfaces) {
    mState = NetworkSnapshot{};
    for (const auto& i : interfaces) mState.addresses.push_back(*i.ipv4);
    mState.interfaces = std::move(interfaces);
  }
  NetworkSnapshot mState;
};

}  // namespace

TEST_F(ReaderTest, LooksUpAddressesAndTheJoinedNetwork) {
  auto wifi = iface("wlan0", 3, LinkKind::Wireless, "192.168.1.20");
  wifi.ssid = "A_a0-unknown";
  wifi.bssid = "02:11:22:33:44:55";
  auto eth = iface("eth0", 2, LinkKind::Wired, "10.0.0.5");
  setState({eth, wifi});

  const auto all = BWNetworkUtils::getIpAddresses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("eth0").address, "10.0.0.5");
  EXPECT_EQ(all.at("eth0").gateway, "10.0.0.255");

  EXPECT_EQ(BWNetworkUtils::getIPAddress()->name, "wlan0");
  EXPECT_EQ(BWNetworkUtils::getSSID(), "A_a0-unknown");
  EXPECT_EQ(BWNetworkUtils::getApInfo(), (BWHotspot{"A_a0-unknown", "02:11:22:33:44:55"}));
  EXPECT_EQ(BWNetworkUtils::getHotspotIp(), "192.168.1.1");
  EXPECT_TRUE(BWNetworkUtils::isHotspotClient());

  // A network that is not one of the program's hotspots, then a wired LAN without a name.
  wifi.ssid = "Home";
  setState({eth, wifi});
  EXPECT_EQ(BWNetworkUtils::getHotspotIp(), "");
  EXPECT_FALSE(BWNetworkUtils::isHotspotClient());
  setState({eth});
  EXPECT_FALSE(BWNetworkUtils::getApInfo());
  EXPECT_FALSE(BWNetworkUtils::getSSID());
  EXPECT_EQ(BWNetworkUtils::getIPAddress()->address, "10.0.0.5");

  // The own hotspot's address comes first.
  auto ap = iface("wlan1", 4, LinkKind::Wireless, "192.168.43.1");
  ap.accessPoint = true;
  setState({eth, ap});
  EXPECT_EQ(BWNetworkUtils::getIPAddress()->address, "192.168.43.1");
  setState({});
  EXPECT_FALSE(BWNetworkUtils::getIPAddress());
}

TEST_F(ReaderTest, TheStartNetworkIsStoredOnceForThePresence) {
  sdk::channel::LocalUserManager::resetForTesting();
  auto wifi = iface("wlan0", 3, LinkKind::Wireless, "192.168.1.20");
  wifi.ssid = "First";
  setState({wifi});
  BWNetworkUtils::saveOriginWifiInfo();
  EXPECT_EQ(sdk::channel::LocalUserManager::getOriginSsid(), "First");
  wifi.ssid = "Second";
  setState({wifi});
  BWNetworkUtils::saveOriginWifiInfo();
  EXPECT_EQ(sdk::channel::LocalUserManager::getOriginSsid(), "First");
  sdk::channel::LocalUserManager::resetForTesting();
}
