/*
 * Reads and writes the JSON header common to the control messages, and builds message objects from
 * received text. MessageFactory::parseMessage drives the receiving side: it parses the text, finds
 * the type name, creates the matching class and calls its virtual read, where subclasses add their
 * body to the header handling here. Sending runs through the virtual write, which starts a fresh
 * object. The typed helpers in message_detail leave their output alone on failure, and the
 * fallbacks below rely on that.
 */
#include "core/channel/wire/Message.h"

#include <charconv>
#include <exception>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/channel/wire/UserKickedMessage.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {
const char* const kTag = "Message";

// Reads an id-like member (a string of at most kMaxIdBytes, valid UTF-8). False when
// it is present, a string, and too long.
bool readId(const Json::Value& in, const char* key, std::string* field) {
  // A missing or non-string member is no error: the field keeps its value and the result is true,
  // so callers that need an empty field must clear it first.
  const Json::Value* v = message_detail::findMember(in, key);
  if (!v || !v->isString()) return true;
  std::string text = v->asString();
  // The raw length is tested before sanitizeUtf8, which would cut the text to the bound and hide
  // the excess.
  if (text.size() > kMaxIdBytes) {
    LogMgr::warn(kTag, "member %s is %zu bytes long, refused", key, text.size());
    return false;
  }
  *field = sdk::common::sanitizeUtf8(text, kMaxIdBytes);
  return true;
}
}  // namespace

namespace message_detail {

const Json::Value* findMember(const Json::Value& in, const char* key) {
  // JsonCpp's find accepts only an object or null, so other kinds of value must be turned away
  // first.
  if (!key || !in.isObject()) return nullptr;
  return in.find(key, key + std::char_traits<char>::length(key));
}

bool readBoundedString(const Json::Value& in, const char* key, std::size_t maxBytes,
                       std::string* field) {
  const Json::Value* v = findMember(in, key);
  if (!v || !v->isString()) return false;
  *field = sdk::common::sanitizeUtf8(v->asString(), maxBytes);
  return true;
}

bool readInt(const Json::Value& in, const char* key, int32_t* field) {
  const Json::Value* v = findMember(in, key);
  // isInt also checks the range: 7 and 7.0 pass, while "7", 7.5 and 2147483648 do not, so asInt
  // cannot fail after it.
  if (!v || !v->isInt()) return false;
  *field = v->asInt();
  return true;
}

bool readBool(const Json::Value& in, const char* key, bool* field) {
  const Json::Value* v = findMember(in, key);
  if (!v || !v->isBool()) return false;
  *field = v->asBool();
  return true;
}

bool parseDecimal(const std::string& text, int32_t* value) {
  // Eleven characters are enough for the longest int32 text, "-2147483648".
  if (text.empty() || text.size() > 11) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars does not accept a leading plus, so it is stepped over here. A lone "+" then
  // leaves an empty range and fails.
  if (*begin == '+') ++begin;
  int32_t parsed = 0;
  auto [ptr, ec] = std::from_chars(begin, end, parsed);
  // Both tests are needed: "2147483648" sets ec, whereas "12a" parses as 12 and is caught only
  // because ptr stops before the end.
  if (ec != std::errc() || ptr != end) return false;
  *value = parsed;
  return true;
}

}  // namespace message_detail

Message::Message(std::string msgType) : mMsgType(std::move(msgType)) {}

Message::~Message() = default;

void Message::write(sdk::common::JsonPtr& out) {
  out = std::make_shared<Json::Value>(Json::objectValue);
  Json::Value& o = *out;
  // Made once because msg_id and packet_id must match. mMsgId stays blank, so a second write of
  // the same message carries a different id.
  const std::string id = sdk::common::isBlank(mMsgId) ? generateUuid() : mMsgId;
  o["msg_ver"] = 1;
  o["version"] = "1";
  o["msg_type"] = mMsgType;
  o["msg_id"] = id;
  o["packet_id"] = id;
  o["from"] = sdk::common::isBlank(mFrom) ? LocalUserManager::getLocalUserId() : mFrom;
  o["to"] = sdk::common::isBlank(mTo) ? std::string() : mTo;
}

