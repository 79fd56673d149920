/*
 * Checks the JSON that channel messages write and read: header defaults, exact output texts, size
 * limits, wrongly typed fields and the choice of a message class from a received text. The
 * presences come mostly from LocalUserManager, whose state is shared by the whole process, so the
 * fixture resets it around each test and starts it with one fixed user. The global gHttpPort is
 * not part of that reset; tests that check a written port set it themselves. Messages are written
 * into a JsonPtr and compared as text or field by field, or parsed from a literal and then
 * inspected.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/wire/Message.h"
#include "core/channel/wire/UserKickedMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "fixtures/LogCapture.h"

using namespace sdk::channel;

namespace {

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before init so that leftovers of an earlier test cannot reach this one. The
    // expected texts further down repeat the values given to init, for example app version 120 and
    // screen 1170 x 2532, so a change here has to be made there too.
    LocalUserManager::resetForTesting();
    LocalUserManager::init("dev-local", L"Ann", 3, "com.app", 120, 16, 1170, 2532, "ios",
                           "phone", "Model1", "chan");
  }
  void TearDown() override { LocalUserManager::resetForTesting(); }

  static std::string written(Message& m) {
    sdk::common::JsonPtr out;
    m.write(out);
    return jsonToString(out);
  }

  // A text that does not parse is recorded as a failure together with the text, but the value is
  // still returned and the calling test goes on.
  static sdk::common::JsonPtr json(const std::string& text) {
    auto value = std::make_shared<Json::Value>();
    EXPECT_TRUE(parseJson(text, value)) << text;
    return value;
  }
};

TEST_F(MessageTest, HeaderFillsBlankIdSenderAndAddressee) {
  // Nothing is set on the message, so whatever stands in the header comes from the defaults that
  // write() fills in.
  UserKickedMessage m;
  sdk::common::JsonPtr first, second;
  m.write(first);
  m.write(second);
  const std::string id = (*first)["msg_id"].asString();
  EXPECT_EQ(36u, id.size());
  EXPECT_EQ(id, (*first)["packet_id"].asString());
  // The generated id goes into the output and not into the message: mMsgId stays empty, so a
  // second write of the same object makes another id.
  EXPECT_NE(id, (*second)["msg_id"].asString());
  EXPECT_TRUE(m.mMsgId.empty());
  EXPECT_EQ("dev-local", (*first)["from"].asString());
  EXPECT_EQ("", (*first)["to"].asString());
  // The version goes out twice, as a number under msg_ver and as text under version, just as the
  // id is repeated under msg_id and packet_id.
  EXPECT_EQ(1, (*first)["msg_ver"].asInt());
  EXPECT_EQ("1", (*first)["version"].asString());
}

// The newer-looking pair of keys wins over the other: msg_ver 5 beats version "1", and msg_id "x"
// beats packet_id "y". A key of the wrong type counts as missing, so msg_id 7 falls back to
// packet_id "p". None of these rows makes read() fail; an unusable value just leaves 0 or an empty
// text.
TEST_F(MessageTest, HeaderReadTable) {
  struct Case {
    const char* text;
    bool ok;
    int32_t ver;
    const char* id;
    const char* from;
    const char* to;
  };
  // An addressee of "ALL" reads as empty, the same as no addressee. The version is strict about
  // its form: msg_ver given as the text "2" gives 0, and so does version "99999999999", which does
  // not fit in 32 bits.
  const Case cases[] = {
      {R"({"version":"1","from":"a","to":"b"})", true, 1, "", "a", "b"},
      {R"({"msg_ver":5,"version":"1","msg_id":"x","packet_id":"y"})", true, 5, "x", "", ""},
      {R"({"packet_id":"y","to":"ALL"})", true, 0, "y", "", ""},
      {R"({"version":"one","msg_id":7,"packet_id":"p"})", true, 0, "p", "", ""},
      {R"({"msg_ver":"2","from":17,"to":["x"]})", true, 0, "", "", ""},
      {R"({"version":"99999999999"})", true, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    UserKickedMessage m;
    EXPECT_EQ(c.ok, m.read(json(c.text))) << c.text;
    EXPECT_EQ(c.ver, m.mMsgVer) << c.text;
    EXPECT_EQ(c.id, m.mMsgId) << c.text;
    EXPECT_EQ(c.from, m.mFrom) << c.text;
    EXPECT_EQ(c.to, m.mTo) << c.text;
  }
}

TEST_F(MessageTest, OverlongIdsMakeTheMessageUnusable) {
  // One byte over the limit is enough to be refused. Ids are not cut to size the way names and
  // addresses are in the table of hostile presences, since a shortened id would name somebody
  // else.
  const std::string longId(kMaxIdBytes + 1, 'a');
  for (const char* key : {"from", "to", "msg_id"}) {
    // The object is built anew for each key, so just one id is too long at a time and a failure
    // points to that key.
    Json::Value v(Json::objectValue);
    v[key] = longId;
    UserPresenceMessage m;
    EXPECT_FALSE(m.read(std::make_shared<Json::Value>(v))) << key;
  }
  UserKickedMessage kick;
  Json::Value v(Json::objectValue);
  v["user"] = longId;
  EXPECT_FALSE(kick.read(std::make_shared<Json::Value>(v)));
  UserPresenceMessage m;
  // A JSON value that is not an object, and a null pointer, are refused by read() through its
  // return value.
  EXPECT_FALSE(m.read(std::make_shared<Json::Value>(Json::Value(Json::arrayValue))));
  EXPECT_FALSE(m.read(nullptr));
}

// Exact bytes of what goes on the wire, key order included.
TEST_F(MessageTest, WrittenTextsAreByteExact) {
  LocalUserManager::onIpEvent("192.168.1.5", true, false);
  LocalUserManager::setOnline(true);
  LocalUserManager::setStatus(1);

  // One row of the table: setup changes the shared user state, then text builds and writes the
  // message, and the result must match expected byte for byte, including the newline at the end.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<std::string()> text;
    std::string expected;
  };
  // The id is fixed here because an empty one would be replaced by a generated id, and the text
  // would differ from run to run.
  auto presence = [] {
    auto p = LocalUserManager::generatePresenceMessage();
    p->mMsgId = "m1";
    return p;
  };
  const Case cases[] = {
      {"offline presence", [] { LocalUserManager::setOnline(false); },
       [&] { return presence()->toString(); },
       R"({"force_response":false,"from":"dev-local","msg_id":"m1","msg_type":"user_presence",)"
       R"("msg_ver":1,"packet_id":"m1","packet_type":"presence","presence":false,"to":"",)"
       R"("version":"1"})"
       "\n"},
      {"online presence",
       [] {
         // The row before switched the user offline, so this one has to switch it on again. An
         // offline presence carries just the header and the force and presence flags; the online
         // one adds address, port, names, status and device facts.
         LocalUserManager::setOnline(true);
         gHttpPort = 80;
       },
       [&] {
         auto p = presence();
         p->mForceResponse = true;
         // This port must not show up: the expected text has "80" from gHttpPort, since writing
         // takes the current port and not the one in the message.
         p->mPort = 1234;
         return p->toString();
       },
       R"({"app_id":"com.app","app_ver":120,"device_category":"phone","device_model":"Model1",)"
       R"("force_response":true,"from":"dev-local","ip":"192.168.1.5","msg_id":"m1",)"
       R"("msg_type":"user_presence","msg_ver":1,"nickname":"Ann","os_type":"ios","os_ver":16,)"
       R"("packet_id":"m1","packet_type":"presence","port":"80","presence":true,)"
       R"("release_channel":"chan","screen_height":2532,"screen_width":1170,"status":"SEND",)"
       R"("to":"","user_icon":3,"user_name":"Ann","version":"1"})"
       "\n"},
      {"online presence with ssids, addressee and a non-ASCII name",
       [] {
         LocalUserManager::setPresenceSsid("ios-fake-hotspot");
         LocalUserManager::setOriginSsid("Home \"Net\"");
         // The name is given as wide characters and goes out as unescaped UTF-8 under both
         // nickname and user_name. The quotes in the origin network name set above are escaped in
         // the JSON.
         LocalUserManager::setNameAndIcon(L"\x5F20\x4E09", 8);
         LocalUserManager::setStatus(2);
         gHttpPort = 2999;
       },
       [&] {
         auto p = presence();
         p->mTo = "peer-9";
         return p->toString();
       },
       R"({"app_id":"com.app","app_ver":120,"device_category":"phone","device_model":"Model1",)"
       R"("force_response":false,"from":"dev-local","ip":"192.168.1.5","msg_id":"m1",)"
       R"("msg_type":"user_presence","msg_ver":1,"nickname":"张三",)"
       R"("org_network":{"ssid":"Home \"Net\""},"os_type":"ios","os_ver":16,)"
       R"("packet_id":"m1","packet_type":"presence","port":"2999","presence":true,)"
       R"("release_channel":"chan","screen_height":2532,"screen_width":1170,)"
       R"("ssid":"ios-fake-hotspot","status":"RECEIVE","to":"peer-9","user_icon":8,)"
       R"("user_name":"张三","version":"1"})"
       "\n"},
      {"kick",
       [] {},
       [] {
         // The sender is left unset, so "from" is filled with the id of the local user.
         UserKickedMessage k;
         k.mMsgId = "k1";
         k.mTo = "peer-9";
         k.mUser = "peer-9";
         sdk::common::JsonPtr out;
         k.write(out);
         return jsonToString(out);
       },
       R"({"from":"dev-local","msg_id":"k1","msg_type":"user_kicked","msg_ver":1,)"
       R"("packet_id":"k1","packet_type":"message","subject":"kickoff","to":"peer-9",)"
       R"("user":"peer-9","version":"1"})"
       "\n"},
  };
  // The rows must run in this order, because the user state carries over: the third row relies on
  // the second one having gone online, and on the address set before the table.
  for (const Case& c : cases) {
    c.setup();
    EXPECT_EQ(c.expected, c.text()) << c.name;
  }
}

TEST_F(MessageTest, WritingAnnouncesTheCurrentPortAndKeepsIt) {
  LocalUserManager::onIpEvent("10.0.0.2", true, false);
  LocalUserManager::setOnline(true);
  gHttpPort = 80;
  auto p = LocalUserManager::generatePresenceMessage();
  // A value that differs from gHttpPort, so that the checks can tell which of the two was written.
  p->mPort = 5;
  sdk::common::JsonPtr out;
  p->write(out);
  EXPECT_EQ("80", (*out)["port"].asString());
  // Unlike a generated id, the port is stored back: write() changes the message itself from 5 to
  // 80.
  EXPECT_EQ(80, p->mPort);
}

TEST_F(MessageTest, OnlinePresenceWithoutAddressIsReportedAndStillWritten) {
  // The capture has to exist before the write whose reports it counts.
  testing_support::LogCapture log;
  LocalUserManager::setOnline(true);
  // No address event has come since the fixture's init, so the address is empty, and port 0 counts
  // as no port. Both are reported once, yet the message is still written, with "" and "0".
  gHttpPort = 0;
  auto p = LocalUserManager::generatePresenceMessage();
  sdk::common::JsonPtr out;
  p->write(out);
  EXPECT_EQ(1, log.count("an online presence has an address"));
  EXPECT_EQ(1, log.count("an online presence has a port"));
  EXPECT_EQ("", (*out)["ip"].asString());
  EXPECT_EQ("0", (*out)["port"].asString());
}

TEST_F(MessageTest, StatusTextsAndNumbers) {
  testing_support::LogCapture log;
  UserPresenceMessage p;
  // The index of each text is its status number, which the loop uses in both directions.
  const char* texts[] = {"IDLE", "SEND", "RECEIVE", "GROUP"};
  for (int i = 0; i < 4; ++i) {
    p.setStatus(i);
    EXPECT_EQ(texts[i], p.mStatusText);
    EXPECT_EQ(i, p.getStatus());
  }
  // Number 4 is out of range: it is reported and the text set before, "GROUP" from the last round
  // of the loop, stays.
  p.setStatus(4);
  EXPECT_EQ("GROUP", p.mStatusText);
  EXPECT_EQ(1, log.count("a user status is 0 to 3"));
  // The lookup from text to number is case-sensitive, so "receive" is unknown and gives 0, the
  // same number as "IDLE".
  p.mStatusText = "receive";
  EXPECT_EQ(0, p.getStatus());

  UserPresenceMessage fresh;
  fresh.setStatus(-1);
  // An offline presence has no status field at all, so the message must be online for the status
  // to be written. The refused -1 then goes out as "IDLE".
  fresh.mOnline = true;
  fresh.mIp = "1.2.3.4";
  sdk::common::JsonPtr out;
  fresh.write(out);
  EXPECT_EQ("IDLE", (*out)["status"].asString());
}

TEST_F(MessageTest, PresenceRoundTrip) {
  LocalUserManager::onIpEvent("192.168.1.5", true, false);
  LocalUserManager::setOnline(true);
  LocalUserManager::setStatus(2);
  LocalUserManager::setPresenceSsid("net");
  LocalUserManager::setNameAndIcon(L"Bj\x00F6rk", 5);
  gHttpPort = 80;
  auto sent = LocalUserManager::generatePresenceMessage();
  sent->mForceResponse = true;
  sdk::common::JsonPtr out;
  sent->write(out);

  UserPresenceMessage got;
  // Stops the test on failure, since the checks below would otherwise look at fields that were not
  // filled.
  ASSERT_TRUE(got.read(out));
  // The user id has no key of its own in the presence; it is taken from the sender in "from".
  EXPECT_EQ("dev-local", got.mUserId);
  EXPECT_TRUE(got.mOnline);
  EXPECT_EQ(L"Bj\x00F6rk", got.mUserName);
  EXPECT_EQ(5, got.mUserIcon);
  EXPECT_EQ("192.168.1.5", got.mIp);
  // The port travels as the text "80" and comes back as a number.
  EXPECT_EQ(80, got.mPort);
  EXPECT_EQ("net", got.mSsid);
  EXPECT_EQ("com.app", got.mFacts.appId);
  EXPECT_EQ(120, got.mFacts.appVer);
  EXPECT_EQ(16, got.mFacts.osVer);
  EXPECT_EQ(1170, got.mFacts.screenWidth);
  EXPECT_EQ(2532, got.mFacts.screenHeight);
  EXPECT_EQ("ios", got.mFacts.osType);
  EXPECT_EQ("phone", got.mFacts.deviceCategory);
  EXPECT_EQ("Model1", got.mFacts.deviceModel);
  EXPECT_EQ("chan", got.mFacts.releaseChannel);
  EXPECT_TRUE(got.mForceResponse);
  EXPECT_EQ(2, got.getStatus());
  EXPECT_TRUE(got.mOrgSsid.empty());  // never read
}

// What peers may send: wrong types count as missing, texts are bounded and made
// valid UTF-8, and a port that is not a port makes the presence unusable.
TEST_F(MessageTest, HostilePresencesTable) {
  // Longer than both kMaxNameBytes and kMaxTextBytes, so it serves for the name and the address
  // row.
  const std::string longName(1000, 'n');
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    // Left null in the rows where read() fails, as the fields are not looked at then.
    std::function<void(const UserPresenceMessage&)> check;
  };
  // Presence is true because an offline presence reads no further fields. The text ends in a
  // comma, so each row adds the last members and the closing brace.
  const std::string head = R"({"msg_type":"user_presence","from":"p1","presence":true,)";
  // The literals around \xff and \xFFFD are split before the "b", because a hex escape takes in
  // every hex digit that follows and "b" is one. The invalid byte itself must come back as the
  // replacement character U+FFFD.
  const Case cases[] = {
      {"port as number", head + R"("port":80})", true,
       [](const UserPresenceMessage& p) { EXPECT_EQ(80, p.mPort); }},
      {"port with junk", head + R"("port":"80x"})", false, nullptr},
      {"port out of range", head + R"("port":"70000"})", false, nullptr},
      {"port negative", head + R"("port":"-1"})", false, nullptr},
      {"port as array", head + R"("port":[80]})", false, nullptr},
      {"name of wrong type", head + R"("nickname":5,"user_name":"x"})", true,
       [](const UserPresenceMessage& p) { EXPECT_TRUE(p.mUserName.empty()); }},
      {"long name", head + R"("nickname":")" + longName + R"("})", true,
       [](const UserPresenceMessage& p) { EXPECT_EQ(kMaxNameBytes, p.mUserName.size()); }},
      {"invalid UTF-8 name", head + "\"nickname\":\"a\xff" "b\"}", true,
       [](const UserPresenceMessage& p) { EXPECT_EQ(L"a\xFFFD" L"b", p.mUserName); }},
      {"icon as text", head + R"("user_icon":"3"})", true,
       [](const UserPresenceMessage& p) { EXPECT_EQ(0, p.mUserIcon); }},
      {"numbers of wrong types", head + R"("app_ver":1.5,"os_ver":"9","screen_width":1e20})",
       true,
       [](const UserPresenceMessage& p) {
         // A fraction, a number in quotes and a number too large for an integer are each read as
         // 0, and the presence stays usable.
         EXPECT_EQ(0, p.mFacts.appVer);
         EXPECT_EQ(0, p.mFacts.osVer);
         EXPECT_EQ(0, p.mFacts.screenWidth);
       }},
      {"long ip", head + R"("ip":")" + longName + R"("})", true,
       [](const UserPresenceMessage& p) { EXPECT_EQ(kMaxTextBytes, p.mIp.size()); }},
      {"presence as text", R"({"from":"p1","presence":"true","ip":"1.2.3.4"})", true,
       [](const UserPresenceMessage& p) {
         // The text "true" is not a boolean and counts as missing, which means offline; that is
         // why the address is not read either.
         EXPECT_FALSE(p.mOnline);
         EXPECT_TRUE(p.mIp.empty());
       }},
      {"offline reads nothing else", R"({"from":"p1","presence":false,"nickname":"x"})", true,
       [](const UserPresenceMessage& p) { EXPECT_TRUE(p.mUserName.empty()); }},
      {"missing icon and force", head + R"("ip":"1.2.3.4"})", true,
       [](const UserPresenceMessage& p) {
         EXPECT_EQ(0, p.mUserIcon);
         EXPECT_FALSE(p.mForceResponse);
         EXPECT_EQ("p1", p.mUserId);
       }},
  };
  for (const Case& c : cases) {
    UserPresenceMessage p;
    auto value = std::make_shared<Json::Value>();
    ASSERT_TRUE(parseJson(c.text, value)) << c.name;
    EXPECT_EQ(c.ok, p.read(value)) << c.name;
    // Calling an empty std::function would throw, so rows without a check are skipped here.
    if (c.check) c.check(p);
  }
}

TEST_F(MessageTest, KickReadAndText) {
  UserKickedMessage k;
  ASSERT_TRUE(k.read(json(R"({"msg_type":"user_kicked","from":"a","user":"b"})")));
  EXPECT_EQ("b", k.mUser);
  EXPECT_EQ("UserKickedMessage [user = b]", k.toString());
  // The same object is read a second time: a user of the wrong type must clear the "b" of the
  // first read and not leave it standing.
  ASSERT_TRUE(k.read(json(R"({"user":3})")));
  EXPECT_EQ("", k.mUser);
}

// A msg_type that is not blank decides alone, even against packet_type and subject. Otherwise
// packet_type "presence" gives a presence, and "message" is decided by the subject: "KICKOFF" and
// "please kick" both count as a kick, whatever the case or the words around it. The packet_type
// itself is case-sensitive, so "Presence" gives no type.
TEST_F(MessageTest, TypeDispatchTable) {
  struct Case {
    const char* text;
    const char* type;
    bool presence;
    bool kick;
  };
  const Case cases[] = {
      {R"({"msg_type":"user_presence","packet_type":"message","subject":"kick"})",
       "user_presence", true, false},
      {R"({"msg_type":"user_kicked"})", "user_kicked", false, true},
      {R"({"msg_type":"  ","packet_type":"presence"})", "user_presence", true, false},
      {R"({"packet_type":"presence"})", "user_presence", true, false},
      {R"({"packet_type":"message","subject":"KICKOFF"})", "user_kicked", false, true},
      {R"({"packet_type":"message","subject":"please kick"})", "user_kicked", false, true},
      {R"({"packet_type":"message","subject":"Notify"})", "content_items", false, false},
      {R"({"packet_type":"message","subject":"x_item_exists"})", "content_item_exist", false,
       false},
      {R"({"packet_type":"message","subject":"cancel_item"})", "cancel_shared_item", false,
       false},
      {R"({"packet_type":"message","subject":"hello"})", "", false, false},
      {R"({"packet_type":"message"})", "", false, false},
      {R"({"packet_type":"Presence"})", "", false, false},
      {R"({"packet_type":7,"subject":"kick"})", "", false, false},
      {R"({"msg_type":"control_message"})", "control_message", false, false},
  };
  for (const Case& c : cases) {
    auto value = json(c.text);
    EXPECT_EQ(c.type, MessageFactory::getMessageType(*value)) << c.text;
    MessagePtr m = MessageFactory::parseMessage(c.text);
    // Casting a null pointer gives null again, so rows with two false flags also pass when
    // parseMessage makes no message.
    EXPECT_EQ(c.presence, std::dynamic_pointer_cast<UserPresenceMessage>(m) != nullptr) << c.text;
    EXPECT_EQ(c.kick, std::dynamic_pointer_cast<UserKickedMessage>(m) != nullptr) << c.text;
  }
  EXPECT_EQ(nullptr, MessageFactory::createMessage("User_Presence"));
  EXPECT_EQ(nullptr, MessageFactory::parseMessage("not json"));
  // Valid JSON, but an array and not an object. The text after it has a known type, but its port
  // "x" makes read() fail, and parseMessage then returns null.
  EXPECT_EQ(nullptr, MessageFactory::parseMessage("[1,2]"));
  EXPECT_EQ(nullptr, MessageFactory::parseMessage(R"({"msg_type":"user_presence","port":"x",)"
                                                  R"("presence":true})"));
}

}  // namespace
