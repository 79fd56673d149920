#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "../UserRegistryFixture.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;
using brindlow::test::UserRegistryTest;
using Names = std::vector<std::string>;

namespace {

TEST_F(UserRegistryTest, UdpPresencesRaiseOnlineAndOfflineByTheirRules) {
  struct Step {
    const char* what;
    bool online;
    int status;
    Names events;
  };
  const Step steps[] = {
      {"first online presence", true, 0, {"online:p"}},
      {"same status again", true, 0, {}},
      {"starts receiving", true, 2, {"online:p"}},
      {"receiving to sending looks like leaving", true, 1, {"offline:p"}},
      {"back to receiving", true, 2, {"online:p"}},
      {"goes offline", false, 0, {"offline:p"}},
      {"offline again", false, 0, {}},
      {"comes back while sending", true, 1, {"online:p"}},
  };
  for (const Step& s : steps) {
    UserManager::onBroadcastDiscovery(presence("p", s.online, s.status));
    EXPECT_EQ(s.events, mListener.takeNames()) << s.what;
  }
}

TEST_F(UserRegistryTest, PresenceUpdatesTheRecord) {
  auto p = presence("p", true, 2, "10.0.0.7");
  p->mSsid = "s";
  p->mFacts.deviceModel = "phone9";
  UserManager::onBroadcastDiscovery(p);
  auto user = UserManager::findUserById("p");
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->online);
  EXPECT_EQ(L"name-p", user->name);
  EXPECT_EQ("10.0.0.7", user->ip);
  EXPECT_EQ(80, user->port);
  EXPECT_EQ("s", user->ssid);
  EXPECT_EQ("phone9", user->deviceModel);
  EXPECT_EQ(2, user->status);
  EXPECT_EQ(7, user->appVer);

  UserManager::onBroadcastDiscovery(presence("p", false));
  user = UserManager::findUserById("p");
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->online);
  EXPECT_EQ("", user->ip);
  EXPECT_EQ("", user->ssid);
  EXPECT_EQ(0, user->port);
  EXPECT_EQ(L"name-p", user->name);
  EXPECT_FALSE(UserManager::findUserByIp(""));  // an empty address names nobody
}

TEST_F(UserRegistryTest, IgnoredPresences) {
  testing_support::LogCapture log;
  UserManager::onBroadcastDiscovery(presence("local", true));       // this device
  UserManager::onBroadcastDiscovery(presence("", true));            // no id
  UserManager::onBroadcastDiscovery(presence("q", false));          // offline, unknown
  UserManager::onBroadcastDiscovery(presence("r", true, 0, " "));   // blank address
  UserManager::onBroadcastDiscovery(presence("s", true, 0, "evil.example/x?"));
  UserManager::onRemoteUserConnectStatusChanged(presence("local", true));
  UserManager::onBroadcastDiscovery(nullptr);
  EXPECT_TRUE(mListener.take().empty());
  EXPECT_EQ(0u, UserManager::userCount());
  EXPECT_EQ(2, log.count("AssertionFailed"));  // blank address and null presence
}

TEST_F(UserRegistryTest, PipePresenceConnectsEveryTime) {
  UserManager::onRemoteUserConnectStatusChanged(presence("p", true, 1));
  UserManager::onRemoteUserConnectStatusChanged(presence("p", true, 1));
  EXPECT_EQ((Names{"connect:p", "connect:p"}), mListener.takeNames());
  auto user = UserManager::findUserById("p");
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->pending);
  EXPECT_TRUE(user->hasPipe);
  UserInfo current = UserManager::getCurrentRemoteUser();
  EXPECT_EQ("p", current.id);
  EXPECT_EQ("10.0.0.9", current.ip);
  EXPECT_TRUE(current.hasPipe);
  EXPECT_TRUE(current.name.empty());  // the copy never takes the name

  UserManager::onRemoteUserConnectStatusChanged(presence("p", false));
  EXPECT_TRUE(mListener.take().empty());
  user = UserManager::findUserById("p");
  EXPECT_FALSE(user->pending);
  EXPECT_FALSE(user->hasPipe);
  EXPECT_FALSE(user->online);
}

