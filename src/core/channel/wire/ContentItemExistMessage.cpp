/*
 * Tells the other side that an item or a whole collection is already present. mIsCollection
 * decides the form: an item also carries its type name, a collection does not. read() mirrors
 * write(), taking the fields from the text nested under "message".
 */
#include "core/channel/wire/ContentItemExistMessage.h"

#include "core/channel/share/ShareCollection.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "ContentItemExistMessage";
}  // namespace

ContentItemExistMessage::ContentItemExistMessage() : Message(kMsgTypeContentItemExist) {}

ContentItemExistMessage::ContentItemExistMessage(sdk::content::ContentType itemType,
                                                 std::string itemId, std::string recordId)
    : Message(kMsgTypeContentItemExist),
      mRecordId(std::move(recordId)),
      mIsCollection(false),
      mItemType(itemType),
      mItemId(std::move(itemId)) {}

// The id is copied into mRecordId first and moved into mItemId last. Members are initialised in
// declaration order, so declaring mItemId before mRecordId would leave the record id moved-from.
ContentItemExistMessage::ContentItemExistMessage(std::string recordId)
    : Message(kMsgTypeContentItemExist),
      mRecordId(recordId),
      mIsCollection(true),
      mItemId(std::move(recordId)) {}

ContentItemExistMessage::~ContentItemExistMessage() = default;

void ContentItemExistMessage::write(sdk::common::JsonPtr& out) {
  Message::write(out);
  Json::Value body(Json::objectValue);
  body["is_collection"] = mIsCollection;
  body["item_id"] = mItemId;
  body["record_id"] = mRecordId;
  if (!mIsCollection) body["item_type"] = sdk::content::contentTypeToName(mItemType);
  Json::Value& o = *out;
  o["packet_type"] = "message";
  o["message"] = jsonToString(body);
  o["subject"] = "item_exists";
}

bool ContentItemExistMessage::read(const sdk::common::JsonPtr& in) {
  mRecordId.clear();
  mItemId.clear();
  mIsCollection = false;
  mItemType = sdk::content::CONTENT_TYPE_FILE;
  if (!Message::read(in)) return false;
  sdk::common::JsonPtr body = message_detail::parseMessageBody(*in);
  if (!body) return true;
  std::string recordId, itemId;
  // The bound is one byte over the limit so that the size check below can tell an id of exactly
  // kMaxRecordIdBytes, which passes, from a longer one.
  message_detail::readBoundedString(*body, "record_id", kMaxRecordIdBytes + 1, &recordId);
  message_detail::readBoundedString(*body, "item_id", kMaxContentIdBytes + 1, &itemId);
  // Both ids are checked before either is stored, so a refused message leaves both members empty.
  if (recordId.size() > kMaxRecordIdBytes || itemId.size() > kMaxContentIdBytes) {
    LogMgr::warn(kTag, "over-long record or item id; refused");
    return false;
  }
  mRecordId = std::move(recordId);
  mItemId = std::move(itemId);
  message_detail::readBool(*body, "is_collection", &mIsCollection);
  // A collection has no "item_type" and keeps the file type set at the start.
  if (!mIsCollection) {
    std::string typeName;
    message_detail::readBoundedString(*body, "item_type", kMaxTextBytes, &typeName);
    mItemType = sdk::content::contentTypeFromName(typeName);
  }
  return true;
}

}  // namespace sdk::channel