bool Message::read(const sdk::common::JsonPtr& in) {
  if (!in || !in->isObject()) {
    LogMgr::warn(kTag, "message of type %s is not a JSON object", mMsgType.c_str());
    return false;
  }
  const Json::Value& o = *in;
  int32_t version = 0;
  std::string versionText;
  // The version may come as an integer under either key or as decimal text. With only "version":
  // "2", both integer reads fail and parseDecimal gives 2; if nothing fits, mMsgVer keeps its
  // value.
  if (message_detail::readInt(o, "msg_ver", &version)) {
    mMsgVer = version;
  } else if (message_detail::readInt(o, "version", &version)) {
    mMsgVer = version;
  } else if (message_detail::readBoundedString(o, "version", 16, &versionText) &&
             message_detail::parseDecimal(versionText, &version)) {
    mMsgVer = version;
  }
  bool ok = true;
  const Json::Value* msgId = message_detail::findMember(o, "msg_id");
  // packet_id is consulted only when msg_id is not a string; an over-long msg_id fails the read
  // instead of falling back.
  if (msgId && msgId->isString()) {
    ok = readId(o, "msg_id", &mMsgId) && ok;
  } else {
    ok = readId(o, "packet_id", &mMsgId) && ok;
  }
  // Needed because readId leaves its field alone when the member is missing; an earlier sender or
  // addressee would otherwise survive.
  mFrom.clear();
  mTo.clear();
  // readId stands left of && so that "to" is still read after a bad "from".
  ok = readId(o, "from", &mFrom) && ok;
  ok = readId(o, "to", &mTo) && ok;
  // A broadcast to "all", in any letter case, is stored like a missing addressee.
  if (equalsNoCase(mTo, "all")) mTo.clear();
  return ok;
}

std::string Message::toString() {
  sdk::common::JsonPtr out;
  // The call is virtual, so a subclass's body is included.
  write(out);
  return jsonToString(out);
}

std::string MessageFactory::getLegacyMessageType(const Json::Value& body) {
  using sdk::common::EndsWith;
  std::string packetType;
  if (!message_detail::readBoundedString(body, "packet_type", kMaxTextBytes, &packetType)) {
    return "";
  }
  if (packetType == "presence") return kMsgTypeUserPresence;
  std::string subject;
  if (packetType != "message" ||
      !message_detail::readBoundedString(body, "subject", kMaxTextBytes, &subject)) {
    return "";
  }
  // These subjects map to content_items, not to the similarly named contents_notify.
  if (EndsWith(subject, "notify", false)) return kMsgTypeContentItems;
  if (EndsWith(subject, "item_exists", false)) return kMsgTypeContentItemExist;
  if (EndsWith(subject, "cancel_item", false)) return kMsgTypeCancelSharedItem;
  if (EndsWith(subject, "kickoff", false) || EndsWith(subject, "kick", false)) {
    return kMsgTypeUserKicked;
  }
  return "";
}

std::string MessageFactory::getMessageType(const Json::Value& body) {
  std::string type;
  if (message_detail::readBoundedString(body, "msg_type", kMaxTextBytes, &type) &&
      !sdk::common::isBlank(type)) {
    // An unknown name is returned as it stands; createMessage then rejects it.
    return type;
  }
  return getLegacyMessageType(body);
}

MessagePtr MessageFactory::createMessage(const std::string& type) {
  // A new message class needs a line here, or parseMessage drops its messages as an unknown type.
  if (type == kMsgTypeUserPresence) return std::make_shared<UserPresenceMessage>();
  if (type == kMsgTypeUserKicked) return std::make_shared<UserKickedMessage>();
  if (type == kMsgTypeContentItems) return std::make_shared<ContentItemsMessage>();
  if (type == kMsgTypeContentsNotify) return std::make_shared<ContentMessage>();
  if (type == kMsgTypeContentItemExist) return std::make_shared<ContentItemExistMessage>();
  if (type == kMsgTypeCancelSharedItem) return std::make_shared<CancelSharedItemMessage>();
  if (type == kMsgTypeContentItemError) return std::make_shared<ContentItemErrorMessage>();
  return nullptr;
}

MessagePtr MessageFactory::parseMessage(const std::string& text) {
  // Allocation, parsing and the subclass's read all run inside the try, so an exception from them
  // ends in the null return below.
  try {
    auto json = std::make_shared<Json::Value>();
    if (!parseJson(text, json) || !json->isObject()) return nullptr;
    const std::string type = getMessageType(*json);
    MessagePtr message = createMessage(type);
    if (!message) {
      LogMgr::warn(kTag, "Failed to createMessage, msgType=%s", type.c_str());
      return nullptr;
    }
    if (!message->read(json)) return nullptr;
    return message;
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "parseMessage: %s", e.what());
  } catch (...) {
    LogMgr::error(kTag, "parseMessage: unknown exception");
  }
  return nullptr;
}

}  // namespace sdk::channel
