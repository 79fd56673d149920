// Which interface stands for the network, the overrides a setting declares, and the watcher's
// change detection over a fake event source.
#include "platform/net/NetworkState.h"

#include <gtest/gtest.h>

#include <deque>

#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/NetworkWatcher.h"
#include "platform/net/SystemNetwork.h"

using platform::net::ChangeEventSource;
using platform::net::Ipv4Address;
using platform::net::LinkKind;
using platform::net::NetworkInterface;
using platform::net::NetworkOverrides;
using platform::net::NetworkSnapshot;
using platform::net::NetworkSummary;
using platform::net::NetworkWatcher;

namespace {

// Makes an interface that is up and running, so a test switches off just the flag it is about.
// Without an address, ipv4 stays empty, which differs from holding an empty address.
NetworkInterface link(const std::string& name, unsigned index, LinkKind kind,
                      const std::string& address = "", const std::string& netmask = "255.255.255.0",
                      const std::string& broadcast = "") {
  NetworkInterface i;
  i.name = name;
  i.index = index;
  i.kind = kind;
  i.up = true;
  i.running = true;
  if (!address.empty()) i.ipv4 = Ipv4Address{name, address, netmask, broadcast};
  return i;
}

// Fills the address list from the interfaces so that the two agree. The loop reads the snapshot's
// own vector, because the parameter has been moved from by then.
NetworkSnapshot snapshotOf(std::vector<NetworkInterface> interfaces, bool internet = false) {
  NetworkSnapshot s;
  s.interfaces = std::move(interfaces);
  for (const auto& i : s.interfaces) {
    if (i.ipv4) s.addresses.push_back(*i.ipv4);
  }
  s.internet = internet;
  return s;
}

}  // namespace

// Pins the ranking: own hotspot, then the interface with the default route, then wireless, wired
// and virtual, with link-local addresses after these and cellular last. Where several interfaces
// compete, the winner is not the first in the list, so simply taking the first would fail.
TEST(NetworkState, ChoosesTheInterfaceThatStandsForTheNetwork) {
  auto wifi = link("wlan0", 3, LinkKind::Wireless, "192.168.1.20");
  wifi.ssid = "Home";
  auto ap = link("wlan1", 4, LinkKind::Wireless, "192.168.43.1");
  ap.accessPoint = true;
  auto wired = link("eth0", 2, LinkKind::Wired, "10.0.0.5");
  auto routed = link("eth1", 6, LinkKind::Wired, "10.1.0.5");
  // This one is wired and has a higher index than wlan0, so it can win against it only through its
  // route.
  routed.defaultRoute = true;
  auto veth = link("veth0", 5, LinkKind::Virtual, "10.231.0.1");
  // 169.254.x.x is the range a host assigns itself when nobody gives it an address. Being wired
  // with index 1, this interface would beat veth0 if the address were not looked at.
  auto linkLocal = link("eth2", 1, LinkKind::Wired, "169.254.3.4");
  auto noCarrier = link("eth3", 1, LinkKind::Wired, "10.9.0.1");
  // Up but without carrier; wlan2 below is the reverse, running but not up. Either flag missing
  // rules an interface out.
  noCarrier.running = false;
  auto down = link("wlan2", 1, LinkKind::Wireless, "10.8.0.1");
  down.up = false;
  auto lo = link("lo", 1, LinkKind::Loopback, "127.0.0.1", "255.0.0.0");
  auto vpn = link("tun0", 1, LinkKind::Tunnel, "10.7.0.2");
  auto modem = link("wwan0", 9, LinkKind::Cellular, "100.64.1.2");
  auto noAddress = link("eth9", 1, LinkKind::Wired);

  struct Case {
    const char* what;
    std::vector<NetworkInterface> interfaces;
    NetworkSummary::Kind kind;
    // Empty when no interface qualifies.
    std::string chosen;
  };
  const Case cases[] = {
      {"own hotspot wins over a joined network", {wifi, ap}, NetworkSummary::Kind::OwnHotspot,
       "wlan1"},
      {"wireless before wired", {wired, wifi}, NetworkSummary::Kind::LocalNetwork, "wlan0"},
      {"default route first", {wifi, routed}, NetworkSummary::Kind::LocalNetwork, "eth1"},
      {"wired before virtual", {veth, wired}, NetworkSummary::Kind::LocalNetwork, "eth0"},
      {"a virtual LAN counts", {lo, veth}, NetworkSummary::Kind::LocalNetwork, "veth0"},
      {"link-local last", {linkLocal, veth}, NetworkSummary::Kind::LocalNetwork, "veth0"},
      {"link-local when alone", {linkLocal}, NetworkSummary::Kind::LocalNetwork, "eth2"},
      {"cellular when no LAN", {lo, modem, vpn}, NetworkSummary::Kind::Cellular, "wwan0"},
      {"LAN before cellular", {modem, wired}, NetworkSummary::Kind::LocalNetwork, "eth0"},
      {"no carrier, down, no address, loopback and tunnels are nothing",
       {noCarrier, down, noAddress, lo, vpn}, NetworkSummary::Kind::None, ""},
  };
  for (const auto& c : cases) {
    const NetworkSummary s = summarize(snapshotOf(c.interfaces));
    EXPECT_EQ(s.kind, c.kind) << c.what;
    EXPECT_EQ(s.interfaceName, c.chosen) << c.what;
  }

  // All the details have to come from the chosen wlan0 and none from eth0, which is listed first.
  // The internet flag belongs to the snapshot as a whole, not to an interface.
  const NetworkSummary joined = summarize(snapshotOf({wired, wifi}, true));
  EXPECT_EQ(joined.address, "192.168.1.20");
  EXPECT_EQ(joined.ssid, "Home");
  EXPECT_FALSE(joined.wired);
  EXPECT_TRUE(joined.internet);
  const NetworkSummary lan = summarize(snapshotOf({veth}));
  // A virtual interface is reported as wired, since the summary tells wireless from everything
  // else on a LAN.
  EXPECT_TRUE(lan.wired);
  EXPECT_TRUE(lan.ssid.empty());
}

