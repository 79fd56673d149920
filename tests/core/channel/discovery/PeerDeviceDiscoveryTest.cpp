#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../UserRegistryFixture.h"
#include "core/channel/discovery/PeerDeviceDiscovery.h"
#include "core/channel/wire/Packet.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"

using namespace sdk::channel;
using testing_support::LogCapture;

namespace {

struct Datagram {
  long long atMs;  // virtual time of the send
  std::string address;
  int port;
  Json::Value json;
  std::string text;
};

// Runs a discovery on virtual time: every pause moves the clock (the registry's too)
// instead of waiting, and every datagram is captured instead of sent.
class PeerDeviceDiscoveryTest : public brindlow::test::UserRegistryTest {
 protected:
  void SetUp() override {
    UserRegistryTest::SetUp();
    LocalUserManager::onIpEvent("10.0.0.1", true, false);
    LocalUserManager::setOnline(true);
  }

  PeerDeviceDiscovery::Options virtualOptions(long long stopAtMs) {
    PeerDeviceDiscovery::Options options;
    options.useReceiver = false;
    options.send = [this](const std::string& address, int port, const std::string& text) {
      std::lock_guard lock(mMutex);
      auto json = std::make_shared<Json::Value>();
      EXPECT_TRUE(parseJson(text, json)) << text;
      mSent.push_back({mVirtualMs, address, port, *json, text});
      return true;
    };
    options.wait = [this, stopAtMs](sdk::common::ManualResetEvent& stop, int ms) {
      if (stop.IsSet()) return true;
      std::lock_guard lock(mMutex);
      mPauses.push_back(ms);
      mVirtualMs += ms;
      advance(std::chrono::milliseconds(ms));
      return mVirtualMs >= stopAtMs;
    };
    return options;
  }

  // Runs the broadcast thread until the virtual clock reaches stopAtMs.
  std::shared_ptr<PeerDeviceDiscovery> runUntil(long long stopAtMs,
                                                 PeerDeviceDiscovery::Options options) {
    auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
    EXPECT_TRUE(discovery->startPeerDiscovery());
    for (;;) {
      {
        std::lock_guard lock(mMutex);
        if (mVirtualMs >= stopAtMs) break;
      }
      std::this_thread::yield();
    }
    discovery->stopPeerDiscovery();
    return discovery;
  }

  // Starts the discovery and lets its broadcast thread reach its first pause, after which
  // the virtual clock of virtualOptions(1) halts it (answers go out while it runs); drops
  // what was sent until then.
  void startAndClear(const std::shared_ptr<PeerDeviceDiscovery>& discovery) {
    ASSERT_TRUE(discovery->startPeerDiscovery());
    for (;;) {
      std::lock_guard lock(mMutex);
      if (mVirtualMs >= 1) break;
    }
    std::lock_guard lock(mMutex);
    mSent.clear();
  }

  static std::shared_ptr<Packet> datagram(const std::string& text) {
    return std::make_shared<GeneralPacket>(text);
  }

  static std::string presenceText(const std::string& from, bool online, bool force,
                                  const std::string& msgId, const std::string& to = "") {
    Json::Value v(Json::objectValue);
    v["msg_type"] = "user_presence";
    v["msg_ver"] = 1;
    v["from"] = from;
    v["to"] = to;
    if (!msgId.empty()) v["msg_id"] = msgId;
    v["presence"] = online;
    v["force_response"] = force;
    v["packet_type"] = "presence";
    if (online) {
      v["ip"] = "1.2.3.4";
      v["port"] = "80";
      v["nickname"] = "peer " + from;
    }
    return jsonToString(std::make_shared<Json::Value>(v));
  }