TEST_F(UserRegistryTest, NewListenerHearsOnlineUsersInIdOrder) {
  UserManager::onBroadcastDiscovery(presence("b", true));
  UserManager::onBroadcastDiscovery(presence("a", true));
  UserManager::onBroadcastDiscovery(presence("c", true));
  UserManager::onBroadcastDiscovery(presence("c", false));
  mListener.take();
  brindlow::test::RecordingListener late;
  UserManager::registerListener(&late);
  EXPECT_EQ((Names{"online:a", "online:b"}), late.takeNames());
  EXPECT_TRUE(mListener.take().empty());

  UserManager::unregisterListener(&late);
  UserManager::onBroadcastDiscovery(presence("d", true));
  EXPECT_TRUE(late.take().empty());
  EXPECT_EQ((Names{"online:d"}), mListener.takeNames());
}

TEST_F(UserRegistryTest, AcceptAndRefuse) {
  UserManager::onRemoteUserConnectStatusChanged(presence("p", true));
  UserManager::onRemoteUserConnectStatusChanged(presence("q", true));
  mListener.take();
  UserManager::onRemoteUserAccepted("p", true);
  UserManager::onRemoteUserAccepted("q", false);
  UserManager::onRemoteUserAccepted("q", false);  // already offline: no event
  UserManager::onRemoteUserAccepted("nobody", true);
  EXPECT_EQ((Names{"connect:p", "disconnect:q"}), mListener.takeNames());
  EXPECT_FALSE(UserManager::findUserById("p")->pending);
  auto q = UserManager::findUserById("q");
  EXPECT_TRUE(q->kicked);
  EXPECT_FALSE(q->online);
  EXPECT_FALSE(q->hasPipe);
  EXPECT_EQ("p", UserManager::getCurrentRemoteUser().id);

  // A fresh online presence clears the refusal.
  UserManager::onBroadcastDiscovery(presence("q", true));
  EXPECT_FALSE(UserManager::findUserById("q")->kicked);
}

TEST_F(UserRegistryTest, KickMessages) {
  testing_support::LogCapture log;
  // This device was kicked by an unknown peer: its record is made online.
  UserManager::onUserKicked(kick("boss", "local"), "10.0.0.50");
  auto events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(UserEventType::Kickoff, events[0].type);
  EXPECT_EQ("boss", events[0].user.id);
  EXPECT_EQ("10.0.0.50", events[0].user.ip);
  EXPECT_TRUE(events[0].user.online);

  // Another user was kicked.
  UserManager::onBroadcastDiscovery(presence("p", true));
  mListener.take();
  UserManager::onUserKicked(kick("boss", "p"), "10.0.0.50");
  EXPECT_EQ((Names{"offline:p"}), mListener.takeNames());
  EXPECT_TRUE(UserManager::findUserById("p")->kicked);

  // Unknown kicked user, a kick without sender, and a null kick.
  UserManager::onUserKicked(kick("boss", "ghost"), "10.0.0.50");
  UserManager::onUserKicked(kick("", "local"), "10.0.0.50");
  UserManager::onUserKicked(nullptr, "10.0.0.50");
  EXPECT_TRUE(mListener.take().empty());
  EXPECT_EQ(1, log.count("a kick-off comes from a user in the registry"));
}

