/*
 * Gives the photo viewer its page count, titles and pictures from a list of row ids, with title
 * and picture going through one shared lookup that keeps the last record read.
 */
#include "app/screens/history/BWPhotoDatasource.h"

#include "app/content/BWAssetItem.h"
#include "app/library/BWHistoryService.h"
#include "core/common/DisplayText.h"

BWShareRecordPtr BWPhotoDatasource::recordAt(uint32_t index) {
  if (index >= photos.size()) return nullptr;
  // A null record does not count as cached, so a page whose read gave nothing is read again when
  // next asked for, page 0 included.
  if (!mCached || mCachedIndex != index) {
    mCached = BWHistoryPager::readRecord(photos[index]);
    mCachedIndex = index;
  }
  return mCached;
}

uint32_t BWPhotoDatasource::viewPhotoControllerNumberOfPhoto() {
  return static_cast<uint32_t>(photos.size());
}

std::string BWPhotoDatasource::viewPhotoControllerTitleForIndex(uint32_t index) {
  const BWShareRecordPtr record = recordAt(index);
  auto photo = record ? std::dynamic_pointer_cast<BWPhotoItem>(record->contentItem()) : nullptr;
  return photo ? sdk::common::escapeForDisplay(photo->name().value_or("")) : std::string();
}

std::optional<platform::Image> BWPhotoDatasource::viewPhotoControllerImageForIndex(uint32_t index) {
  const BWShareRecordPtr record = recordAt(index);
  auto photo = record ? std::dynamic_pointer_cast<BWPhotoItem>(record->contentItem()) : nullptr;
  // A photo whose record, file or asset has gone leaves its page empty.
  return photo ? photo->image() : std::nullopt;
}