TEST(NetworkState, OverridesComeFromUserDefaultsAndNameOrMarkInterfaces) {
  testing_support::TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  // The stored value is an object keyed by interface name, each entry holding that interface's
  // settings.
  Json::Value stored(Json::objectValue);
  stored["veth0"]["ssid"] = "Lab";
  stored["veth0"]["bssid"] = "02:00:00:00:00:01";
  stored["veth1"]["hotspot"] = true;
  stored["eth0"] = "not an object";
  stored["eth1"]["ssid"] = 5;  // wrong type: ignored
  ASSERT_TRUE(defaults.setJson(NetworkOverrides::kDefaultsKey, stored));

  const NetworkOverrides overrides = NetworkOverrides::fromDefaults(defaults);
  // Of four stored entries three remain: eth0 is dropped because its value is no object, while
  // eth1 stays and just loses the field of the wrong type.
  ASSERT_EQ(overrides.interfaces.size(), 3u);
  EXPECT_EQ(overrides.interfaces.at("veth0").ssid, "Lab");
  EXPECT_TRUE(overrides.interfaces.at("veth1").ownHotspot);
  EXPECT_FALSE(overrides.interfaces.at("eth1").ssid);

  NetworkSnapshot s = snapshotOf({link("veth0", 2, LinkKind::Virtual, "10.0.0.1"),
                                  link("veth1", 3, LinkKind::Virtual, "192.168.43.1")});
  // Changes the snapshot in place, so the lookups and summaries that follow see the declared
  // values.
  overrides.apply(s);
  EXPECT_EQ(s.find("veth0")->ssid, "Lab");
  EXPECT_EQ(s.find("veth0")->bssid, "02:00:00:00:00:01");
  EXPECT_TRUE(s.find("veth1")->accessPoint);
  EXPECT_EQ(summarize(s).kind, NetworkSummary::Kind::OwnHotspot);
  // Takes away veth1, the last one and the declared hotspot. veth0 is then all that is left, and
  // its declared name reaches the summary.
  s.interfaces.pop_back();
  EXPECT_EQ(summarize(s).ssid, "Lab");

  platform::UserDefaults other(dir.path() / "other.json");
  ASSERT_TRUE(overrides.saveTo(other));
  // Compares with the parsed overrides, not the stored JSON, so the parts ignored in reading need
  // not come back.
  EXPECT_EQ(NetworkOverrides::fromDefaults(other), overrides);

  // Nothing was stored here, and a missing setting reads as no overrides, not as a failure.
  platform::UserDefaults empty(dir.path() / "empty.json");
  EXPECT_TRUE(NetworkOverrides::fromDefaults(empty).empty());
}