  std::mutex mMutex;
  long long mVirtualMs = 0;
  std::vector<int> mPauses;
  std::vector<Datagram> mSent;
};

TEST_F(PeerDeviceDiscoveryTest, RoundsFollowTheSchedule) {
  runUntil(40000, virtualOptions(40000));
  // Rounds: three broadcasts 30 ms apart, then the pauses 1, 3, 7 s, then 15 s.
  const std::vector<int> expected{30, 30, 30, 1000, 30, 30, 30, 3000,  30, 30, 30,
                                  7000, 30, 30, 30, 15000, 30, 30, 30, 15000};
  ASSERT_EQ(expected, mPauses);
  ASSERT_EQ(15u, mSent.size());
  std::vector<long long> times;
  for (std::size_t i = 0; i < mSent.size(); ++i) {
    const Datagram& d = mSent[i];
    times.push_back(d.atMs);
    EXPECT_EQ("255.255.255.255", d.address);
    EXPECT_EQ(55526, d.port);
    EXPECT_EQ("user_presence", d.json["msg_type"].asString());
    EXPECT_EQ("local", d.json["from"].asString());
    EXPECT_EQ("", d.json["to"].asString());
    EXPECT_TRUE(d.json["presence"].asBool());
    EXPECT_EQ("10.0.0.1", d.json["ip"].asString());
    // The first four rounds ask for answers.
    EXPECT_EQ(i < 12, d.json["force_response"].asBool()) << i;
    // Compact JSON and a line feed; the zero byte is the sender's.
    EXPECT_EQ('\n', d.text.back());
    EXPECT_EQ(std::string::npos, d.text.find(' '));
  }
  EXPECT_EQ((std::vector<long long>{30, 60, 90, 1120, 1150, 1180, 4210, 4240, 4270, 11300, 11330,
                                    11360, 26390, 26420, 26450}),
            times);
  // Every datagram draws its own message id.
  EXPECT_NE(mSent[0].json["msg_id"].asString(), mSent[1].json["msg_id"].asString());
}

TEST_F(PeerDeviceDiscoveryTest, KnownPeersGetUnicastsAfterTheBroadcasts) {
  auto options = virtualOptions(1000);
  options.pausesMs = {1000};
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  discovery->onPacket("10.0.0.7", datagram(presenceText("p7", true, false, "a")));
  discovery->onPacket("10.0.0.5", datagram(presenceText("p5", true, false, "b")));
  ASSERT_TRUE(discovery->startPeerDiscovery());
  while (true) {
    std::lock_guard lock(mMutex);
    if (mVirtualMs >= 1000) break;
  }
  discovery->stopPeerDiscovery();
  std::vector<std::string> order;
  for (const Datagram& d : mSent) order.push_back(d.address + ">" + d.json["to"].asString());
  const std::string b = "255.255.255.255>";
  const std::string p5 = "10.0.0.5>p5";
  const std::string p7 = "10.0.0.7>p7";
  EXPECT_EQ((std::vector<std::string>{b, b, b, p5, p7, p5, p7, p5, p7}), order);
  EXPECT_EQ((std::vector<int>{30, 30, 30, 10, 10, 10, 10, 10, 10, 10, 10, 10, 1000}), mPauses);
}

// Stopped and started again (as the application does when the network comes back), the
// discovery announces itself anew, from its first round, to the peers it knew too.
TEST_F(PeerDeviceDiscoveryTest, AStoppedDiscoveryStartsAgainFromItsFirstRound) {
  long long stopAtMs = 1000;  // guarded by mMutex
  auto options = virtualOptions(0);
  options.pausesMs = {1000};
  options.wait = [this, &stopAtMs](sdk::common::ManualResetEvent& stop, int ms) {
    if (stop.IsSet()) return true;
    std::lock_guard lock(mMutex);
    mPauses.push_back(ms);
    mVirtualMs += ms;
    advance(std::chrono::milliseconds(ms));
    return mVirtualMs >= stopAtMs;
  };
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  discovery->onPacket("10.0.0.7", datagram(presenceText("p7", true, false, "a")));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(discovery->startPeerDiscovery());
    EXPECT_TRUE(discovery->isRunning());
    // The bound only ends a run whose broadcast thread never reaches the end of its round.
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
          std::lock_guard lock(mMutex);
          return mVirtualMs >= stopAtMs;
        },
        testing_support::kPollLimit, {}, std::chrono::milliseconds(0)))
        << "no round after this start";
    discovery->stopPeerDiscovery();
    EXPECT_FALSE(discovery->isRunning());
    std::lock_guard lock(mMutex);
    std::vector<std::string> order;
    for (const Datagram& d : mSent) order.push_back(d.address + ">" + d.json["to"].asString());
    const std::string b = "255.255.255.255>";
    const std::string p7 = "10.0.0.7>p7";
    EXPECT_EQ((std::vector<std::string>{b, b, b, p7, p7, p7}), order);
    EXPECT_TRUE(mSent.front().json["force_response"].asBool());
    mSent.clear();
    stopAtMs = mVirtualMs + 1000;
  }
}

