// Share records: one item or one collection shared in one direction with one peer
// device, with its status, its JSON form in offers, and the creators the share channel
// uses on both sides.
//
// Records always travel in shared pointers. Received records come from peer JSON and
// are checked: a record id must be a short plain token (a UUID on every sender), texts
// are bounded, and the item or collection is read with its own checks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <json/json.h>
#include <memory>
#include <string>

#include "core/channel/share/ShareCollection.h"
#include "core/common/JsonUtils.h"
#include "core/content/ContentItem.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

// The direction of a share as the device that holds the record sees it.
enum ShareType : int32_t {
  SHARE_TYPE_SEND = 0,
  SHARE_TYPE_RECEIVE = 1,
};

// 2 and 3 are final.
enum Status : int32_t {
  STATUS_NEW = 0,
  STATUS_TRANSFERRING = 1,
  STATUS_COMPLETED = 2,
  STATUS_FAILED = 3,  // failed or cancelled
};

inline constexpr int32_t kRecordTypeItem = 0;
inline constexpr int32_t kRecordTypeCollection = 1;

// Longest record id accepted from a peer, in bytes.
inline constexpr std::size_t kMaxRecordIdBytes = 128;

// A record id that a peer may use: 1 to kMaxRecordIdBytes letters, digits, "-" or "_".
// Unique ids are split at "." and share ids go into download URLs unencoded, so
// nothing else is accepted.
bool isValidRecordId(const std::string& id);

class ShareRecord;
using ShareRecordPtr = std::shared_ptr<ShareRecord>;

class ShareRecord {
 public:
  // The current time, status new, auto-open off, empty texts; share type send until
  // the creator sets it.
  explicit ShareRecord(int32_t recordType);
  virtual ~ShareRecord();
  ShareRecord(const ShareRecord&) = delete;
  ShareRecord& operator=(const ShareRecord&) = delete;

  // The item's or the collection's type; file for a record without content.
  virtual sdk::content::ContentType getContentType() const = 0;
  // Adds "record_id", "record_type", "mimetype", "autoopen" and "cookie" (and, for a
  // collection record, "collection") to the object; a null pointer or a value that is
  // neither null nor an object is left alone.
  virtual void write(const sdk::common::JsonPtr& json) const;
  // Takes the record keys (and the content of the kind) from a peer's offer element.
  // "record_id" (a fresh UUID when missing or blank), "mimetype", "autoopen", "cookie"
  // and "description"."des_message"; type, share type, device, time and status are
  // never read. False when the element must be dropped: not an object, or a record id
  // that isValidRecordId refuses (or, for an item, an over-long item id).
  virtual bool read(const Json::Value& json);
  bool read(const sdk::common::JsonPtr& json);

  // The base reports "not implemented"; the getters then give null.
  virtual sdk::content::ContentItemPtr getItem() const;
  virtual void setItem(const sdk::content::ContentItemPtr& item);
  virtual ShareCollectionPtr getCollection() const;
  virtual void setCollection(const ShareCollectionPtr& collection);
  // Bytes and file count of the content; 0 without content.
  virtual int64_t getTotalSize() const = 0;
  virtual int32_t getItemCount() const = 0;
  virtual bool hasContent() const;
  // "<Kind> [Type= <share type>, ShareId = ..., DeviceId = ..., DeviceName = ...,
  // Time = <ISO time>, Status = <status>]".
  virtual std::string toString() const = 0;

  // Share type, ".", share id, ".", device id. An empty share or device id is reported
  // (empty message) and the id formed all the same.
  std::string getUniqueId() const;

  void setDevice(const std::string& deviceId, const std::wstring& deviceName);
  Status getStatus() const { return mStatus.load(); }
  void setStatus(Status status) { mStatus.store(status); }

  const int32_t mRecordType;
  ShareType mShareType = SHARE_TYPE_SEND;
  std::string mShareId;
  std::string mDeviceId;
  std::wstring mDeviceName;
  ShareClock::TimePoint mTime;
  std::atomic<Status> mStatus{STATUS_NEW};
  std::wstring mDescription;
  std::string mMimeType;
  bool mAutoOpen = false;
  std::string mCookie;

