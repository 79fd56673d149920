// The network info's change marks and the manager's announcements, over a fake network whose
// events the test fires, with the main loop on virtual time.
#include "app/network/BWNetworkManager.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"

using platform::net::Ipv4Address;
using platform::net::LinkKind;
using platform::net::NetworkInterface;
using platform::net::NetworkSnapshot;
using platform::net::NetworkSummary;
using platform::notify::Notification;

namespace {

// Checks the change marks of a network info object and the announcements a manager makes from
// them. The first tests hand prepared summaries or single values straight to the info. The fixture
// tests go the whole way: the test sets a state in a fake source, the manager reads it at the
// start, on an event or on request, and queues its announcement on the main loop. Names land in
// the fixture's list when that loop is run, so a test must change, fire and then collect, in this
// order.
NetworkSummary lan(const std::string& address, const std::string& ssid = "Home",
                   const std::string& netmask = "255.255.255.0") {
  NetworkSummary s;
  s.kind = NetworkSummary::Kind::LocalNetwork;
  s.interfaceName = "wlan0";
  s.address = address;
  s.netmask = netmask;
  s.gateway = "192.168.1.255";
  s.ssid = ssid;
  s.bssid = "02:00:00:00:00:01";
  return s;
}

// Sets no netmask, gateway or network name, so a case built with this differs from another by its
// kind and address alone.
NetworkSummary ofKind(NetworkSummary::Kind kind, const std::string& address = "") {
  NetworkSummary s;
  s.kind = kind;
  s.address = address;
  s.interfaceName = "x0";
  return s;
}

}  // namespace

// takeChanges() returns the marks and clears them, while wifiChanged() and its siblings just look.
// Each step therefore has to end with the marks taken, or the next check would see an old one.
TEST(BWNetworkInfo, SettersMarkOnlyRealChanges) {
  BWNetworkInfo info;
  EXPECT_EQ(info.description(),
            "BWNetworkInfo[address=, SSID=, wifi=No, celluar=No, internet=No, hotspot=No]");
  // These calls repeat the values a fresh info already has, as the description above shows them,
  // so no mark may appear.
  info.setWifiEnabled(false);
  info.setHotspotEnabled(false);
  info.assignAddress(std::nullopt);
  info.assignHotspot(std::nullopt);
  EXPECT_FALSE(info.wifiChanged());

  info.assignAddress(BWNetAddress{"wlan0", "192.168.1.5", "255.255.255.0", "192.168.1.255"});
  EXPECT_TRUE(info.takeChanges().localNetwork);
  info.assignAddress(BWNetAddress{"wlan0", "192.168.1.5", "255.255.255.0", "192.168.1.255"});
  EXPECT_FALSE(info.wifiChanged());
  info.assignAddress(BWNetAddress{"wlan0", "192.168.1.5", "255.255.0.0", "192.168.1.255"});
  EXPECT_TRUE(info.takeChanges().localNetwork);  // the netmask alone is a change
  info.assignAddress(BWNetAddress{"wlan0", "192.168.1.5", "255.255.0.0", "192.168.255.255"});
  EXPECT_TRUE(info.takeChanges().localNetwork);  // and so is the gateway
  info.assignAddress(std::nullopt);
  EXPECT_EQ(info.address(), "");
  EXPECT_EQ(info.netmask(), "");
  EXPECT_TRUE(info.takeChanges().localNetwork);

  info.assignHotspot(BWHotspot{"Home", "02:00:00:00:00:01"});
  EXPECT_TRUE(info.takeChanges().localNetwork);
  // The name stays "Home" and just the BSSID moves, as when roaming between access points. The new
  // BSSID is stored, but no change is marked.
  info.assignHotspot(BWHotspot{"Home", "02:00:00:00:00:02"});  // another access point
  EXPECT_FALSE(info.wifiChanged());
  EXPECT_EQ(info.BSSID(), "02:00:00:00:00:02");
  // The switch goes on and off again before the marks are read, and the change is still reported:
  // a mark tells that a value moved, not that the end value differs.
  info.setWifiEnabled(true);
  info.setWifiEnabled(false);  // turning Wi-Fi off keeps the network's name
  EXPECT_EQ(info.SSID(), "Home");
  EXPECT_TRUE(info.takeChanges().localNetwork);

  info.setCellularEnabled(true);
  EXPECT_TRUE(info.celluarChanged());
  EXPECT_FALSE(info.wifiChanged());
  info.setInternetEnabled(true);
  // One call takes the marks of all kinds. The cellular switch set above is still unread here, and
  // localNetwork stays false, so cellular alone does not count as a change of the local network.
  const auto changes = info.takeChanges();
  EXPECT_TRUE(changes.internet);
  EXPECT_FALSE(changes.localNetwork);
  EXPECT_FALSE(info.internetChanged());
}