TEST_F(PeerDeviceDiscoveryTest, SilentPeerTimesOutAtASweepOnThePlateau) {
  auto options = virtualOptions(200000);
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  discovery->onPacket("10.0.0.7", datagram(presenceText("p7", true, false, "a")));
  EXPECT_EQ(std::vector<std::string>{"online:p7"}, mListener.takeNames());
  runUntil(200000, options);
  // Sweeps run after rounds 7 and 14 (counter multiple of 7 on the plateau); the
  // first comes before 70 s of silence, the second after.
  auto events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(UserEventType::Offline, events[0].type);
  EXPECT_EQ("p7", events[0].user.id);
}

TEST_F(PeerDeviceDiscoveryTest, ForcedPresenceGetsOneAnswerToItsSource) {
  auto discovery = std::make_shared<PeerDeviceDiscovery>(virtualOptions(1));
  ASSERT_TRUE(discovery->startPeerDiscovery());
  while (true) {
    std::lock_guard lock(mMutex);
    if (mVirtualMs >= 1) break;
  }
  mSent.clear();
  discovery->onPacket("192.168.43.1", datagram(presenceText("peer", true, true, "m1")));
  discovery->stopPeerDiscovery();
  ASSERT_EQ(1u, mSent.size());
  EXPECT_EQ("192.168.43.1", mSent[0].address);
  EXPECT_EQ("peer", mSent[0].json["to"].asString());
  EXPECT_FALSE(mSent[0].json["force_response"].asBool());
  // The registry holds the datagram's source, not the announced address.
  auto user = UserManager::findUserById("peer");
  ASSERT_TRUE(user);
  EXPECT_EQ("192.168.43.1", user->ip);
  EXPECT_EQ((std::map<std::string, std::string>{{"192.168.43.1", "peer"}}), discovery->getPeers());
  EXPECT_TRUE(discovery->supportsBroadcast());
}

TEST_F(PeerDeviceDiscoveryTest, AFloodOfForcedPresencesFromOneAddressGetsBoundedAnswers) {
  auto options = virtualOptions(1);
  options.clock = [this] { return mNow; };
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  ASSERT_NO_FATAL_FAILURE(startAndClear(discovery));
  auto answersTo = [this](const std::string& address) {
    std::lock_guard lock(mMutex);
    int n = 0;
    for (const Datagram& d : mSent) n += d.address == address ? 1 : 0;
    return n;
  };
  // A thousand at once, each with an id (and a sender) of its own so none is a repeat.
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    discovery->onPacket("10.0.0.66", datagram(presenceText("flood" + n, true, true, n)));
  }
  EXPECT_EQ(4, answersTo("10.0.0.66"));
  // Another address is answered all the same, and each of its forced presences is.
  discovery->onPacket("10.0.0.77", datagram(presenceText("peer", true, true, "p1")));
  discovery->onPacket("10.0.0.77", datagram(presenceText("peer", true, true, "p2")));
  EXPECT_EQ(2, answersTo("10.0.0.77"));
  // The flood goes on: one answer a second.
  for (int second = 1; second <= 3; ++second) {
    advance(std::chrono::seconds(1));
    for (int i = 0; i < 100; ++i) {
      const std::string n = std::to_string(second * 1000 + i);
      discovery->onPacket("10.0.0.66", datagram(presenceText("flood" + n, true, true, n)));
    }
  }
  EXPECT_EQ(7, answersTo("10.0.0.66"));
  // A presence that asks for nothing is never answered, limited or not.
  discovery->onPacket("10.0.0.88", datagram(presenceText("quiet", true, false, "q")));
  EXPECT_EQ(0, answersTo("10.0.0.88"));
  discovery->stopPeerDiscovery();
}

