/*
 * Turns shared items and collections into offer JSON and back, and makes the records that track
 * one share with one peer device. On the receiving side the factory picks the record kind from the
 * JSON, marks it as received and calls read, which takes the common keys first and then the item
 * or collection. The device is not part of that JSON: it has to be set before getUniqueId or
 * parseItemId is useful, and offerFault is meant to judge an item after parseItemId. Content is
 * held by shared pointer, so several records can point at one item or collection.
 */
#include "core/channel/share/ShareRecord.h"

#include <algorithm>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentJson.h"

namespace sdk::channel {

using sdk::common::WStringToString;
namespace wire = sdk::content::wire;

namespace {
const char* const kTag = "ShareRecord";

// The result points into json and is valid only while json lives unchanged. The object check comes
// first because jsoncpp's find does not accept a value such as a string or an array.
const Json::Value* findMember(const Json::Value& json, const char* key) {
  if (!json.isObject()) return nullptr;
  return json.find(key, key + std::char_traits<char>::length(key));
}
}  // namespace

bool isValidRecordId(const std::string& id) {
  if (id.empty() || id.size() > kMaxRecordIdBytes) return false;
  // Plain ASCII ranges keep the answer independent of the locale. A 36-character UUID passes;
  // "a.b" fails on the dot.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '_';
  });
}

// ShareRecord

ShareRecord::ShareRecord(int32_t recordType) : mRecordType(recordType), mTime(ShareClock::now()) {}

ShareRecord::~ShareRecord() = default;

void ShareRecord::write(const sdk::common::JsonPtr& json) const {
  if (!json) return;
  // A null value is let through because jsoncpp turns it into an object at the first keyed
  // assignment; on a string or an array that assignment would be an error.
  if (!json->isNull() && !json->isObject()) {
    LogMgr::warn(kTag, "write: the target is not an object");
    return;
  }
  Json::Value& out = *json;
  out["record_id"] = mShareId;
  out["record_type"] = mRecordType;
  out["mimetype"] = mMimeType;
  out["autoopen"] = mAutoOpen;
  out["cookie"] = mCookie;
}

bool ShareRecord::read(const Json::Value& json) { return readRecordKeys(json); }

// Forwards to the virtual overload, so a derived record still reads its own content. Derived
// classes need their using-declaration because overriding one read hides the other.
bool ShareRecord::read(const sdk::common::JsonPtr& json) {
  if (!json) {
    LogMgr::warn(kTag, "read: no JSON");
    return false;
  }
  return read(*json);
}

// The id is settled before any member is assigned, so a refused element leaves the record's fields
// as they were.
bool ShareRecord::readRecordKeys(const Json::Value& json) {
  if (!json.isObject()) {
    LogMgr::warn(kTag, "read: the record is not an object");
    return false;
  }
  const Json::Value* recordId = findMember(json, "record_id");
  if (recordId && recordId->isString() && !sdk::common::isBlank(recordId->asString())) {
    std::string id = recordId->asString();
    if (!isValidRecordId(id)) {
      LogMgr::warn(kTag, "read: record id of %zu bytes refused: %s", id.size(),
                   sdk::common::sanitizeUtf8(id, 64).c_str());
      return false;
    }
    mShareId = std::move(id);
  } else {
    // A null id counts as missing and is replaced silently; a number, say, is replaced too, but
    // with a warning. Only a non-blank string of the wrong form refuses the whole record.
    if (recordId && !recordId->isNull() && !recordId->isString()) {
      LogMgr::warn(kTag, "read: record_id is not a string; a new id is made");
    }
    mShareId = generateUuid();
  }
  // When a helper returns nothing, the member keeps its present value. Reading into a used record
  // can therefore leave older values in place.
  if (auto mimeType = wire::getString(json, "mimetype", wire::kMaxTextBytes)) {
    mMimeType = *mimeType;
  }
  if (auto autoOpen = wire::getBool(json, "autoopen")) mAutoOpen = *autoOpen;
  if (auto cookie = wire::getString(json, "cookie", wire::kMaxPathBytes)) mCookie = *cookie;
  // Unlike the keys above, a "description" that yields no text clears the member.
  if (const Json::Value* description = findMember(json, "description")) {
    mDescription = wire::getWString(*description, "des_message", wire::kMaxTextBytes)
                       .value_or(std::wstring());
  }
  return true;
}

sdk::content::ContentItemPtr ShareRecord::getItem() const {
  BW_ASSERT_NOT_REACHED("only item records hold an item");
  return nullptr;
}

void ShareRecord::setItem(const sdk::content::ContentItemPtr&) {
  BW_ASSERT_NOT_REACHED("only item records hold an item");
}