// The two answers are separate: valid asks for a joined network with a usable address and a name,
// supported asks whether sharing can run. The own hotspot shows the difference, being supported
// without a valid Wi-Fi.
TEST(BWNetworkInfo, ValidWifiAndSupportedNetworks) {
  const struct {
    const char* what;
    NetworkSummary state;
    bool valid;
    bool supported;
  } cases[] = {
      {"a named network", lan("192.168.1.5"), true, true},
      {"link-local address", lan("169.254.1.5"), false, false},
      {"zero network", lan("0.1.2.3"), false, false},
      {"short address", lan("1.2.3"), false, false},
      {"no name", lan("192.168.1.5", ""), false, false},
      {"own hotspot", ofKind(NetworkSummary::Kind::OwnHotspot, "192.168.43.1"), false, true},
      {"cellular", ofKind(NetworkSummary::Kind::Cellular, "100.64.0.2"), false, false},
      {"nothing", ofKind(NetworkSummary::Kind::None), false, false},
  };
  for (const auto& c : cases) {
    BWNetworkInfo info;
    info.applyNetworkState(c.state);
    EXPECT_EQ(info.hasValidWifi(), c.valid) << c.what;
    EXPECT_EQ(BWNetworkManager::supportTarvolo(info), c.supported) << c.what;
  }
  // A wired LAN has no name and is still a network to share on.
  NetworkSummary wired = lan("10.231.0.1", "");
  // The "no name" row above fails for its empty SSID. Here the wired flag makes up for that, and a
  // wired network also reads as Wi-Fi enabled.
  wired.wired = true;
  BWNetworkInfo info;
  info.applyNetworkState(wired);
  EXPECT_TRUE(info.isWifiEnabled());
  EXPECT_TRUE(info.isWiredNetwork());
  EXPECT_TRUE(info.hasValidWifi());
  EXPECT_TRUE(BWNetworkManager::supportTarvolo(info));
}

TEST(BWNetworkInfo, EachReadingIsAppliedOnceWithoutFlapping) {
  BWNetworkInfo info;
  // Cellular only: read again and again, nothing changes after the first reading.
  info.applyNetworkState(ofKind(NetworkSummary::Kind::Cellular, "100.64.0.2"));
  // Takes the marks of the first reading; otherwise the loop below would find them and fail.
  EXPECT_TRUE(info.takeChanges().localNetwork);
  for (int i = 0; i < 3; ++i) {
    info.applyNetworkState(ofKind(NetworkSummary::Kind::Cellular, "100.64.0.2"));
    EXPECT_FALSE(info.wifiChanged());
  }
  EXPECT_TRUE(info.isCellularEnabled());
  EXPECT_FALSE(info.isWifiEnabled());

  // No network at all is not cellular.
  info.applyNetworkState(ofKind(NetworkSummary::Kind::None));
  EXPECT_FALSE(info.isCellularEnabled());
  EXPECT_TRUE(info.takeChanges().localNetwork);

  // The own hotspot with a joined network: Wi-Fi off, the hotspot's address.
  info.applyNetworkState(lan("192.168.1.5"));
  // Drops the marks of joining the LAN, so that the check after the next reading sees the switch
  // to the hotspot alone.
  info.takeChanges();
  info.applyNetworkState(ofKind(NetworkSummary::Kind::OwnHotspot, "192.168.43.1"));
  EXPECT_TRUE(info.isHotspotEnabled());
  EXPECT_FALSE(info.isWifiEnabled());
  EXPECT_EQ(info.address(), "192.168.43.1");
  EXPECT_TRUE(info.takeChanges().localNetwork);
  info.applyNetworkState(ofKind(NetworkSummary::Kind::OwnHotspot, "192.168.43.1"));
  EXPECT_FALSE(info.wifiChanged());
}