TEST_F(UserRegistryTest, ClosedPipes) {
  UserManager::onRemoteUserConnectStatusChanged(presence("p", true));
  mListener.take();
  auto p = UserManager::findUserByIp("10.0.0.9");
  ASSERT_TRUE(p);
  UserManager::notifyOnLocalUserDisconnect(&*p);
  EXPECT_EQ((Names{"disconnect:p"}), mListener.takeNames());
  auto after = UserManager::findUserById("p");
  EXPECT_FALSE(after->hasPipe);
  EXPECT_FALSE(after->pending);
  EXPECT_TRUE(after->online);

  // Unknown address (a peer that went offline, its address forgotten, before its pipe
  // closed): the current remote user is reported, by the name the registry knows, so that
  // listeners that update the device from the event do not lose its name.
  UserManager::notifyOnLocalUserDisconnect(nullptr);
  auto events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(UserEventType::Disconnect, events[0].type);
  EXPECT_EQ("p", events[0].user.id);
  EXPECT_EQ(L"name-p", events[0].user.name);

  // An offline user only loses its pending mark.
  UserManager::onBroadcastDiscovery(presence("p", false));
  mListener.take();
  UserManager::notifyOnLocalUserDisconnect(&*p);
  EXPECT_TRUE(mListener.take().empty());

  // Two peers: the pipe of one that went offline first closes after the other connected. It
  // is nobody's now, and certainly not the other's: no disconnect is reported.
  UserManager::onRemoteUserConnectStatusChanged(presence("q", true, 0, "10.0.0.10"));
  mListener.take();
  UserManager::notifyOnLocalUserDisconnect(nullptr, "10.0.0.9");
  EXPECT_TRUE(mListener.take().empty());
  UserManager::notifyOnLocalUserDisconnect(nullptr, "10.0.0.10");
  EXPECT_EQ((Names{"disconnect:q"}), mListener.takeNames());
}

TEST_F(UserRegistryTest, DisconnectAllReportsEveryUserAndEmpties) {
  UserManager::onBroadcastDiscovery(presence("a", true));
  UserManager::onBroadcastDiscovery(presence("b", true));
  UserManager::onBroadcastDiscovery(presence("b", false));
  mListener.take();
  UserManager::disconnectAll();
  EXPECT_EQ((Names{"offline:a", "offline:b"}), mListener.takeNames());
  EXPECT_EQ(0u, UserManager::userCount());
}

TEST_F(UserRegistryTest, SilentUsersTimeOutButPipesNever) {
  UserManager::onBroadcastDiscovery(presence("quiet", true));
  UserManager::onRemoteUserConnectStatusChanged(presence("piped", true));
  advance(std::chrono::milliseconds(30000));
  UserManager::onBroadcastDiscovery(presence("chatty", true));
  mListener.take();

  advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs - 30000 - 1));
  UserManager::checkUserTimeout();
  EXPECT_TRUE(mListener.take().empty());

  advance(std::chrono::milliseconds(1));
  UserManager::checkUserTimeout();
  EXPECT_EQ((Names{"offline:quiet"}), mListener.takeNames());
  auto quiet = UserManager::findUserById("quiet");
  EXPECT_FALSE(quiet->online);
  EXPECT_EQ("", quiet->ip);

  advance(std::chrono::hours(10));
  UserManager::checkUserTimeout();
  EXPECT_EQ((Names{"offline:chatty"}), mListener.takeNames());
  EXPECT_TRUE(UserManager::findUserById("piped")->online);
}

TEST_F(UserRegistryTest, TimeOutAcrossTheStampWrap) {
  // 2^32 ms after the start the 32-bit stamp wraps; the difference stays right.
  mNow = std::chrono::steady_clock::time_point(std::chrono::milliseconds(0xFFFFFF00ull));
  UserManager::onBroadcastDiscovery(presence("p", true));
  mListener.take();
  advance(std::chrono::milliseconds(1000));
  UserManager::checkUserTimeout();
  EXPECT_TRUE(mListener.take().empty());
  advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs));
  UserManager::checkUserTimeout();
  EXPECT_EQ((Names{"offline:p"}), mListener.takeNames());
}