TEST_F(PeerDeviceDiscoveryTest, BroadcastsGoToEveryInterfaceAsReadAtEachRound) {
  auto options = virtualOptions(1181);
  options.pausesMs = {1000};
  int round = 0;
  options.directedBroadcasts = [&round] {
    ++round;
    std::vector<PeerDeviceDiscovery::DirectedBroadcast> out{{"eth0", "10.0.0.255"}};
    if (round >= 2) {
      // An interface that came up, one listed twice, the limited broadcast and a bad text.
      out.push_back({"wlan0", "192.168.43.255"});
      out.push_back({"eth0:1", "10.0.0.255"});
      out.push_back({"odd", "255.255.255.255"});
      out.push_back({"bad", "not-an-address"});
    }
    return out;
  };
  runUntil(1181, options);
  std::vector<std::string> addresses;
  for (const Datagram& d : mSent) addresses.push_back(d.address);
  const std::string all = "255.255.255.255";
  const std::string eth = "10.0.0.255";
  const std::string wlan = "192.168.43.255";
  EXPECT_EQ((std::vector<std::string>{all, eth, all, eth, all, eth,  //
                                      all, eth, wlan, all, eth, wlan, all, eth, wlan}),
            addresses);
  // One text per send, to every address; a new one for the next send.
  for (std::size_t i = 0; i < mSent.size(); ++i) {
    const bool firstOfSend = mSent[i].address == all;
    if (i == 0) continue;
    if (firstOfSend) {
      EXPECT_NE(mSent[i - 1].text, mSent[i].text) << i;
    } else {
      EXPECT_EQ(mSent[i - 1].text, mSent[i].text) << i;
    }
  }
  // The schedule is the same as with one address.
  EXPECT_EQ((std::vector<int>{30, 30, 30, 1000, 30, 30, 30, 15000}), mPauses);
}

TEST_F(PeerDeviceDiscoveryTest, AFailingRouteIsWarnedOnceUntilItWorksAgain) {
  auto options = virtualOptions(30000);
  options.directedBroadcasts = [] {
    return std::vector<PeerDeviceDiscovery::DirectedBroadcast>{{"eth0", "10.0.0.255"}};
  };
  // 255.255.255.255 never leaves (no default route); eth0 fails in the first two rounds
  // and the fourth; unicasts to one peer always fail while those to another get through.
  int ethSends = 0;
  options.send = [&ethSends](const std::string& address, int, const std::string&) {
    if (address == "10.0.0.255") {
      const int round = ethSends++ / 3;
      return round == 2 || round > 3;
    }
    return address == "10.0.0.8";
  };
  LogCapture log(LOG_WARN);
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  discovery->onPacket("10.0.0.7", datagram(presenceText("p7", true, false, "a")));
  discovery->onPacket("10.0.0.8", datagram(presenceText("p8", true, false, "b")));
  ASSERT_TRUE(discovery->startPeerDiscovery());
  for (;;) {
    std::lock_guard lock(mMutex);
    if (mVirtualMs >= 30000) break;
  }
  discovery->stopPeerDiscovery();
  EXPECT_GE(ethSends, 15);
  EXPECT_EQ(1, log.count("presence to 255.255.255.255 (limited broadcast) not sent"));
  EXPECT_EQ(2, log.count("presence to 10.0.0.255 (eth0) not sent"));
  EXPECT_EQ(1, log.count("presence to 10.0.0.7 (unicast) not sent"));
  EXPECT_EQ(0, log.count("presence to 10.0.0.8"));
}

