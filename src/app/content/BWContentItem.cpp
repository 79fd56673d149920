/*
 * Converts items between the application and the sharing core, and tells listeners when an item's
 * selection flag changes. A core item comes in through contentItemByContentItem, which hands back
 * the application item still attached to it or builds a new one that copies the core item's
 * fields. The way out runs from toCppContentItem through toCppProperties to nameForCore, so the
 * name sent can differ from the name stored. Selection observers live in a separately shared
 * block, which lets tokens and a running notification outlast the item.
 */
#include "app/content/BWContentItem.h"

#include "app/content/BWAssetItem.h"
#include "app/content/BWContactItem.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"

namespace {

// The new application item of the kind a core type names. Each kind of item gets its
// own line here when it is added: music and contact items are plain items until then.
BWContentItemPtr makeItemOfKind(const sdk::content::ContentItemPtr& cppItem) {
  // The item is dereferenced without a test, so the caller has to rule out null first, as
  // contentItemByContentItem does.
  switch (cppItem->getContentType()) {
    case sdk::content::CONTENT_TYPE_FILE:
      return std::make_shared<BWFileItem>(cppItem);
    case sdk::content::CONTENT_TYPE_VIDEO:
      return std::make_shared<BWVideoItem>(cppItem);
    case sdk::content::CONTENT_TYPE_PHOTO:
      return std::make_shared<BWPhotoItem>(cppItem);
    case sdk::content::CONTENT_TYPE_CONTACT:
      return std::make_shared<BWContactItem>(cppItem);
    case sdk::content::CONTENT_TYPE_MUSIC:
      return std::make_shared<BWMediaItem>(cppItem);
    default:
      return std::make_shared<BWContentItem>(cppItem);
  }
}

}  // namespace

BWContentItem::BWContentItem() = default;

void BWContentItem::setSelectedForUi(bool selected) {
  if (mSelectedForUi == selected) return;
  // Stored before anyone is told: an observer that reads the flag sees the new value, and one that
  // sets the same value again returns at once instead of recursing.
  mSelectedForUi = selected;
  if (!mSelectionObservers.shared) return;
  // An observer may end its own or another observation while it is told.
  const std::weak_ptr<SelectionObservers> weak = mSelectionObservers.shared;
  // A copy is walked because an erase in the live map could invalidate the loop's iterator. An
  // observer added during the round is not in the copy and first hears the next change.
  const auto observers = mSelectionObservers.shared->observers;
  for (const auto& [id, observer] : observers) {
    // Locked anew for each observer. If an earlier one destroyed the item, the lock fails; if it
    // dropped a later one's token, that id is gone from the live map. Either way the call is
    // skipped.
    auto alive = weak.lock();
    if (alive && alive->observers.count(id)) observer(selected);
  }
}

std::shared_ptr<void> BWContentItem::observeSelectedForUi(std::function<void(bool)> observer) {
  if (!mSelectionObservers.shared)
    mSelectionObservers.shared = std::make_shared<SelectionObservers>();
  // Ids only count up and are not reused after an erase, so a token released late cannot remove a
  // newer observer.
  const uint64_t id = mSelectionObservers.shared->nextId++;
  mSelectionObservers.shared->observers[id] = std::move(observer);
  std::weak_ptr<SelectionObservers> weak = mSelectionObservers.shared;
  // The token holds no object, only this deleter, which runs when the last copy goes. Its pointer
  // is null even while the observation is active, so testing the token tells nothing.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto observers = weak.lock()) observers->observers.erase(id);
  });
}

BWContentItem::BWContentItem(int32_t contentType) : BWContentObject(contentType) {}

BWContentItem::BWContentItem(const sdk::content::ContentItemPtr& cppItem)
    : BWContentObject(std::static_pointer_cast<sdk::content::ContentObject>(cppItem)) {
  if (!cppItem) return;
  mFilePath = BWString::stringWithwstring(cppItem->getFilePath());
  // The core size is signed and ours is not: without the test, -1 would turn into
  // 18446744073709551615.
  mFileSize = cppItem->getFileSize() > 0 ? static_cast<uint64_t>(cppItem->getFileSize()) : 0;
  setThumbnailPath(BWString::stringWithwstring(cppItem->getThumbnailPath()));
  mRawExt = BWString::stringWithstring(cppItem->getRawFileExt());
}