TEST_F(UserRegistryTest, DownloadUrl) {
  UserManager::onBroadcastDiscovery(presence("p", true, 0, "192.168.3.4"));
  EXPECT_EQ("http://192.168.3.4:80/download", UserManager::getDownloadUrl("p"));
  UserManager::onBroadcastDiscovery(presence("v6", true, 0, "fe80::1"));
  EXPECT_EQ("http://[fe80::1]:80/download", UserManager::getDownloadUrl("v6"));
  UserManager::onBroadcastDiscovery(presence("p", false));
  EXPECT_EQ("", UserManager::getDownloadUrl("p"));
  EXPECT_EQ("", UserManager::getDownloadUrl("nobody"));
}

// A flood of made-up device ids cannot grow the registry without bound.
TEST_F(UserRegistryTest, FloodOfDeviceIdsIsBounded) {
  UserManager::setCapacity(4);
  UserManager::onRemoteUserConnectStatusChanged(presence("piped", true));
  UserManager::onBroadcastDiscovery(presence("old-offline", true));
  UserManager::onBroadcastDiscovery(presence("old-offline", false));
  advance(std::chrono::milliseconds(10));
  UserManager::onBroadcastDiscovery(presence("legit", true));
  advance(std::chrono::milliseconds(10));
  mListener.take();

  // Once full, the offline record goes first, then the least recently seen online users
  // without a pipe, which are reported offline; the piped user stays.
  for (int i = 0; i < 1000; ++i) {
    advance(std::chrono::milliseconds(1));
    UserManager::onBroadcastDiscovery(presence("fake" + std::to_string(i), true));
    EXPECT_LE(UserManager::userCount(), 4u);
  }
  EXPECT_FALSE(UserManager::findUserById("old-offline"));
  EXPECT_FALSE(UserManager::findUserById("legit"));
  EXPECT_TRUE(UserManager::findUserById("piped"));
  EXPECT_TRUE(UserManager::findUserById("fake999"));
  const auto names = mListener.takeNames();
  EXPECT_EQ((Names{"online:fake0", "online:fake1", "offline:legit", "online:fake2"}),
            Names(names.begin(), names.begin() + 4));

  // When every record is connected, a newcomer is dropped.
  UserManager::resetForTesting();
  UserManager::setCapacity(2);
  UserManager::onRemoteUserConnectStatusChanged(presence("a", true));
  UserManager::onRemoteUserConnectStatusChanged(presence("b", true));
  UserManager::onBroadcastDiscovery(presence("c", true));
  EXPECT_EQ(2u, UserManager::userCount());
  EXPECT_FALSE(UserManager::findUserById("c"));
}

class DeviceAddressTest : public UserRegistryTest {
 protected:
  // A presence of device "p" from the address, announcing the addresses (its "ip" text).
  static std::shared_ptr<UserPresenceMessage> from(const std::string& ip,
                                                   const std::string& announced, int status = 0) {
    auto p = presence("p", true, status, ip);
    p->mAnnounced = announced;
    return p;
  }
  // An empty registry again, heard by the same listener on the same clock.
  void restart() {
    UserManager::resetForTesting();
    UserManager::setClock([this] { return mNow; });
    UserManager::registerListener(&mListener);
  }
};

