/*
 * Copies the core's record into a history entry and derives what a history row shows: name, size
 * text, type key and picture. The plain values come first, from initWithCShareRecord or from
 * setters fed by a table row. The content object is attached afterwards through setContentItem or
 * setContentContainer; each drops the other's object, so a record never holds both. The display
 * functions choose by record type and need that attached object for the name, a contact's number
 * and an item's own picture. Nothing here reads or writes the database.
 */
#include "app/library/BWShareRecord.h"

#include <filesystem>

#include "app/content/BWAssetItem.h"
#include "app/content/BWContactItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/BWError.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentType.h"

namespace {

constexpr const char* kGenericMimeType = "application/octet-stream";

// Used by description so that an absent value can be told from an empty one.
std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// The picture in a stored or absolute thumbnail path, when a file is there.
std::optional<platform::Image> thumbnailFile(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  // The existence check takes the path as stored, decoding takes the absolute one. Each step that
  // fails gives no picture, which lets loadImage go on to an icon.
  if (!BWFileManager::defaultManager().fileExistsAtPath(*path)) return std::nullopt;
  std::string absolute = BWUtils::absolutePath(*path);
  if (absolute.empty()) return std::nullopt;
  return platform::Image::decodeFile(absolute);
}

}  // namespace

BWShareRecord::BWShareRecord() : mTimestamp(std::chrono::system_clock::now()) {}

BWShareRecordPtr BWShareRecord::initWithCShareRecord(const sdk::channel::ShareRecordPtr& record) {
  auto result = std::make_shared<BWShareRecord>();
  // A null core record gives a record with default values, not a null pointer, so the result can
  // be used without a check.
  if (!record) return result;
  result->mHistoryId = record->getUniqueId();
  result->mRecordType = record->mRecordType;
  // Every type other than item is read as a collection. If the core record holds no such object,
  // the content id stays absent.
  if (record->mRecordType != kRecordTypeItem) {
    sdk::channel::ShareCollectionPtr collection = record->getCollection();
    if (collection) result->mContentId = collection->mId;
  } else {
    sdk::content::ContentItemPtr item = record->getItem();
    if (item) result->mContentId = item->getId();
  }
  result->mShareType = record->mShareType;
  result->mDeviceId = record->mDeviceId;
  result->mDeviceName = sdk::common::WStringToString(record->mDeviceName);
  result->mMemo = sdk::common::WStringToString(record->mDescription);
  result->mStatus = record->getStatus();
  result->mMimeType = record->mMimeType;
  result->mContentType = record->getContentType();
  result->mAutoOpen = record->mAutoOpen ? 1 : 0;
  result->mCookie = record->mCookie;
  // Error code, file size, progress and user are not taken over and keep their defaults;
  // updateASRecordWithDb sets the error code itself for that reason.
  return result;
}

void BWShareRecord::setContentItem(const BWContentItemPtr& item) {
  mContentItem = item;
  // Done before the null check, so a null item leaves the record with no content at all. The
  // content id, type, size and MIME type of the earlier content stay.
  mContentContainer.reset();
  if (!item) return;
  mContentId = item->contentId();
  mContentType = item->contentType();
  mFileSize = item->fileSize();
  // Kinds without a type of their own answer the generic one: a type the offer named (a
  // peer's "application/pdf") is worth more than that.
  const std::string type = item->mimeType();
  // With "application/pdf" stored, an item answering "image/png" replaces it, while one answering
  // the generic type does not. The generic type is taken only where none, or an empty one, was
  // stored.
  if (type != kGenericMimeType || !mMimeType || mMimeType->empty()) mMimeType = type;
}

void BWShareRecord::setContentContainer(const BWContentContainerPtr& container) {
  mContentContainer = container;
  // As in setContentItem, a null argument detaches both kinds of content but keeps the id, type
  // and size already set.
  mContentItem.reset();
  if (!container) return;
  mContentId = container->contentId();
  mContentType = container->contentType();
  mFileSize = container->fileSize();
}

std::string BWShareRecord::sourceDeviceId() const {
  // A received record without a peer id gives an empty string, not this device's id. Any other
  // share type counts as sent from here.
  if (mShareType == kShareTypeReceive) return mDeviceId.value_or("");
  return BWUserInfo::localUser()->deviceId();
}

