// The screens' view of one core share record: the record itself (shared with the core,
// so a status written here is the core's) and the state a transfer row needs: error
// code, progress, thumbnail and, for received records, the received item. The class
// functions read the record's fields as application values.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/content/BWContentContainer.h"
#include "app/content/BWContentItem.h"
#include "app/content/BWReceivedItem.h"
#include "app/foundation/values/BWError.h"
#include "core/channel/share/ShareRecord.h"
#include "platform/image/Image.h"

class BWRecord;
using BWRecordPtr = std::shared_ptr<BWRecord>;

class BWRecord {
 public:
  using OptString = std::optional<std::string>;
  using Image = platform::Image;
  using TimePoint = std::chrono::system_clock::time_point;

  // Error code -1, no thumbnail, no record.
  BWRecord() = default;

  // A view of a sent record.
  static BWRecordPtr initWitchShareRecordPtr(const sdk::channel::ShareRecordPtr& record);
  // A view of a received record with a received item of the record's item (none for a
  // collection record) and the record's device id.
  static BWRecordPtr initWitchRecievedShareRecordPtr(const sdk::channel::ShareRecordPtr& record);

  const sdk::channel::ShareRecordPtr& getRecord() const { return mRecord; }
  void setRecord(const sdk::channel::ShareRecordPtr& record) { mRecord = record; }

  int32_t errorCode() const { return mErrorCode; }
  // Stores the code, except that a cancelled record (8) stays cancelled.
  void setErrorCode(int32_t code);
  uint64_t progress() const { return mProgress; }
  void setProgress(uint64_t progress) { mProgress = progress; }
  const BWReceivedItemPtr& receivedItem() const { return mReceivedItem; }
  void setReceivedItem(const BWReceivedItemPtr& item) { mReceivedItem = item; }
  void setThumbnail(const std::optional<Image>& image) { mThumbnail = image; }

  // The row's picture: the container's for a collection; for an item, the item's own
  // thumbnail, else the picture at its thumbnail path, else an icon of its kind (not
  // kept). A found picture is kept by this object.
  std::optional<Image> thumbnail();
  // The icon name of step "icon of its kind" for an item (see thumbnail).
  static std::string iconNameForItem(const BWContentItem& item);

  // Both wrap the same core record object.
  bool isEqual(const BWRecord& other) const;

  // --- Fields of the wrapped record (the record must be set) ---
  static std::string historyIdOfRecord(const BWRecord& record);
  static std::string rawRecordUniqueIdOfRecord(const BWRecord& record);
  // The item's id, or the collection's id (the placeholder album id when empty).
  static std::string contentIdOfRecord(const BWRecord& record);
  static int32_t shareTypeOfRecord(const BWRecord& record);
  // The record's own time (when it was made or received).
  static TimePoint timestampOfRecord(const BWRecord& record);
  static std::string deviceIdOfRecord(const BWRecord& record);
  static std::string nameOfRecord(const BWRecord& record);
  static std::string memoOfRecord(const BWRecord& record);
  static int32_t statusOfRecord(const BWRecord& record);
  static void setWithStatus(const BWRecord& record, int32_t status);
  static int32_t recordTypeOfRecord(const BWRecord& record);
  static int32_t fileCountOfRecord(const BWRecord& record);
  static int32_t contentTypeOfRecord(const BWRecord& record);
  static std::string mimeTypeOfRecord(const BWRecord& record);
  static bool autoOpenOfRecord(const BWRecord& record);
  static std::string cookieOfRecord(const BWRecord& record);
  // The localized text of the object's error code; absent for -1.
  static OptString errorMessageOfRecord(const BWRecord& record);
  // The application item of an item record (the one the core item names while it lives,
  // else a new one); null for collections and records without an item.
  static BWContentItemPtr contentItemOfRecord(const BWRecord& record);
  // A new container of a collection record's collection; null otherwise.
  static BWContentContainerPtr contentContainerOfRecord(const BWRecord& record);
  static uint64_t fileSizeOfRecord(const BWRecord& record);
  // "content_type_<name>" for an item (a file by the kind it holds),
  // "content_type_collection_<name>" for a collection ("content_type_file" for a folder).
  static OptString typeResourceIdOfRecord(const BWRecord& record);
  // A contact's telephone number, otherwise the size text.
  static std::string showSize(const BWRecord& record);

 private:
  int32_t mErrorCode = BWErrorCode::Success;
  std::optional<Image> mThumbnail;
  sdk::channel::ShareRecordPtr mRecord;
  uint64_t mProgress = 0;
  BWReceivedItemPtr mReceivedItem;
};