ShareCollectionPtr ShareRecord::getCollection() const {
  BW_ASSERT_NOT_REACHED("only collection records hold a collection");
  return nullptr;
}

void ShareRecord::setCollection(const ShareCollectionPtr&) {
  BW_ASSERT_NOT_REACHED("only collection records hold a collection");
}

bool ShareRecord::hasContent() const { return true; }

// Share type receive, share id "ab-1" and device "d7" give "1.ab-1.d7". An id that passed
// isValidRecordId holds no dot, so the first two dots mark the parts. Calling setDevice later
// changes the result.
std::string ShareRecord::getUniqueId() const {
  BW_ASSERT(!mShareId.empty() && !mDeviceId.empty(), "a record has a share id and a device id");
  return std::to_string(static_cast<int32_t>(mShareType)) + "." + mShareId + "." + mDeviceId;
}

void ShareRecord::setDevice(const std::string& deviceId, const std::wstring& deviceName) {
  mDeviceId = deviceId;
  mDeviceName = deviceName;
}

std::string ShareRecord::describe(const char* kind) const {
  return std::string(kind) + " [Type= " + std::to_string(static_cast<int32_t>(mShareType)) +
         ", ShareId = " + mShareId + ", DeviceId = " + mDeviceId +
         ", DeviceName = " + WStringToString(mDeviceName) + ", Time = " + toIsoString(mTime) +
         ", Status = " + std::to_string(static_cast<int32_t>(getStatus())) + "]";
}

// ItemShareRecord

ItemShareRecord::ItemShareRecord() : ShareRecord(kRecordTypeItem) {}

sdk::content::ContentType ItemShareRecord::getContentType() const {
  return mItem ? mItem->getContentType() : sdk::content::CONTENT_TYPE_FILE;
}

bool ItemShareRecord::read(const Json::Value& json) {
  if (!readRecordKeys(json)) return false;
  mItem.reset();
  const Json::Value* hasItem = findMember(json, "has_item");
  // A missing key means the item is read. False, but also 0 or the string "true", gives a valid
  // record without an item.
  if (hasItem && !(hasItem->isBool() && hasItem->asBool())) return true;
  // The item's keys sit beside the record keys, so the factory gets the whole object, copied
  // because only a reference is at hand here.
  auto item = sdk::content::ContentItemFactory::create(std::make_shared<Json::Value>(json));
  if (item && item->getId().size() > kMaxContentIdBytes) {
    LogMgr::warn(kTag, "read: item id of %zu bytes; record %s refused", item->getId().size(),
                 mShareId.c_str());
    return false;
  }
  mItem = std::move(item);
  return true;
}

int64_t ItemShareRecord::getTotalSize() const {
  // A size of -1 counts as 0 in totals; offerFault asks the item itself and so still sees the
  // negative value.
  return mItem ? std::max<int64_t>(0, mItem->getFileSize()) : 0;
}

std::string ItemShareRecord::toString() const { return describe("ItemShareRecord"); }

void ItemShareRecord::parseItemId(const ShareRecordPtr& record) {
  if (!record || record->mRecordType != kRecordTypeItem) return;
  auto itemRecord = std::dynamic_pointer_cast<ItemShareRecord>(record);
  // Without a device every id would count as composite and lose its first character.
  if (!itemRecord || !itemRecord->mItem || record->mDeviceId.empty()) return;
  // Changes the item in place, so every record sharing that item sees the new id.
  itemRecord->mItem->parseId(record->mDeviceId);
}

std::string ItemShareRecord::offerFault(const ShareRecordPtr& record) {
  if (!record || record->mRecordType != kRecordTypeItem) return {};
  const sdk::content::ContentItemPtr item = record->getItem();
  // A record without item is an empty record by the wire's own rule ("has_item" false).
  if (!item) return {};
  if (sdk::common::isBlank(item->getId())) return "its item has no id";
  if (item->getFileSize() < 0) return "its item has no size (\"filesize\" missing or not a count)";
  return {};
}

// CollectionShareRecord

CollectionShareRecord::CollectionShareRecord() : ShareRecord(kRecordTypeCollection) {}

sdk::content::ContentType CollectionShareRecord::getContentType() const {
  return mCollection ? mCollection->mContentType : sdk::content::CONTENT_TYPE_FILE;
}

void CollectionShareRecord::write(const sdk::common::JsonPtr& json) const {
  // The base write returns nothing, so its refusal could not be noticed afterwards. The same test
  // is made here first, and the base is called just for its warning.
  if (!json || (!json->isNull() && !json->isObject())) {
    ShareRecord::write(json);
    return;
  }
  ShareRecord::write(json);
  if (!mCollection) {
    LogMgr::warn(kTag, "write: collection record %s holds no collection", mShareId.c_str());
    return;
  }
  Json::Value collection(Json::objectValue);
  mCollection->write(collection);
  (*json)["collection"] = std::move(collection);
}