// A neighbour that announces a known device's id (and name) from its own address does not get
// the device's place: the device stays at the address it was first seen at while that address
// still announces it, the other address is a conflict that listeners hear of (and that never
// finds the device by its address), and only once the first address has been silent for the
// time-out is the device followed to the other.
TEST_F(DeviceAddressTest, ADeviceKeepsItsFirstAddressWhileItStillAnnouncesItself) {
  testing_support::LogCapture log;
  const std::string own = "10.0.0.2";
  const std::string other = "10.0.0.3";
  UserManager::onBroadcastDiscovery(from(own, own, 2));
  EXPECT_EQ((Names{"online:p"}), mListener.takeNames());

  // Heard once, the other address is only a suspect; heard again, a conflict.
  UserManager::onBroadcastDiscovery(from(other, other, 2));
  EXPECT_TRUE(mListener.take().empty());
  EXPECT_EQ("", UserManager::findUserById("p")->conflictIp);
  advance(std::chrono::milliseconds(50));
  UserManager::onBroadcastDiscovery(from(other, other, 2));
  auto events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(UserEventType::Online, events[0].type);
  EXPECT_EQ(own, events[0].user.ip);
  EXPECT_EQ(other, events[0].user.conflictIp);
  EXPECT_EQ(1, log.count("is announced from 10.0.0.3 too"));
  // Told once; the other address keeps nothing of the device.
  UserManager::onBroadcastDiscovery(from(other, other, 0));
  EXPECT_TRUE(mListener.take().empty());
  auto user = UserManager::findUserById("p");
  EXPECT_EQ(own, user->ip);
  EXPECT_EQ(2, user->status);
  EXPECT_EQ("http://10.0.0.2:80/download", UserManager::getDownloadUrl("p"));
  EXPECT_FALSE(UserManager::findUserByIp(other));
  EXPECT_EQ("p", UserManager::findUserByIp(own)->id);

  // The other address saying the device leaves does not make it leave.
  UserManager::onBroadcastDiscovery([&] {
    auto gone = presence("p", false);
    gone->mIp = "10.0.0.4";
    return gone;
  }());
  EXPECT_TRUE(mListener.take().empty());
  EXPECT_TRUE(UserManager::findUserById("p")->online);

  // The first address keeps announcing the device: the other, though louder, never takes it.
  for (int i = 0; i < 6; ++i) {
    advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs / 3));
    UserManager::onBroadcastDiscovery(from(other, other, 2));
    if (i % 2 == 0) UserManager::onBroadcastDiscovery(from(own, own, 2));
    UserManager::checkUserTimeout();
  }
  EXPECT_EQ(own, UserManager::findUserById("p")->ip);
  EXPECT_TRUE(mListener.take().empty());

  // Silent there for the time-out, the device has moved: it is followed to the other address.
  advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs));
  UserManager::onBroadcastDiscovery(from(other, other, 2));
  events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(other, events[0].user.ip);
  EXPECT_EQ("", events[0].user.conflictIp);
  EXPECT_EQ(1, log.count("moved from 10.0.0.2 to 10.0.0.3"));
  EXPECT_EQ("p", UserManager::findUserByIp(other)->id);
}

TEST_F(DeviceAddressTest, AConflictEndsWhenItsAddressLeavesOrFallsSilent) {
  const std::string own = "10.0.0.2";
  auto conflicted = [&](const std::string& other) {
    UserManager::onBroadcastDiscovery(from(other, other));
    UserManager::onBroadcastDiscovery(from(other, other));
    return UserManager::findUserById("p")->conflictIp == other;
  };
  UserManager::onBroadcastDiscovery(from(own, own));
  ASSERT_TRUE(conflicted("10.0.0.3"));
  mListener.take();
  auto leaving = presence("p", false);
  leaving->mIp = "10.0.0.3";
  UserManager::onBroadcastDiscovery(leaving);
  auto events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(UserEventType::Online, events[0].type);
  EXPECT_EQ("", events[0].user.conflictIp);
  EXPECT_EQ(own, events[0].user.ip);

  ASSERT_TRUE(conflicted("10.0.0.4"));
  mListener.take();
  // Still announced from its own address, silent from the other: the conflict ends at the sweep.
  advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs / 2));
  UserManager::onBroadcastDiscovery(from(own, own));
  advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs / 2));
  UserManager::checkUserTimeout();
  events = mListener.take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("", events[0].user.conflictIp);
  EXPECT_TRUE(events[0].user.online);
}