TEST_F(PeerDeviceDiscoveryTest, DatagramFilters) {
  auto discovery = std::make_shared<PeerDeviceDiscovery>(virtualOptions(1));
  LogCapture log;
  struct Case {
    const char* name;
    std::string ip;
    std::string text;
    bool reachesRegistry;
  };
  const std::vector<Case> cases{
      {"first", "10.0.0.2", presenceText("a", true, false, "1"), true},
      {"same id again", "10.0.0.2", presenceText("a", true, false, "1"), false},
      {"same id, other sender", "10.0.0.3", presenceText("b", true, false, "1"), true},
      {"no id", "10.0.0.4", presenceText("c", true, false, ""), true},
      // Without an id nothing is a duplicate: the offline presence still arrives.
      {"no id again", "10.0.0.4", presenceText("c", false, false, ""), true},
      {"from me", "10.0.0.5", presenceText("local", true, false, "9"), false},
      {"not json", "10.0.0.6", "{nope", false},
      {"other type", "10.0.0.6", R"({"msg_type":"user_kicked","from":"d"})", false},
      {"wrong member types", "10.0.0.6",
       R"({"msg_type":"user_presence","from":"d","presence":true,"port":[1]})", false},
      {"bad source", "not-an-ip", presenceText("e", true, false, "1"), false},
  };
  for (const Case& c : cases) {
    discovery->onPacket(c.ip, datagram(c.text));
    EXPECT_EQ(c.reachesRegistry, !mListener.take().empty()) << c.name;
  }
  EXPECT_GE(log.count("Parse json failed!"), 3);
  // A presence with header version 210 changes nothing.
  auto json = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(presenceText("f", true, false, "1"), json));
  (*json)["msg_ver"] = 210;
  discovery->onPacket("10.0.0.8", datagram(jsonToString(json)));
  EXPECT_FALSE(UserManager::findUserById("f"));
}

TEST_F(PeerDeviceDiscoveryTest, OfflinePresenceRemovesTheKnownPeer) {
  auto discovery = std::make_shared<PeerDeviceDiscovery>(virtualOptions(1));
  discovery->onPacket("10.0.0.2", datagram(presenceText("a", false, false, "0")));
  EXPECT_TRUE(discovery->getPeers().empty());
  EXPECT_FALSE(UserManager::findUserById("a"));
  discovery->onPacket("10.0.0.2", datagram(presenceText("a", true, false, "1")));
  EXPECT_EQ(1u, discovery->getPeers().size());
  discovery->onPacket("10.0.0.2", datagram(presenceText("a", false, false, "2")));
  EXPECT_TRUE(discovery->getPeers().empty());
  EXPECT_EQ((std::vector<std::string>{"online:a", "offline:a"}), mListener.takeNames());
}