BWShareRecord::OptString BWShareRecord::errorMessage() const { return BWError::toString(mErrorCode); }

std::string BWShareRecord::description() const {
  // Only an item is described. A collection record ends in "(null)", since attaching the container
  // cleared the item.
  const std::string item = mContentItem ? mContentItem->description() : "(null)";
  return "BWShareRecord[historyId=" + textOrNull(mHistoryId) +
         ", shareType=" + std::to_string(mShareType) +
         ", recordType=" + std::to_string(mRecordType) + ", status=" + std::to_string(mStatus) +
         ", contentId=" + textOrNull(mContentId) +
         ", contentType=" + BWUtils::contentTypeToNSString(mContentType) +
         ", mimeType=" + textOrNull(mMimeType) + ", deviceId=" + textOrNull(mDeviceId) +
         ", deviceName=" + textOrNull(mDeviceName) + ", \n" + item + "]";
}

BWShareRecord::OptString BWShareRecord::name() const {
  // The name comes from the attached object, so a record just read from the table has none until
  // its content is attached.
  if (mRecordType == kRecordTypeItem) return mContentItem ? mContentItem->name() : std::nullopt;
  if (mRecordType == kRecordTypeCollection) {
    return mContentContainer ? mContentContainer->name() : std::nullopt;
  }
  return std::nullopt;
}

BWShareRecord::OptString BWShareRecord::typeResourceId() const {
  // Built from the stored content type, not from the attached object, so a row whose content is
  // gone still has its key.
  std::string type = BWUtils::contentTypeToNSString(mContentType);
  if (mRecordType == kRecordTypeItem) return "content_type_" + type;
  if (mRecordType == kRecordTypeCollection) return "content_type_collection_" + type;
  return std::nullopt;
}

std::string BWShareRecord::showSize() const {
  // The attached item decides, not mContentType: a contact row without its item falls through to
  // the size text.
  if (mRecordType == kRecordTypeItem && mContentItem &&
      mContentItem->contentType() == sdk::content::CONTENT_TYPE_CONTACT) {
    // A contact has no size worth showing: its number tells it apart.
    if (auto contact = std::dynamic_pointer_cast<BWContactItem>(mContentItem)) {
      return contact->telephoneNumber().value_or("");
    }
    // Reached when an item has the contact type but is not a BWContactItem object.
    return mContentItem->data1().value_or("");
  }
  return BWString::stringOfFileSize(mFileSize);
}

std::optional<platform::Image> BWShareRecord::thumbnail() const { return loadImage(*this); }

std::optional<platform::Image> BWShareRecord::loadImage(const BWShareRecord& record) {
  if (record.mRecordType == kRecordTypeCollection) {
    return record.mContentContainer ? record.mContentContainer->thumbnail() : std::nullopt;
  }
  if (record.mRecordType != kRecordTypeItem) return std::nullopt;
  const BWContentItemPtr& item = record.mContentItem;
  // A null item makes both casts null, so control runs on to the icons. A source that has no
  // picture does not end the search; the next one is tried.
  if (auto asset = std::dynamic_pointer_cast<BWAssetItem>(item); asset && asset->asset()) {
    if (auto picture = asset->thumbnail()) return picture;
  }
  if (auto song = std::dynamic_pointer_cast<BWMediaItem>(item)) {
    if (auto artwork = song->thumbnail()) return artwork;
  }
  if (item) {
    if (auto picture = thumbnailFile(item->thumbnailPath())) return picture;
  }
  // The item's kind, or the record's own when the item's row is gone.
  switch (item ? item->contentType() : record.mContentType) {
    case sdk::content::CONTENT_TYPE_MUSIC:
      return BWImage::imageResourceNamed("ic_content_music", "png");
    case sdk::content::CONTENT_TYPE_VIDEO:
      return BWImage::imageResourceNamed("ic_content_video", "png");
    case sdk::content::CONTENT_TYPE_CONTACT:
      return BWImage::imageResourceNamed("ic_content_contact", "png");
    case sdk::content::CONTENT_TYPE_APP:
    case sdk::content::CONTENT_TYPE_FILE:
    case 6:
      return BWUtils::fileIcon(item ? item->filePath().value_or("") : std::string());
    // Also takes content types not listed above, so an item record ends in an icon lookup whatever
    // its type.
    default:
      return BWImage::imageResourceNamed("ic_content_image", "png");
  }
}