// A device on two links of one network announces itself from both addresses; that is no
// conflict. It is known as the same device by its presences listing both addresses (each the
// other), or by the same datagram coming from both; it stays reached at its first address,
// and is heard (its status too) and found at the second.
TEST_F(DeviceAddressTest, ADeviceOnTwoLinksIsReachedAtItsFirstAddress) {
  const std::string wired = "10.0.0.2";
  const std::string wireless = "10.0.0.12";
  struct Case {
    const char* what;
    std::string firstList;
    std::string secondList;
    bool copy;  // the second address's presence is a copy of a datagram the first sent
    bool sameDevice;
  };
  const Case cases[] = {
      {"each lists both", wired + "#" + wireless, wireless + "#" + wired, false, true},
      {"only the newcomer lists both", wired, wireless + "#" + wired, false, false},
      {"only the device lists both", wired + "#" + wireless, wireless, false, false},
      {"the same datagram from both", wired, wired, true, true},
  };
  for (const Case& c : cases) {
    restart();
    UserManager::onBroadcastDiscovery(from(wired, c.firstList));
    mListener.take();
    for (int i = 0; i < 2; ++i) {
      auto second = from(wireless, c.secondList, 2);
      if (c.copy) {
        UserManager::onBroadcastCopy(second, wired);
      } else {
        UserManager::onBroadcastDiscovery(second);
      }
    }
    auto user = UserManager::findUserById("p");
    EXPECT_EQ(wired, user->ip) << c.what;
    if (c.sameDevice) {
      EXPECT_EQ("", user->conflictIp) << c.what;
      EXPECT_EQ(wireless, user->aliasIp) << c.what;
      EXPECT_EQ("p", UserManager::findUserByIp(wireless)->id) << c.what;
      EXPECT_EQ(c.copy ? 0 : 2, user->status) << c.what;  // a copy was heard at the first
      EXPECT_EQ(c.copy ? Names{} : Names{"online:p"}, mListener.takeNames()) << c.what;
    } else {
      EXPECT_EQ(wireless, user->conflictIp) << c.what;
      EXPECT_FALSE(UserManager::findUserByIp(wireless)) << c.what;
    }
  }

  // The copy from the first address comes second: the first copy, from the second address,
  // was only a suspect's; the second counts as the device's own presence.
  restart();
  UserManager::onBroadcastDiscovery(from(wired, wired));
  mListener.take();
  advance(std::chrono::milliseconds(UserManager::kUserTimeoutMs - 1));
  UserManager::onBroadcastDiscovery(from(wireless, wired, 2));
  EXPECT_TRUE(mListener.take().empty());
  UserManager::onBroadcastCopy(from(wired, wired, 2), wireless);
  EXPECT_EQ((Names{"online:p"}), mListener.takeNames());
  advance(std::chrono::milliseconds(2));
  UserManager::checkUserTimeout();  // the copy kept the first address alive
  auto user = UserManager::findUserById("p");
  EXPECT_TRUE(user->online);
  EXPECT_EQ(wired, user->ip);
  EXPECT_EQ(wireless, user->aliasIp);
  EXPECT_EQ("", user->suspectIp);
}

// Over a pipe a device is taken at the address it was first seen at too: a pipe that says it
// is the device from another address connects nobody, and a kick in its name from there is
// ignored; from the device's own second address both count.
TEST_F(DeviceAddressTest, PipesAndKicksFromAnotherAddressDoNotSpeakForTheDevice) {
  testing_support::LogCapture log;
  UserManager::onBroadcastDiscovery(from("10.0.0.2", "10.0.0.2#10.0.0.12"));
  mListener.take();
  UserManager::onRemoteUserConnectStatusChanged(presence("p", true, 1, "10.0.0.3"));
  UserManager::onUserKicked(kick("p", "local"), "10.0.0.3");
  EXPECT_TRUE(mListener.take().empty());
  auto user = UserManager::findUserById("p");
  EXPECT_FALSE(user->hasPipe);
  EXPECT_FALSE(user->pending);
  EXPECT_EQ("10.0.0.2", user->ip);
  EXPECT_EQ(1, log.count("kick-off in the name of p (name-p) from 10.0.0.3 ignored"));

  UserManager::onRemoteUserConnectStatusChanged(presence("p", true, 1, "10.0.0.12"));
  EXPECT_EQ((Names{"connect:p"}), mListener.takeNames());
  user = UserManager::findUserById("p");
  EXPECT_TRUE(user->hasPipe);
  EXPECT_EQ("10.0.0.2", user->ip);
  UserManager::onUserKicked(kick("p", "local"), "10.0.0.12");
  EXPECT_EQ((Names{"kickoff:p"}), mListener.takeNames());
  EXPECT_EQ("10.0.0.2", UserManager::findUserById("p")->ip);
}

