// One entry of the transfer history: one item or one collection sent to or received from one
// peer, as a row of the history table stores it, with what the history screen shows beside
// it: the peer's user, the item or collection it refers to (a photo, video, song, contact or
// file item; an album or folder), and display texts.
//
// A record is filled on one thread and then handed on (from the paging thread to the main
// thread, from a core thread to the database thread); it is not changed from two threads at
// once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/content/BWContentContainer.h"
#include "app/content/BWContentItem.h"
#include "app/foundation/database/BWDatabaseModel.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/values/BWError.h"
#include "app/library/BWContainerAgent.h"
#include "app/library/BWContentAgent.h"
#include "core/channel/share/ShareRecord.h"
#include "platform/image/Image.h"

class BWShareRecord;
using BWShareRecordPtr = std::shared_ptr<BWShareRecord>;

class BWShareRecord : public BWDatabaseModel {
 public:
  using Date = std::chrono::system_clock::time_point;
  using OptString = std::optional<std::string>;

  static constexpr int32_t kShareTypeSend = 0;
  static constexpr int32_t kShareTypeReceive = 1;
  static constexpr int32_t kRecordTypeItem = sdk::channel::kRecordTypeItem;
  static constexpr int32_t kRecordTypeCollection = sdk::channel::kRecordTypeCollection;

  // Now as timestamp, status 0 (new), error code -1 (none), no texts, no content, no user.
  BWShareRecord();

  // A record made from the core's record: its unique id, record and share type, content id
  // (the collection's or the item's), peer, description, status, MIME type, content type,
  // auto-open flag and cookie; the timestamp is the time of the call, not the core's. The
  // content is not attached (setContentItem / setContentContainer do that).
  static BWShareRecordPtr initWithCShareRecord(const sdk::channel::ShareRecordPtr& record);

  OptString historyId() const { return mHistoryId; }
  void setHistoryId(const OptString& id) { mHistoryId = id; }
  // A sdk::channel::ShareType.
  int32_t shareType() const { return mShareType; }
  void setShareType(int32_t type) { mShareType = type; }
  Date timestamp() const { return mTimestamp; }
  void setTimestamp(Date date) { mTimestamp = date; }
  OptString deviceId() const { return mDeviceId; }
  void setDeviceId(const OptString& id) { mDeviceId = id; }
  OptString deviceName() const { return mDeviceName; }
  void setDeviceName(const OptString& name) { mDeviceName = name; }
  OptString memo() const { return mMemo; }
  void setMemo(const OptString& memo) { mMemo = memo; }
  // A sdk::channel::Status.
  int32_t status() const { return mStatus; }
  void setStatus(int32_t status) { mStatus = status; }
  int32_t recordType() const { return mRecordType; }
  void setRecordType(int32_t type) { mRecordType = type; }
  int32_t contentType() const { return mContentType; }
  void setContentType(int32_t type) { mContentType = type; }
  OptString contentId() const { return mContentId; }
  void setContentId(const OptString& id) { mContentId = id; }
  OptString mimeType() const { return mMimeType; }
  void setMimeType(const OptString& type) { mMimeType = type; }
  int32_t autoOpen() const { return mAutoOpen; }
  void setAutoOpen(int32_t autoOpen) { mAutoOpen = autoOpen; }
  OptString cookie() const { return mCookie; }
  void setCookie(const OptString& cookie) { mCookie = cookie; }
  // A BWErrorCode.
  int32_t errorCode() const { return mErrorCode; }
  void setErrorCode(int32_t code) { mErrorCode = code; }
  uint64_t fileSize() const { return mFileSize; }
  void setFileSize(uint64_t size) { mFileSize = size; }
  uint64_t progress() const { return mProgress; }
  void setProgress(uint64_t progress) { mProgress = progress; }
  BWUserInfoPtr user() const { return mUser; }
  void setUser(const BWUserInfoPtr& user) { mUser = user; }

  BWContentItemPtr contentItem() const { return mContentItem; }
  // Attaches the item (or none) and detaches any collection; an item also gives the record
  // its content id, content type, size and MIME type (the generic application/octet-stream
  // does not replace a type the record has).
  void setContentItem(const BWContentItemPtr& item);
  BWContentContainerPtr contentContainer() const { return mContentContainer; }
  // Attaches the collection (or none) and detaches any item; a collection also gives its
  // content id, content type and size (not a MIME type).
  void setContentContainer(const BWContentContainerPtr& container);

  // The device the content came from: the peer for a received record, this device (the local
  // user) otherwise.
  std::string sourceDeviceId() const;
  // The localized text of the error code; none for -1.
  OptString errorMessage() const;
  std::string description() const;

  // The name of the item or collection; none for another record type or without content.
  OptString name() const;
  // "content_type_<type name>" for an item record, "content_type_collection_<type name>" for a
  // collection record (an app is "file"); none otherwise.
  OptString typeResourceId() const;
  // The telephone number of a contact item record; the size text of fileSize otherwise.
  std::string showSize() const;
  // loadImage of this record.
  std::optional<platform::Image> thumbnail() const;
  // The picture of a record: a collection's thumbnail (its picture, else its icon); for an
  // item record the library asset's thumbnail of a photo or video that has its asset, a
  // song's artwork, the picture in the item's thumbnail file, else the placeholder of the
  // item's content type (a record without item counts as music; files and packages get the
  // icon of their path). Another record type has no picture.
  static std::optional<platform::Image> loadImage(const BWShareRecord& record);

 private:
  OptString mHistoryId;
  int32_t mShareType = sdk::channel::SHARE_TYPE_SEND;
  Date mTimestamp;
  OptString mDeviceId;
  OptString mDeviceName;
  OptString mMemo;
  int32_t mStatus = sdk::channel::STATUS_NEW;
  int32_t mRecordType = kRecordTypeItem;
  int32_t mContentType = 0;
  OptString mContentId;
  OptString mMimeType;
  int32_t mAutoOpen = 0;
  OptString mCookie;
  int32_t mErrorCode = BWErrorCode::Success;
  uint64_t mFileSize = 0;
  uint64_t mProgress = 0;
  BWUserInfoPtr mUser;
  BWContentItemPtr mContentItem;
  BWContentContainerPtr mContentContainer;
};