namespace {

// A network whose state the test sets and whose events it fires.
class FakeSource final : public platform::net::NetworkSource {
 public:
  NetworkSnapshot read() override { return state; }
  bool start(Listener l) override {
    // A refusal comes before the listener is stored and the start counted, so after it fire()
    // reaches nobody and starts keeps its value.
    if (refuse) return false;
    listener = std::move(l);
    ++starts;
    return true;
  }
  void stop() override { listener = nullptr; }
  // Calls the listener directly on the caller's thread with the state of this moment; without a
  // listener it does nothing.
  void fire() {
    if (listener) listener(state);
  }
  // Changes the state silently. The manager learns of it through a later fire() or by reading the
  // source itself.
  void set(const std::string& address, bool internet = true, const std::string& ssid = "Home",
           const std::string& netmask = "255.255.255.0") {
    NetworkInterface i;
    i.name = "wlan0";
    i.index = 3;
    i.kind = LinkKind::Wireless;
    i.up = i.running = true;
    i.ssid = ssid;
    // An empty address leaves the interface up and running but without IPv4, which is how a test
    // takes the address away.
    if (!address.empty()) i.ipv4 = Ipv4Address{"wlan0", address, netmask, "192.168.1.255"};
    state = NetworkSnapshot{};
    state.interfaces = {i};
    state.internet = internet;
  }

  NetworkSnapshot state;
  Listener listener;
  bool refuse = false;
  int starts = 0;
};

class BWNetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BWNetworkManager::Options options;
    options.source = mSource;
    options.dispatcher = mDispatcher;
    options.center = &mCenter;
    options.setHostAddress = [this](const std::string& a) { mHostAddresses.push_back(a); };
    mManager = BWNetworkManager::create(options);
    // Each delivery is checked for its thread and for carrying the manager's own info object, so
    // the tests below need to compare names only.
    mRegistration = mCenter.addObserver("", [this](const Notification& n) {
      EXPECT_TRUE(mDispatcher->main().isCurrent());
      EXPECT_EQ(n.objectAs<BWNetworkInfo>(), mManager->localNetworkInfo());
      mPosted.push_back(n.name);
    });
  }
  void TearDown() override {
    // The manager goes while its dispatcher still works; the shutdown follows.
    mManager.reset();
    mDispatcher->shutdown();
  }
  // Runs the main loop's queued blocks; returns the names posted since the last call.
  std::vector<std::string> posted() {
    // Queued announcements run inside this call, on the test's thread. Until then the list holds
    // nothing new.
    mDispatcher->main().runUntilIdle();
    return std::exchange(mPosted, {});
  }

  std::shared_ptr<FakeSource> mSource = std::make_shared<FakeSource>();
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher =
      std::make_shared<platform::dispatch::Dispatcher>(platform::dispatch::DispatcherOptions{
          std::make_shared<platform::dispatch::VirtualClock>(), {}});
  platform::notify::NotificationCenter mCenter;
  platform::notify::Registration mRegistration;
  std::shared_ptr<BWNetworkManager> mManager;
  std::vector<std::string> mPosted;
  std::vector<std::string> mHostAddresses;
};