TEST_F(UserRegistryTest, ThrowingListenerDoesNotStopTheOthers) {
  struct Thrower : IUserListener {
    int calls = 0;
    void onUserChanged(UserEventType, const UserInfo&) override {
      ++calls;
      throw std::runtime_error("boom");
    }
  } thrower;
  struct Weird : IUserListener {
    void onUserChanged(UserEventType, const UserInfo&) override { throw 42; }
  } weird;
  testing_support::LogCapture log;
  UserManager::unregisterListener(&mListener);
  UserManager::registerListener(&thrower);
  UserManager::registerListener(&weird);
  UserManager::registerListener(&mListener);
  UserManager::onBroadcastDiscovery(presence("p", true));
  EXPECT_EQ(1, thrower.calls);
  EXPECT_EQ((Names{"online:p"}), mListener.takeNames());
  EXPECT_EQ(1, log.count("boom"));
  EXPECT_EQ(1, log.count("unknown exception"));
}

TEST_F(UserRegistryTest, ListenerMayCallBackIntoTheRegistry) {
  struct Reentrant : IUserListener {
    int online = 0;
    void onUserChanged(UserEventType type, const UserInfo& user) override {
      if (type != UserEventType::Online) return;
      std::list<UserInfo> users;
      UserManager::getOnlineUserCopies(users);
      online = static_cast<int>(users.size());
      UserManager::onRemoteUserAccepted(user.id, true);
    }
  } reentrant;
  UserManager::registerListener(&reentrant);
  UserManager::onBroadcastDiscovery(presence("p", true));
  EXPECT_EQ(1, reentrant.online);
  EXPECT_EQ((Names{"online:p", "connect:p"}), mListener.takeNames());
  UserManager::unregisterListener(&reentrant);
}

TEST_F(UserRegistryTest, ConcurrentFeedersAndReaders) {
  UserManager::setCapacity(16);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        const std::string id = "u" + std::to_string((i * 7 + t) % 40);
        UserManager::onBroadcastDiscovery(presence(id, i % 5 != 0, i % 3));
        if (i % 11 == 0) UserManager::onRemoteUserConnectStatusChanged(presence(id, true));
        if (i % 13 == 0) UserManager::onRemoteUserAccepted(id, i % 2 == 0);
      }
    });
  }
  threads.emplace_back([&stop] {
    while (!stop) {
      std::list<UserInfo> users;
      UserManager::getOnlineUserCopies(users);
      UserManager::findUserByIp("10.0.0.9");
      UserManager::checkUserTimeout();
    }
  });
  for (int t = 0; t < 3; ++t) threads[t].join();
  stop = true;
  threads.back().join();
  EXPECT_LE(UserManager::userCount(), 16u);
}

TEST(UserInfoTest, TextForms) {
  UserInfo u;
  u.name = L"Zo\x00EB";
  u.id = "d1";
  u.icon = 3;
  u.appVer = 12;
  EXPECT_EQ("[name = Zo\xEB, id = d1, icon = 3, ver = 12]", u.toString());
  EXPECT_STREQ("online", userEventTypeName(UserEventType::Online));
  EXPECT_STREQ("disconnect", userEventTypeName(UserEventType::Disconnect));
  EXPECT_STREQ("", userEventTypeName(static_cast<UserEventType>(9)));
}

}  // namespace