bool CollectionShareRecord::read(const Json::Value& json) {
  if (!readRecordKeys(json)) return false;
  mCollection.reset();
  const Json::Value* collection = findMember(json, "collection");
  if (!collection || collection->isNull()) {
    LogMgr::warn(kTag, "read: collection record %s has no collection", mShareId.c_str());
    return true;
  }
  // A refused collection comes back null and the record is still accepted, so callers must check
  // hasContent before using it.
  mCollection = ShareCollectionFactory::create(*collection);
  return true;
}

std::string CollectionShareRecord::toString() const { return describe("CollectionShareRecord"); }

// ShareRecordFactory

ItemShareRecordPtr ShareRecordFactory::createItemRecord(ShareType shareType,
                                                        const sdk::content::ContentItemPtr& item) {
  auto record = std::make_shared<ItemShareRecord>();
  record->mShareType = shareType;
  record->mShareId = generateUuid();
  LogMgr::debug(kTag, "ShareId: %s", record->mShareId.c_str());
  record->mItem = item;
  return record;
}

CollectionShareRecordPtr ShareRecordFactory::createCollectionRecord(
    ShareType shareType, const ShareCollectionPtr& collection) {
  auto record = std::make_shared<CollectionShareRecord>();
  record->mShareType = shareType;
  record->mShareId = generateUuid();
  record->mCollection = collection;
  return record;
}

// The share id is taken as given, without isValidRecordId.
ItemShareRecordPtr ShareRecordFactory::createItemRecord(ShareType shareType,
                                                        const std::string& shareId) {
  auto record = std::make_shared<ItemShareRecord>();
  record->mShareType = shareType;
  record->mShareId = shareId;
  return record;
}

// Handles collections as well as items. The content is shared, not cloned, and the share id is
// kept, so the unique ids differ only in the device: "0.ab.d1" and "0.ab.d2".
ShareRecordPtr ShareRecordFactory::createItemRecordForDevice(const ShareRecordPtr& source,
                                                             const std::string& deviceId,
                                                             const std::wstring& deviceName) {
  if (!BW_ASSERT(source, "a record for another receiver is made from a record")) {
    return nullptr;
  }
  ShareRecordPtr copy;
  // Choosing by record type first keeps the call away from the base getters, which report an
  // error.
  if (source->mRecordType == kRecordTypeCollection) {
    auto collectionRecord = std::make_shared<CollectionShareRecord>();
    collectionRecord->mCollection = source->getCollection();
    copy = collectionRecord;
  } else {
    auto itemRecord = std::make_shared<ItemShareRecord>();
    itemRecord->mItem = source->getItem();
    copy = itemRecord;
  }
  copy->mShareType = source->mShareType;
  copy->mShareId = source->mShareId;
  copy->mCookie = source->mCookie;
  copy->mMimeType = source->mMimeType;
  copy->setDevice(deviceId, deviceName);
  return copy;
}

ShareRecordPtr ShareRecordFactory::create(const Json::Value& json) {
  if (!json.isObject()) {
    LogMgr::warn(kTag, "create: the offer element is not an object");
    return nullptr;
  }
  int32_t recordType = kRecordTypeItem;
  if (const Json::Value* type = findMember(json, "record_type"); type && !type->isNull()) {
    // An integer beyond 32 bits, such as 3000000000, fails this test too, so asInt below cannot
    // overflow.
    if (!type->isInt()) {
      LogMgr::warn(kTag, "create: record_type is not an integer");
      return nullptr;
    }
    recordType = type->asInt();
  }
  ShareRecordPtr record;
  if (recordType == kRecordTypeItem) {
    record = std::make_shared<ItemShareRecord>();
  } else if (recordType == kRecordTypeCollection) {
    record = std::make_shared<CollectionShareRecord>();
  } else {
    LogMgr::warn(kTag, "create: unknown record type %d", recordType);
    return nullptr;
  }
  // Set here because read never touches the share type.
  record->mShareType = SHARE_TYPE_RECEIVE;
  if (!record->read(json)) return nullptr;
  return record;
}

// Does not look at "record_type": the element is read as an item whatever it says. A null pointer
// makes read fail and gives null.
ItemShareRecordPtr ShareRecordFactory::createReceivedItemRecord(
    const sdk::common::JsonPtr& json) {
  auto record = std::make_shared<ItemShareRecord>();
  record->mShareType = SHARE_TYPE_RECEIVE;
  if (!record->read(json)) return nullptr;
  return record;
}

}  // namespace sdk::channel
