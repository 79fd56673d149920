/*
 * Wraps a core share record as a view for display: the static readers turn its fields into
 * application strings, numbers and content objects. A record holds either one item or a
 * collection, and itemOf and collectionOf answer null for the wrong kind, so readers can try one
 * and then the other. Readers of the core fields accept a view without a record and give an empty
 * or zero value. The error code and the cached thumbnail belong to the view, whereas the status is
 * written to the core record.
 */
#include "app/library/BWRecord.h"

#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/BWError.h"
#include "platform/files/FileOps.h"

namespace {

bool isItemRecord(const BWRecord& record) {
  return record.getRecord() && record.getRecord()->mRecordType == sdk::channel::kRecordTypeItem;
}

bool isCollectionRecord(const BWRecord& record) {
  return record.getRecord() &&
         record.getRecord()->mRecordType == sdk::channel::kRecordTypeCollection;
}

// Null can mean no record, a collection, or an item record without its item; callers need only the
// one test.
sdk::content::ContentItemPtr itemOf(const BWRecord& record) {
  return isItemRecord(record) ? record.getRecord()->getItem() : nullptr;
}

sdk::channel::ShareCollectionPtr collectionOf(const BWRecord& record) {
  return isCollectionRecord(record) ? record.getRecord()->getCollection() : nullptr;
}

}  // namespace

// A null record is accepted and gives a view whose readers fall back to their defaults.
BWRecordPtr BWRecord::initWitchShareRecordPtr(const sdk::channel::ShareRecordPtr& record) {
  auto view = std::make_shared<BWRecord>();
  view->mRecord = record;
  return view;
}

BWRecordPtr BWRecord::initWitchRecievedShareRecordPtr(const sdk::channel::ShareRecordPtr& record) {
  auto view = initWitchShareRecordPtr(record);
  if (record) {
    // For a collection itemOf answers null, so the received item is then made from the device id
    // and no content item.
    view->mReceivedItem = BWReceivedItem::initWithContentItemPtrWithDeviceId(
        itemOf(*view), BWString::stringWithstring(record->mDeviceId));
  }
  return view;
}

void BWRecord::setErrorCode(int32_t code) {
  // Cancellation is final: an error reported afterwards, for instance by a transfer breaking off,
  // does not replace it. Other codes overwrite each other, the latest winning.
  if (mErrorCode == BWErrorCode::Canceled) return;
  mErrorCode = code;
}

// Compares the identity of the core record, not its contents: two views of one record are equal. A
// view without a record equals nothing, not even itself.
bool BWRecord::isEqual(const BWRecord& other) const {
  return mRecord != nullptr && mRecord == other.mRecord;
}

std::string BWRecord::iconNameForItem(const BWContentItem& item) {
  const int32_t type = item.contentType();
  switch (type) {
    case sdk::content::CONTENT_TYPE_MUSIC: return "ic_content_music";
    case sdk::content::CONTENT_TYPE_VIDEO: return "ic_content_video";
    case sdk::content::CONTENT_TYPE_PHOTO: return "ic_content_image";
    case sdk::content::CONTENT_TYPE_CONTACT: return "ic_content_contact";
    default: break;
  }
  // Reached only by types without a case above. An unnamed type 7 gets the image icon, while an
  // unnamed 6 or a negative value goes on to the icon chosen by file path.
  if (type > 6) return "ic_content_image";
  return BWUtils::fileIconName(item.filePath().value_or(""));
}

// Tries the sources from best to plainest: the cached image, the collection's or item's own
// thumbnail, the image file at the stored thumbnail path, and last an icon. The first that yields
// an image ends the search.
std::optional<platform::Image> BWRecord::thumbnail() {
  if (mThumbnail) return mThumbnail;
  if (isCollectionRecord(*this)) {
    auto container = contentContainerOfRecord(*this);
    // A container without a thumbnail leaves the cache empty, so the next call asks again.
    if (container) mThumbnail = container->thumbnail();
    return mThumbnail;
  }
  auto item = contentItemOfRecord(*this);
  if (!item) return std::nullopt;
  // Each kind answers its own thumbnail here (a photo-library item its asset's).
  if (auto own = item->thumbnail()) {
    mThumbnail = own;
    return mThumbnail;
  }
  if (auto path = item->thumbnailPath(); path && !path->empty()) {
    std::string absolute = BWUtils::absolutePath(*path);
    if (!absolute.empty() && platform::files::fileExists(absolute)) {
      auto image = platform::Image::decodeFile(absolute);
      // A file that cannot be decoded, or decodes to an empty image, falls through to the icon and
      // is not cached.
      if (image && !image->empty()) {
        mThumbnail = image;
        return mThumbnail;
      }
    }
  }
  const std::string icon = iconNameForItem(*item);
  const int32_t type = item->contentType();
  // These types take their icon from the file's path; the others use the named resource worked out
  // above.
  const bool byFile = type == sdk::content::CONTENT_TYPE_APP ||
                      type == sdk::content::CONTENT_TYPE_FILE || type == 6 || type < 0;
  // The icon is returned without being cached, so a real thumbnail that appears later is picked up
  // by the next call.
  return byFile ? BWUtils::fileIcon(item->filePath().value_or(""))
                : BWImage::imageResourceNamed(icon, "png");
}

std::string BWRecord::historyIdOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->getUniqueId() : std::string();
}

