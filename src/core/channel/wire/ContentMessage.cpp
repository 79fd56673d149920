/*
 * Turns an offer of collection records into JSON and back, and holds helpers that check single
 * parts of a peer's message body. Reading takes the header first, because the sender id found
 * there decides, through UserManager, whether the records are taken at all. Each accepted element
 * becomes a record stamped with that sender and joins mRecords, the list that writing filters. Bad
 * contents leave the list short or empty but still count as a successful read.
 */
#include "core/channel/wire/ContentMessage.h"

#include "core/channel/discovery/UserManager.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "ContentMessage";
}  // namespace

namespace message_detail {

std::optional<std::wstring> registeredSenderName(const std::string& from) {
  if (from.empty()) return std::nullopt;
  std::optional<UserInfo> user = UserManager::findUserById(from);
  if (!user) return std::nullopt;
  return user->name;
}

// The body is JSON text packed inside a JSON string, so it needs a second parse after the one that
// produced the outer object.
sdk::common::JsonPtr parseMessageBody(const Json::Value& in) {
  const Json::Value* message = findMember(in, "message");
  if (!message || !message->isString()) return nullptr;
  auto body = std::make_shared<Json::Value>();
  if (!parseJson(message->asString(), body)) return nullptr;
  return body;
}


// The output is written only on success; a refused id leaves the caller's value as it was.
bool readRecordId(const Json::Value& body, const char* tag, std::string* recordId) {
  std::string id;
  readBoundedString(body, "record_id", kMaxRecordIdBytes + 1, &id);
  if (id.size() > kMaxRecordIdBytes) {
    LogMgr::warn(tag, "record id of %zu bytes or more; refused", id.size());
    return false;
  }
  *recordId = std::move(id);
  return true;
}

bool readShareType(const Json::Value& body, const char* tag, ShareType* shareType) {
  int32_t value = SHARE_TYPE_SEND;
  // readInt alone cannot tell a missing member from one of the wrong type. Missing or null keeps
  // SHARE_TYPE_SEND, while the text "1" is refused.
  const Json::Value* member = findMember(body, "share_type");
  if (member && !member->isNull() && !readInt(body, "share_type", &value)) {
    LogMgr::warn(tag, "share_type is not an integer; refused");
    return false;
  }
  if (value != SHARE_TYPE_SEND && value != SHARE_TYPE_RECEIVE) {
    LogMgr::warn(tag, "share_type %d; refused", value);
    return false;
  }
  *shareType = static_cast<ShareType>(value);
  return true;
}

}  // namespace message_detail

ContentMessage::ContentMessage() : Message(kMsgTypeContentsNotify) {}

ContentMessage::~ContentMessage() = default;

void ContentMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  Json::Value contents;  // null until the first collection record
  for (const ShareRecordPtr& record : mRecords) {
    if (!record || record->mRecordType != kRecordTypeCollection) continue;
    auto element = std::make_shared<Json::Value>(Json::objectValue);
    record->write(element);
    // The first append turns the null value into an array; without one, null goes out, which read
    // accepts as no records.
    contents.append(std::move(*element));
  }
  (*out)["contents"] = std::move(contents);
}

bool ContentMessage::read(const sdk::common::JsonPtr& in) {
  // Cleared before the header is checked, so a failed read leaves no records from an earlier one.
  mRecords.clear();
  if (!Message::read(in)) return false;
  const Json::Value* contents = message_detail::findMember(*in, "contents");
  if (!contents || contents->isNull()) return true;
  if (!contents->isArray()) {
    LogMgr::warn(kTag, "contents is not an array; no records");
    return true;
  }
  // Must follow Message::read, which fills mFrom.
  const std::optional<std::wstring> senderName = message_detail::registeredSenderName(mFrom);
  if (!senderName) {
    LogMgr::debug(kTag, "offer from %s, who is not a known user; dropped", mFrom.c_str());
    return true;
  }
  Json::ArrayIndex count = contents->size();
  // The cap counts elements, not records made: of 5200 elements, indexes 0 to 4999 are tried, and
  // those skipped are not replaced by later ones.
  if (count > kMaxOfferRecords) {
    LogMgr::warn(kTag, "offer of %u records; only the first %zu are taken", count,
                 kMaxOfferRecords);
    count = static_cast<Json::ArrayIndex>(kMaxOfferRecords);
  }
  for (Json::ArrayIndex i = 0; i < count; ++i) {
    ShareRecordPtr record = ShareRecordFactory::create((*contents)[i]);
    if (!record) {
      LogMgr::warn(kTag, "offer element %u makes no record; skipped", i);
      continue;
    }
    record->setDevice(mFrom, *senderName);
    ItemShareRecord::parseItemId(record);
    mRecords.push_back(std::move(record));
  }
  return true;
}

std::list<ShareRecordPtr> ContentMessage::getCollectionRecords() const {
  std::list<ShareRecordPtr> out;
  for (const ShareRecordPtr& record : mRecords) {
    if (record && record->mRecordType == kRecordTypeCollection) out.push_back(record);
  }
  return out;
}

}  // namespace sdk::channel
