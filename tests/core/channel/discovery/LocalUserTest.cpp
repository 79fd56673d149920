/*
 * Checks the process-wide description of the local user: how address events edit a '#'-separated
 * list, which values survive an initialisation, and what presence message is generated from the
 * result. The tests drive static calls on LocalUserManager, then read the state back through its
 * getters, a generated message or that message's JSON. Since the state outlives a test, the
 * fixture resets it on both sides of each one.
 */
#include <gtest/gtest.h>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;

namespace {

class LocalUserTest : public ::testing::Test {
 protected:
  // Clears what another suite in the same process may have left; the reset in TearDown does the
  // same for whatever runs next.
  void SetUp() override { LocalUserManager::resetForTesting(); }
  void TearDown() override { LocalUserManager::resetForTesting(); }
};

TEST_F(LocalUserTest, AddressListTable) {
  struct Case {
    const char* start;
    const char* address;
    bool added;
    bool multi;
    const char* result;
  };
  // Without multi, the event's address replaces the whole list, even when added is false: "a#b"
  // with "c" gives "c". With multi, it is appended once or removed, and an unknown or empty
  // address leaves the list as it was.
  const Case cases[] = {
      {"a#b", "c", true, false, "c"},
      {"a#b", "c", false, false, "c"},
      {"", "10.0.0.1", true, true, "10.0.0.1"},
      {"10.0.0.1", "255.255.255.255", true, true, "10.0.0.1#255.255.255.255"},
      {"10.0.0.1#255.255.255.255", "255.255.255.255", true, true, "10.0.0.1#255.255.255.255"},
      // Whole addresses are compared, never substrings.
      {"192.168.1.10", "192.168.1.1", true, true, "192.168.1.10#192.168.1.1"},
      {"192.168.1.10", "192.168.1.1", false, true, "192.168.1.10"},
      {"a#b#c", "b", false, true, "a#c"},
      {"a#b", "a", false, true, "b"},
      {"a#b", "b", false, true, "a"},
      {"a", "x", false, true, "a"},
      {"", "x", false, true, ""},
      {"a", "", true, true, "a"},
  };
  for (const Case& c : cases) {
    // A non-multi event overwrites the previous row's result, so start can seed the list whole,
    // separators included, without a reset between rows.
    LocalUserManager::onIpEvent(c.start, true, false);
    LocalUserManager::onIpEvent(c.address, c.added, c.multi);
    EXPECT_EQ(c.result, LocalUserManager::getLocalIp())
        << c.start << " " << c.address << " " << c.added << c.multi;
  }
}

TEST_F(LocalUserTest, InitKeepsAddressesPortAndSsids) {
  LocalUserManager::onIpEvent("10.1.1.1", true, false);
  LocalUserManager::setPort(80);
  LocalUserManager::setOnline(true);
  LocalUserManager::setStatus(2);
  LocalUserManager::setOriginSsid("home");
  testing_support::LogCapture log;
  // Besides logging, this call initialises the user. The release channel comes before the OS
  // version here but last in init(), so arguments cannot be copied from one call to the other.
  LocalUserManager::printLocalUser("id1", L"Ann", 2, "app", 300, "chan", 16, "ios", 640, 1136,
                                   "phone", "model");
  EXPECT_EQ(1, log.count("LocalUser: ver=300, id=id1, name=Ann, model=model, releaseChannel=chan"));
  UserInfo u = LocalUserManager::getLocalUser();
  EXPECT_EQ("id1", u.id);
  EXPECT_EQ(L"Ann", u.name);
  EXPECT_EQ(2, u.icon);
  EXPECT_EQ("app", u.appId);
  EXPECT_EQ(300, u.appVer);
  EXPECT_EQ(16, u.osVer);
  EXPECT_EQ(640, u.screenWidth);
  EXPECT_EQ(1136, u.screenHeight);
  EXPECT_EQ("ios", u.osType);
  EXPECT_EQ("phone", u.deviceCategory);
  EXPECT_EQ("model", u.deviceModel);
  EXPECT_EQ("chan", u.releaseChannel);
  // Online and status were set to true and 2 above; initialisation puts both back, while the
  // address, port and SSID stay.
  EXPECT_FALSE(u.online);
  EXPECT_EQ(0, u.status);
  EXPECT_EQ("10.1.1.1", u.ip);
  EXPECT_EQ(80, u.port);
  EXPECT_EQ("home", LocalUserManager::getOriginSsid());
  EXPECT_EQ(2999, gHttpPort.load());
}

TEST_F(LocalUserTest, GeneratedPresence) {
  LocalUserManager::init("id1", L"Ann", 2, "app", 300, 16, 640, 1136, "ios", "phone", "model",
                         "chan");
  LocalUserManager::onIpEvent("10.1.1.1", true, false);
  LocalUserManager::onIpEvent("255.255.255.255", true, true);
  LocalUserManager::setPort(81);
  LocalUserManager::setOriginSsid("home");

  auto offline = LocalUserManager::generatePresenceMessage();
  // Nothing has called setOnline(true) since the reset, and an offline message leaves its address,
  // port and app id out of the JSON.
  EXPECT_FALSE(offline->mOnline);
  sdk::common::JsonPtr out;
  offline->write(out);
  EXPECT_FALSE(out->isMember("ip"));
  EXPECT_FALSE(out->isMember("port"));
  EXPECT_FALSE(out->isMember("app_id"));

  LocalUserManager::setOnline(true);
  LocalUserManager::setStatus(1);
  auto p = LocalUserManager::generatePresenceMessage();
  EXPECT_TRUE(p->mOnline);
  EXPECT_EQ("id1", p->mUserId);
  EXPECT_EQ(L"Ann", p->mUserName);
  EXPECT_EQ(2, p->mUserIcon);
  EXPECT_EQ("10.1.1.1#255.255.255.255", p->mIp);
  EXPECT_EQ(81, p->mPort);
  EXPECT_EQ("SEND", p->mStatusText);
  EXPECT_EQ("app", p->mFacts.appId);
  EXPECT_EQ(300, p->mFacts.appVer);
  EXPECT_EQ("model", p->mFacts.deviceModel);
  EXPECT_EQ("home", p->mOrgSsid);
  EXPECT_FALSE(p->mForceResponse);
  EXPECT_TRUE(p->mTo.empty());
  EXPECT_TRUE(p->mMsgId.empty());
  p->write(out);
  // The JSON carries the port as a string, and it is 2999 although mPort holds the 81 given to
  // setPort.
  EXPECT_EQ("2999", (*out)["port"].asString());

  testing_support::LogCapture log;
  // 7 is outside 0 to 3: the message is still written, with status "IDLE", and the problem is
  // logged once.
  LocalUserManager::setStatus(7);
  auto odd = LocalUserManager::generatePresenceMessage();
  odd->write(out);
  EXPECT_EQ("IDLE", (*out)["status"].asString());
  EXPECT_EQ(1, log.count("a user status is 0 to 3"));
}

}  // namespace