 protected:
  bool readRecordKeys(const Json::Value& json);
  std::string describe(const char* kind) const;
};

// One content item.
class ItemShareRecord : public ShareRecord {
 public:
  ItemShareRecord();

  sdk::content::ContentType getContentType() const override;
  // The record keys; then, unless "has_item" is present and not true, the item from
  // the same object by the content item factory.
  bool read(const Json::Value& json) override;
  using ShareRecord::read;
  sdk::content::ContentItemPtr getItem() const override { return mItem; }
  void setItem(const sdk::content::ContentItemPtr& item) override { mItem = item; }
  // The item's file size (0 when unknown or without item).
  int64_t getTotalSize() const override;
  int32_t getItemCount() const override { return mItem ? 1 : 0; }
  bool hasContent() const override { return mItem != nullptr; }
  std::string toString() const override;

  // For an item record holding an item and a device id: the item's id is taken back
  // from the composite form keyed by the device id (ContentObject::parseId). Otherwise
  // nothing.
  static void parseItemId(const ShareRecordPtr& record);

  // Why an item record a peer offered cannot be received as it stands; empty when it can
  // (and for any other record). Its item must have an id (after parseItemId), by which it
  // is asked for and recorded, and a size of 0 bytes or more: without one any length that
  // arrives would pass for the whole file.
  static std::string offerFault(const ShareRecordPtr& record);

  sdk::content::ContentItemPtr mItem;
};

// One album or folder.
class CollectionShareRecord : public ShareRecord {
 public:
  CollectionShareRecord();

  sdk::content::ContentType getContentType() const override;
  // Adds the record keys and, when a collection is held, "collection" (a warning
  // otherwise).
  void write(const sdk::common::JsonPtr& json) const override;
  // The record keys; then the collection from "collection". A missing, refused or
  // unreadable collection leaves the record without one (hasContent false).
  bool read(const Json::Value& json) override;
  using ShareRecord::read;
  ShareCollectionPtr getCollection() const override { return mCollection; }
  void setCollection(const ShareCollectionPtr& collection) override { mCollection = collection; }
  int64_t getTotalSize() const override { return mCollection ? mCollection->mSize : 0; }
  int32_t getItemCount() const override { return mCollection ? mCollection->mItemCount : 0; }
  bool hasContent() const override { return mCollection != nullptr; }
  std::string toString() const override;

  ShareCollectionPtr mCollection;
};

using ItemShareRecordPtr = std::shared_ptr<ItemShareRecord>;
using CollectionShareRecordPtr = std::shared_ptr<CollectionShareRecord>;

class ShareRecordFactory {
 public:
  // A record for sending the item: a new UUID share id (logged at level D).
  static ItemShareRecordPtr createItemRecord(ShareType shareType,
                                             const sdk::content::ContentItemPtr& item);
  // A record for sending the collection: a new UUID share id.
  static CollectionShareRecordPtr createCollectionRecord(ShareType shareType,
                                                         const ShareCollectionPtr& collection);
  // An empty item record with the given share id.
  static ItemShareRecordPtr createItemRecord(ShareType shareType, const std::string& shareId);
  // A copy of the record for another receiver: same kind, share type, share id,
  // content, cookie and MIME type; the given device; new time, status new, auto-open
  // off. Null for a null source.
  static ShareRecordPtr createItemRecordForDevice(const ShareRecordPtr& source,
                                                  const std::string& deviceId,
                                                  const std::wstring& deviceName);
  // A received record (share type receive) from one offer element, by "record_type"
  // (0 when missing): 0 an item record, 1 a collection record. Null for any other
  // value, a value that is not an integer, or an element that read refuses.
  static ShareRecordPtr create(const Json::Value& json);
  // A received item record (share type receive) from one offer element; null when
  // read refuses it.
  static ItemShareRecordPtr createReceivedItemRecord(const sdk::common::JsonPtr& json);
};

}  // namespace sdk::channel