// The same datagram from two addresses is one device on two links: both addresses are its
// own. The same id from another address in datagrams of its own is a conflict, and that
// address's leaving ends neither the device nor the announcing to it.
TEST_F(PeerDeviceDiscoveryTest, TheSameDatagramFromTwoAddressesIsOneDevice) {
  auto discovery = std::make_shared<PeerDeviceDiscovery>(virtualOptions(1));
  discovery->onPacket("10.0.0.2", datagram(presenceText("a", true, false, "m1")));
  discovery->onPacket("10.0.0.12", datagram(presenceText("a", true, false, "m1")));
  auto a = UserManager::findUserById("a");
  ASSERT_TRUE(a);
  EXPECT_EQ("10.0.0.2", a->ip);
  EXPECT_EQ("10.0.0.12", a->aliasIp);

  discovery->onPacket("10.0.0.3", datagram(presenceText("a", true, false, "x1")));
  discovery->onPacket("10.0.0.3", datagram(presenceText("a", true, false, "x2")));
  a = UserManager::findUserById("a");
  EXPECT_EQ("10.0.0.2", a->ip);
  EXPECT_EQ("10.0.0.3", a->conflictIp);
  discovery->onPacket("10.0.0.3", datagram(presenceText("a", false, false, "x3")));
  EXPECT_TRUE(UserManager::findUserById("a")->online);
  EXPECT_EQ(1u, discovery->getPeers().count("10.0.0.2"));
}

TEST_F(PeerDeviceDiscoveryTest, PeerListAndDuplicateFilterAreBounded) {
  auto options = virtualOptions(1);
  options.maxPeers = 3;
  options.maxSenders = 3;
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "p" + std::to_string(i);
    discovery->onPacket("10.0.0." + std::to_string(i), datagram(presenceText(id, true, false, "x")));
  }
  EXPECT_EQ((std::map<std::string, std::string>{
                {"10.0.0.3", "p3"}, {"10.0.0.4", "p4"}, {"10.0.0.5", "p5"}}),
            discovery->getPeers());
  mListener.take();
  // p1's id was forgotten: the same datagram passes again (status change to 2 is seen).
  auto json = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(presenceText("p1", true, false, "x"), json));
  (*json)["status"] = "RECEIVE";
  discovery->onPacket("10.0.0.1", datagram(jsonToString(json)));
  EXPECT_EQ(std::vector<std::string>{"online:p1"}, mListener.takeNames());
}

TEST_F(PeerDeviceDiscoveryTest, RelayAnswerFillsThePeerList) {
  auto discovery = std::make_shared<PeerDeviceDiscovery>(virtualOptions(1));
  discovery->getAllPeersIp("garbage");
  discovery->getAllPeersIp(R"(xx{"peers":[{"ip":"10.1.0.1","device_id":"r1"},)"
                           R"({"ip":"0.0.0.0","device_id":"z"},{"ip":"host","device_id":"h"},)"
                           R"({"ip":7},{"device_id":"noip"},{"ip":"10.1.0.2"}]})");
  EXPECT_EQ((std::map<std::string, std::string>{{"10.1.0.1", "r1"}, {"10.1.0.2", ""}}),
            discovery->getPeers());
  discovery->getAllPeersIp(R"({"peers":[{"ip":"10.1.0.3")");  // does not parse
  EXPECT_EQ(2u, discovery->getPeers().size());
}

TEST_F(PeerDeviceDiscoveryTest, StartsOnceAndStopsPromptlyOnRealTime) {
  PeerDeviceDiscovery::Options options;
  options.useReceiver = false;
  // A pause of an hour after the first round: a stop that waited it out would not return
  // within the test's life, one that ends it returns at once, however loaded the machine.
  constexpr int kHourMs = 3600 * 1000;
  options.pausesMs = {kHourMs};
  options.plateauMs = kHourMs;
  options.relayPlateauMs = kHourMs;
  std::atomic<int> sent{0};
  options.send = [&](const std::string&, int, const std::string&) {
    ++sent;
    return true;
  };
  auto discovery = std::make_shared<PeerDeviceDiscovery>(options);
  ASSERT_TRUE(discovery->startPeerDiscovery());
  EXPECT_FALSE(discovery->startPeerDiscovery());
  ASSERT_TRUE(testing_support::waitUntil([&] { return sent >= 3; }));
  const auto before = std::chrono::steady_clock::now();
  discovery->stopPeerDiscovery();  // ends the pause at once
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
  EXPECT_FALSE(discovery->isRunning());
  EXPECT_EQ(3, sent.load());
}

}  // namespace