std::string BWRecord::rawRecordUniqueIdOfRecord(const BWRecord& record) {
  return historyIdOfRecord(record);
}

// An item gives its own id and a collection its knownId; a record with neither gives an empty
// string.
std::string BWRecord::contentIdOfRecord(const BWRecord& record) {
  if (auto item = itemOf(record)) return BWString::stringWithstring(item->getId());
  if (isCollectionRecord(record)) {
    auto collection = collectionOf(record);
    return collection ? BWString::stringWithstring(collection->knownId()) : std::string();
  }
  return std::string();
}

int32_t BWRecord::shareTypeOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->mShareType : 0;
}

BWRecord::TimePoint BWRecord::timestampOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->mTime : TimePoint{};
}

std::string BWRecord::deviceIdOfRecord(const BWRecord& record) {
  return record.getRecord() ? BWString::stringWithstring(record.getRecord()->mDeviceId)
                            : std::string();
}

// A record has one type, so at most one of these two look-ups finds something and their order does
// not change the result.
std::string BWRecord::nameOfRecord(const BWRecord& record) {
  if (auto item = itemOf(record)) return BWString::stringWithwstring(item->getName());
  if (auto collection = collectionOf(record)) return BWString::stringWithwstring(collection->mName);
  return std::string();
}

std::string BWRecord::memoOfRecord(const BWRecord& record) {
  return record.getRecord() ? BWString::stringWithwstring(record.getRecord()->mDescription)
                            : std::string();
}

int32_t BWRecord::statusOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->getStatus() : 0;
}

// The view is const, but the core record it points to is changed, so other views of the same
// record see the new status. Without a record nothing happens.
void BWRecord::setWithStatus(const BWRecord& record, int32_t status) {
  if (record.getRecord()) record.getRecord()->setStatus(static_cast<sdk::channel::Status>(status));
}

int32_t BWRecord::recordTypeOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->mRecordType : 0;
}

int32_t BWRecord::fileCountOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->getItemCount() : 0;
}

int32_t BWRecord::contentTypeOfRecord(const BWRecord& record) {
  return record.getRecord() ? record.getRecord()->getContentType() : 0;
}

std::string BWRecord::mimeTypeOfRecord(const BWRecord& record) {
  return record.getRecord() ? BWString::stringWithstring(record.getRecord()->mMimeType)
                            : std::string();
}

bool BWRecord::autoOpenOfRecord(const BWRecord& record) {
  return record.getRecord() && record.getRecord()->mAutoOpen;
}

std::string BWRecord::cookieOfRecord(const BWRecord& record) {
  return record.getRecord() ? BWString::stringWithstring(record.getRecord()->mCookie)
                            : std::string();
}

// Reads the code kept in the view, so it works without a core record, and two views of one record
// can give different messages.
BWRecord::OptString BWRecord::errorMessageOfRecord(const BWRecord& record) {
  return BWError::toString(record.errorCode());
}

BWContentItemPtr BWRecord::contentItemOfRecord(const BWRecord& record) {
  return BWContentItem::contentItemByContentItem(itemOf(record));
}

BWContentContainerPtr BWRecord::contentContainerOfRecord(const BWRecord& record) {
  if (!isCollectionRecord(record)) return nullptr;
  auto collection = collectionOf(record);
  if (!collection) return nullptr;
  return BWContentContainer::initWithCppCollection(collection);
}

uint64_t BWRecord::fileSizeOfRecord(const BWRecord& record) {
  if (!record.getRecord()) return 0;
  int64_t size = record.getRecord()->getTotalSize();
  // A negative total becomes 0. Cast directly, -1 would turn into 18446744073709551615 bytes.
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// Builds the key of the text that names the record's type. With a type name N, an item gives
// content_type_N and a collection content_type_collection_N; a record of neither kind gives
// nothing.
BWRecord::OptString BWRecord::typeResourceIdOfRecord(const BWRecord& record) {
  const int32_t type = contentTypeOfRecord(record);
  std::string name = BWUtils::contentTypeToNSString(type);
  if (isItemRecord(record)) {
    if (type == sdk::content::CONTENT_TYPE_FILE) {
      // A plain file is named by its subtype, so a photo sent as a file is shown under the
      // subtype's name. If the item is missing, the name of the file type stays.
      if (auto item = itemOf(record)) name = BWUtils::contentTypeToNSString(item->getSubType());
    }
    return BWKey("content_type_") + name;
  }
  if (isCollectionRecord(record)) {
    // A collection of files has a fixed key, without the collection part.
    if (type == sdk::content::CONTENT_TYPE_FILE) return std::string(BWKey("content_type_file"));
    return BWKey("content_type_collection_") + name;
  }
  return std::nullopt;
}

// Gives the text shown in the place of a size: the telephone number for a single contact, the
// formatted byte count for the rest. A collection of contacts fails the item test and shows its
// size.
std::string BWRecord::showSize(const BWRecord& record) {
  if (isItemRecord(record) && contentTypeOfRecord(record) == sdk::content::CONTENT_TYPE_CONTACT) {
    // The contact's telephone number, as the core item carries it.
    if (auto contact = std::dynamic_pointer_cast<sdk::content::ContactItem>(itemOf(record))) {
      return BWString::stringWithstring(contact->getTelNumber());
    }
    return std::string();
  }
  return BWString::stringOfFileSize(fileSizeOfRecord(record));
}
