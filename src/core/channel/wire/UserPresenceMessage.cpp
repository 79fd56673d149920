/*
 * Builds and parses the JSON by which a device announces itself. Both directions split on mOnline:
 * an offline presence stops after the header and a few flags, so the address, name, facts and
 * status matter only when it is true. The two directions are not mirror images: writing takes the
 * port and SSID from outside the message, and the "org_network" it may add is not read back.
 * Status travels as text, which setStatus and getStatus map from and to numbers.
 */
#include "core/channel/wire/UserPresenceMessage.h"

#include "core/channel/discovery/LocalUser.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {
const char* const kTag = "UserPresenceMessage";
// Indexed by UserStatus.
const char* const kStatusTexts[] = {"IDLE", "SEND", "RECEIVE", "GROUP"};

using message_detail::readBool;
using message_detail::readBoundedString;
using message_detail::readInt;

// "port": a decimal text (as peers write it) or, leniently, a JSON integer; 0..65535.
bool readPort(const Json::Value& in, int32_t* port) {
  const Json::Value* v = message_detail::findMember(in, "port");
  // An absent port is accepted and leaves *port as it was, so only a present but malformed one
  // makes the caller drop the presence.
  if (!v) return true;
  int32_t value = 0;
  if (v->isString()) {
    const std::string text = v->asString();
    if (!message_detail::parseDecimal(text, &value)) return false;
  } else if (v->isInt()) {
    value = v->asInt();
  } else {
    return false;
  }
  // The range check comes before the store, so a refused value such as 70000 never reaches *port.
  if (value < 0 || value > 65535) return false;
  *port = value;
  return true;
}
}  // namespace

UserPresenceMessage::UserPresenceMessage() : Message(kMsgTypeUserPresence) {}

UserPresenceMessage::~UserPresenceMessage() = default;

void UserPresenceMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  Json::Value& o = *out;
  o["packet_type"] = "presence";
  o["presence"] = mOnline;
  o["force_response"] = mForceResponse;
  if (!mOnline) return;
  // Taken at write time, so the announced port is the server's current one and a value set in
  // mPort beforehand is overwritten.
  mPort = gHttpPort.load();
  BW_ASSERT(!sdk::common::isBlank(mIp), "an online presence has an address");
  BW_ASSERT(mPort >= 1, "an online presence has a port");
  o["ip"] = mIp;
  o["port"] = std::to_string(mPort);
  o["app_id"] = mFacts.appId;
  o["app_ver"] = mFacts.appVer;
  o["os_ver"] = mFacts.osVer;
  o["screen_width"] = mFacts.screenWidth;
  o["screen_height"] = mFacts.screenHeight;
  o["os_type"] = mFacts.osType;
  o["device_category"] = mFacts.deviceCategory;
  o["device_model"] = mFacts.deviceModel;
  o["release_channel"] = mFacts.releaseChannel;
  const std::string name = sdk::common::WStringToString(mUserName);
  // The same name goes out under two keys; read takes it from "nickname".
  o["user_name"] = name;
  o["nickname"] = name;
  o["user_icon"] = mUserIcon;
  const std::string ssid = LocalUserManager::getPresenceSsid();
  if (!ssid.empty()) o["ssid"] = ssid;
  o["status"] = mStatusText.empty() ? std::string("IDLE") : mStatusText;
  if (!sdk::common::isBlank(mOrgSsid)) {
    Json::Value network(Json::objectValue);
    network["ssid"] = mOrgSsid;
    o["org_network"] = network;
  }
}

bool UserPresenceMessage::read(const sdk::common::JsonPtr& in) {
  if (!Message::read(in)) return false;
  const Json::Value& o = *in;
  mUserId = mFrom;
  // Cleared first, so a message without a usable "presence" counts as offline and the fields below
  // keep what they held.
  mOnline = false;
  readBool(o, "presence", &mOnline);
  if (!mOnline) return true;

  std::string name;
  readBoundedString(o, "nickname", kMaxNameBytes, &name);
  mUserName = sdk::common::StringToWString(name);
  mUserIcon = 0;
  readInt(o, "user_icon", &mUserIcon);
  mIp.clear();
  readBoundedString(o, "ip", kMaxTextBytes, &mIp);
  mAnnounced = mIp;
  if (!readPort(o, &mPort)) {
    LogMgr::warn(kTag, "presence from %s has an invalid port, dropped", mFrom.c_str());
    mPort = 0;
    return false;
  }
  readBoundedString(o, "ssid", kMaxTextBytes, &mSsid);
  readBoundedString(o, "app_id", kMaxTextBytes, &mFacts.appId);
  readInt(o, "app_ver", &mFacts.appVer);
  readInt(o, "os_ver", &mFacts.osVer);
  readInt(o, "screen_width", &mFacts.screenWidth);
  readInt(o, "screen_height", &mFacts.screenHeight);
  readBoundedString(o, "os_type", kMaxTextBytes, &mFacts.osType);
  readBoundedString(o, "device_category", kMaxTextBytes, &mFacts.deviceCategory);
  readBoundedString(o, "device_model", kMaxTextBytes, &mFacts.deviceModel);
  readBoundedString(o, "release_channel", kMaxTextBytes, &mFacts.releaseChannel);
  readBool(o, "force_response", &mForceResponse);
  readBoundedString(o, "status", kMaxTextBytes, &mStatusText);
  return true;
}

void UserPresenceMessage::setStatus(int32_t status) {
  // BW_ASSERT yields the result of its condition, so a bad status is refused here before it can
  // index past the four texts.
  if (!BW_ASSERT(status >= USER_STATUS_IDLE && status <= USER_STATUS_GROUP,
                 "a user status is 0 to 3")) {
    return;
  }
  mStatusText = kStatusTexts[status];
}

int32_t UserPresenceMessage::getStatus() const {
  // Unknown text from a peer reads as idle here, while mStatusText keeps the text as it came.
  if (mStatusText == "SEND") return USER_STATUS_SEND;
  if (mStatusText == "RECEIVE") return USER_STATUS_RECEIVE;
  if (mStatusText == "GROUP") return USER_STATUS_GROUP;
  return USER_STATUS_IDLE;
}

}  // namespace sdk::channel