const std::string kLocal = BWNetworkManager::kLocalNetworkChanged;
const std::string kInternet = BWNetworkManager::kInternetChanged;

}  // namespace

TEST_F(BWNetworkManagerTest, AnnouncesEachChangeOnceOnTheMainLoop) {
  mSource->set("192.168.1.5");
  ASSERT_TRUE(mManager->startNotification());
  EXPECT_TRUE(mManager->isWatching());
  EXPECT_EQ(posted(), (std::vector<std::string>{kLocal, kInternet}));
  // One start hands the same address over twice, although the change is announced once. Later
  // checks therefore look at the last entry and not at the length.
  EXPECT_EQ(mHostAddresses, (std::vector<std::string>{"192.168.1.5", "192.168.1.5"}));
  EXPECT_TRUE(BWNetworkManager::supportTarvolo(*mManager->localNetworkInfo()));

  // Events that find the same network announce nothing.
  mSource->fire();
  mSource->fire();
  mManager->updateNetworkInfo();
  EXPECT_TRUE(posted().empty());

  // Several events before the main loop runs still announce the change once.
  mSource->set("192.168.1.6");
  // The first event finds the new address and the second finds it already applied, so one
  // announcement remains.
  mSource->fire();
  mSource->fire();
  EXPECT_EQ(posted(), (std::vector<std::string>{kLocal}));
  EXPECT_EQ(mHostAddresses.back(), "192.168.1.6");

  mSource->set("192.168.1.6", true, "Home", "255.255.0.0");
  mSource->fire();
  EXPECT_EQ(posted(), (std::vector<std::string>{kLocal}));

  mSource->set("192.168.1.6", false, "Home", "255.255.0.0");
  mSource->fire();
  EXPECT_EQ(posted(), (std::vector<std::string>{kInternet}));
  EXPECT_FALSE(mManager->localNetworkInfo()->isInternetEnabled());

  // set() turns the internet on again by default. It was off since the step before, which is why
  // both names are expected and not just the local one.
  mSource->set("");  // the interface lost its address
  mSource->fire();
  EXPECT_EQ(posted(), (std::vector<std::string>{kLocal, kInternet}));
  EXPECT_EQ(mHostAddresses.back(), "");
  EXPECT_FALSE(BWNetworkManager::supportTarvolo(*mManager->localNetworkInfo()));

  mManager->stopNotification();
  EXPECT_FALSE(mManager->isWatching());
  mSource->set("192.168.1.9");
  mSource->fire();
  EXPECT_TRUE(posted().empty());
}

TEST_F(BWNetworkManagerTest, StartingTwiceWatchesOnceAndAFailedStartStillReads) {
  mSource->set("192.168.1.5");
  ASSERT_TRUE(mManager->startNotification());
  ASSERT_TRUE(mManager->startNotification());
  EXPECT_EQ(mSource->starts, 1);
  mManager->stopNotification();
  mManager->stopNotification();
  // Runs and discards the announcements of the first start, so that the last check sees those of
  // the refused start alone.
  posted();

  mSource->refuse = true;
  mSource->set("192.168.1.7");
  // The source refuses, yet the manager has read it: the address is the new one and its change is
  // announced. The internet was on before and still is, so its name is missing.
  EXPECT_FALSE(mManager->startNotification());
  EXPECT_FALSE(mManager->isWatching());
  EXPECT_EQ(mManager->localNetworkInfo()->address(), "192.168.1.7");
  EXPECT_EQ(posted(), (std::vector<std::string>{kLocal}));
}

TEST_F(BWNetworkManagerTest, AnAnnouncementQueuedBeforeTheManagerWentPostsNothing) {
  mSource->set("192.168.1.5");
  mManager->updateNetworkInfo();
  // The block is already queued when the manager goes. It must notice that when it runs, as the
  // observer above also uses the manager.
  mManager.reset();
  EXPECT_TRUE(posted().empty());
}