std::string BWContentItem::itemType() const { return BWUtils::contentTypeToNSString(mContentType); }

void BWContentItem::setItemType(const std::optional<std::string>& name) {
  mContentType = BWUtils::contentTypeFromNSString(name);
}

std::string BWContentItem::description() const {
  auto text = [](const OptString& value) { return value.value_or("(null)"); };
  return className() + "[rowId=" + std::to_string(static_cast<int32_t>(rowId())) +
         ", item_type=" + itemType() + ", name=" + text(name()) +
         ", contentId=" + text(contentId()) + ", sourceDeviceId=" + text(sourceDeviceId()) +
         ", fileSize=" + std::to_string(static_cast<long long>(fileSize())) +
         ", filePath=" + text(filePath()) + ", hasThumbnail=" + (hasThumbnail() ? "Yes" : "No") +
         ", rawExt=" + text(rawExt()) + ", version=" + text(version()) +
         ", itemExist=" + std::to_string(mItemExist) + ", data1=" + text(mData1) + "]";
}

std::string BWContentItem::nameForCore() const {
  std::string sent = name().value_or("");
  OptString ext = rawExt();
  const bool keepsName = mContentType == sdk::content::CONTENT_TYPE_VIDEO ||
                         mContentType == sdk::content::CONTENT_TYPE_PHOTO ||
                         mContentType == sdk::content::CONTENT_TYPE_CONTACT;
  // With raw extension "mp3", a music item named "song.m4a" is sent as "song.mp3"; a photo keeps
  // its name whatever its raw extension.
  if (!keepsName && ext) sent = BWDeletingPathExtension(sent) + "." + *ext;
  return sent;
}

sdk::content::ContentPropertiesPtr BWContentItem::toCppProperties() {
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  properties->put(sdk::content::KEY_NAME, BWString::getwstring(nameForCore()));
  properties->put(sdk::content::KEY_FILE_SIZE, static_cast<long long>(fileSize()));
  properties->put(sdk::content::KEY_ID, BWString::getstring(contentId().value_or("")));
  properties->put(sdk::content::KEY_FILE_PATH, BWString::getwstring(filePath().value_or("")));
  // Asked once, because thumbnail() may have to make the picture; the flag and the path entry then
  // rest on the same answer.
  const bool withThumbnail = thumbnail().has_value();
  properties->put(sdk::content::KEY_HAS_THUMBNAIL, withThumbnail);
  if (withThumbnail) {
    properties->put(sdk::content::KEY_THUMBNAIL_PATH,
                    BWString::getwstring(thumbnailPath().value_or("")));
  }
  properties->put(sdk::content::KEY_LAST_TIME, static_cast<long long>(lastModifiled() * 1000));
  return properties;
}

sdk::content::ContentItemPtr BWContentItem::toCppContentItem() {
  return std::make_shared<sdk::content::ContentItem>(
      static_cast<sdk::content::ContentType>(mContentType), toCppProperties());
}

void BWContentItem::attachBackReference(const sdk::content::ContentObjectPtr& cppObject) {
  if (!cppObject) return;
  // Unlike shared_from_this, this does not throw for an item without a shared owner: lock() then
  // gives null. The core object gets a weak reference, so it does not keep the item alive.
  std::weak_ptr<BWContentObject> self = weak_from_this();
  cppObject->setAppObject(std::weak_ptr<sdk::content::AppObject>(self.lock()));
}

BWContentItemPtr BWContentItem::contentItemByContentItem(
    const sdk::content::ContentItemPtr& cppItem) {
  if (!cppItem) return nullptr;
  const int32_t type = cppItem->getContentType();
  const bool attachable = type == sdk::content::CONTENT_TYPE_MUSIC ||
                          type == sdk::content::CONTENT_TYPE_VIDEO ||
                          type == sdk::content::CONTENT_TYPE_PHOTO ||
                          type == sdk::content::CONTENT_TYPE_CONTACT ||
                          type == sdk::content::CONTENT_TYPE_FILE;
  if (attachable) {
    // A null back-reference, or an object of another class, fails the cast and falls through to a
    // new item.
    if (auto attached = std::dynamic_pointer_cast<BWContentItem>(cppItem->getAppObject())) {
      return attached;
    }
  }
  return makeItemOfKind(cppItem);
}