TEST(NetworkState, SystemReaderSeesLoopback) {
  // Reads only: the machine's own interfaces are never changed here.
  const NetworkSnapshot s = platform::net::readSystemNetwork();
  const NetworkInterface* lo = s.find("lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->kind, LinkKind::Loopback);
  ASSERT_TRUE(lo->ipv4);
  EXPECT_EQ(lo->ipv4->address, "127.0.0.1");
  EXPECT_EQ(lo->ipv4->netmask, "255.0.0.0");
  bool listed = false;
  for (const auto& a : platform::net::listIpv4Addresses()) listed |= a.address == "127.0.0.1";
  EXPECT_TRUE(listed);
}

namespace {

// Events fired by the test, on the test's thread.
class FakeEvents final : public ChangeEventSource {
 public:
  // A refused start keeps no handler, so a later fire() does nothing.
  bool start(Handler changed) override {
    if (refuse) return false;
    handler = std::move(changed);
    return true;
  }
  void stop() override { handler = nullptr; }
  void fire() {
    if (handler) handler();
  }
  Handler handler;
  bool refuse = false;
};

// Puts a watcher between a state the test edits and events the test fires. Changing mState alone
// reports nothing; the watcher reads it again when an event arrives and compares.
class WatcherTest : public ::testing::Test {
 protected:
  WatcherTest() {
    auto events = std::make_unique<FakeEvents>();
    // The pointer is taken before the source is moved into the watcher, which owns it from then
    // on. It is valid as long as mWatcher lives.
    mEvents = events.get();
    mWatcher = std::make_unique<NetworkWatcher>([this] { return mState; }, std::move(events));
  }
  // Replaces the whole snapshot, so it also clears an SSID set earlier and turns internet back on.
  void setAddress(const std::string& address, const std::string& netmask = "255.255.255.0",
                  const std::string& broadcast = "10.0.0.255") {
    mState = snapshotOf({link("eth0", 2, LinkKind::Wired, address, netmask, broadcast)}, true);
  }

  // Declared before mWatcher and so destroyed after it, since the watcher's reader refers to it.
  NetworkSnapshot mState;
  FakeEvents* mEvents = nullptr;
  std::unique_ptr<NetworkWatcher> mWatcher;
  std::vector<std::string> mReported;
};

}  // namespace

TEST_F(WatcherTest, ReportsOncePerChangeOfAddressNetmaskGatewayOrNetwork) {
  setAddress("10.0.0.5");
  ASSERT_TRUE(mWatcher->start([this](const NetworkSnapshot& s) {
    const auto summary = summarize(s);
    // The gateway printed here is the broadcast address given to setAddress, as the expected lines
    // below show.
    mReported.push_back(summary.address + "/" + summary.netmask + " " + summary.gateway);
  }));
  mEvents->fire();  // the state it started with is no change
  mEvents->fire();
  EXPECT_TRUE(mReported.empty());

  setAddress("10.0.0.6");
  mEvents->fire();
  mEvents->fire();  // a second event of the same burst reads the same state
  setAddress("10.0.0.6", "255.255.0.0");
  mEvents->fire();
  setAddress("10.0.0.6", "255.255.0.0", "10.0.255.255");
  mEvents->fire();
  // The SSID and the internet flag are not in the reported text, yet each change counts. That is
  // why the last four expected lines are equal.
  mState.interfaces[0].ssid = "Lab";
  mEvents->fire();
  mState.internet = false;
  mEvents->fire();
  // A change and its undoing are two changes.
  setAddress("10.0.0.6", "255.255.0.0", "10.0.255.255");
  // This resets both the SSID and the internet flag. Two differences seen at one event make one
  // report, which brings the total to six.
  mEvents->fire();
  EXPECT_EQ(mReported, (std::vector<std::string>{"10.0.0.6/255.255.255.0 10.0.0.255",
                                                 "10.0.0.6/255.255.0.0 10.0.0.255",
                                                 "10.0.0.6/255.255.0.0 10.0.255.255",
                                                 "10.0.0.6/255.255.0.0 10.0.255.255",
                                                 "10.0.0.6/255.255.0.0 10.0.255.255",
                                                 "10.0.0.6/255.255.0.0 10.0.255.255"}));

  mWatcher->stop();
  setAddress("10.0.0.7");
  mEvents->fire();
  EXPECT_EQ(mReported.size(), 6u);
  // Reading goes straight to the state and works while the watcher is stopped.
  EXPECT_EQ(summarize(mWatcher->read()).address, "10.0.0.7");
}

TEST_F(WatcherTest, RestartTakesTheStateAtRestartAsItsBaseline) {
  setAddress("10.0.0.5");
  auto listener = [this](const NetworkSnapshot& s) { mReported.push_back(summarize(s).address); };
  ASSERT_TRUE(mWatcher->start(listener));
  mWatcher->stop();
  setAddress("10.0.0.6");
  ASSERT_TRUE(mWatcher->start(listener));
  mEvents->fire();
  EXPECT_TRUE(mReported.empty());
  // A source that can't start must make the watcher's own start fail, so the caller learns that no
  // changes will come.
  mEvents->refuse = true;
  mWatcher->stop();
  EXPECT_FALSE(mWatcher->start(listener));
}
