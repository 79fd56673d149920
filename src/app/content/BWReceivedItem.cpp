/*
 * Reads straight from the shared core item on each call and converts its strings for the app;
 * nothing is cached, so a path set here or by another holder shows in the next read. Without an
 * item the setters do nothing. The extra values data1 to data5 depend on the content type, and a
 * kind that has no such value gives nullopt.
 */
#include "app/content/BWReceivedItem.h"

#include <cstdio>

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"

BWReceivedItem::BWReceivedItem(sdk::content::ContentItemPtr item, OptString deviceId)
    : mItem(std::move(item)), mDeviceId(std::move(deviceId)) {}

int32_t BWReceivedItem::contentType() const { return mItem ? mItem->getContentType() : 0; }

std::string BWReceivedItem::mediaId() const {
  return mItem ? BWString::stringWithstring(mItem->getId()) : std::string();
}

// Zero and negative sizes both give 0. Cast directly, -1 would become 18446744073709551615.
uint64_t BWReceivedItem::fileSize() const {
  return mItem && mItem->getFileSize() > 0 ? static_cast<uint64_t>(mItem->getFileSize()) : 0;
}

std::string BWReceivedItem::filePath() const {
  return mItem ? BWString::stringWithwstring(mItem->getFilePath()) : std::string();
}

std::string BWReceivedItem::name() const {
  return mItem ? BWString::stringWithwstring(mItem->getName()) : std::string();
}

bool BWReceivedItem::itemExist() const { return mItem && mItem->isExist(); }

bool BWReceivedItem::hasThumbnail() const { return mItem && mItem->hasThumbnail(); }

std::string BWReceivedItem::thumbnailPath() const {
  return mItem ? BWString::stringWithwstring(mItem->getThumbnailPath()) : std::string();
}

std::string BWReceivedItem::version() const {
  return mItem ? BWString::stringWithstring(mItem->getVer()) : std::string();
}

std::string BWReceivedItem::rawExt() const {
  return mItem ? BWString::stringWithstring(mItem->getRawFileExt()) : std::string();
}

void BWReceivedItem::setImportedFilePath(const OptString& path) {
  if (mItem) mItem->setFilePath(BWString::getwstring(path.value_or("")));
}

void BWReceivedItem::UpdatethumbnailPath(const OptString& path) {
  if (mItem) mItem->setThumbnailPath(BWString::getwstring(path.value_or("")));
}

// The content type and the item's class must agree: an item marked as music that is not a
// MusicItem gives nullopt.
BWReceivedItem::OptString BWReceivedItem::data1() const {
  if (!mItem) return std::nullopt;
  switch (mItem->getContentType()) {
    case sdk::content::CONTENT_TYPE_MUSIC:
      if (auto music = std::dynamic_pointer_cast<sdk::content::MusicItem>(mItem)) {
        // The core keeps milliseconds; the item table keeps seconds.
        char text[64];
        // 215500 ms gives "215.500000". The step through float limits the precision to about seven
        // digits, so 215123 ms gives "215.123001". The buffer is large enough, as a finite float
        // in this format takes at most 48 bytes with its terminator.
        std::snprintf(text, sizeof text, "%f",
                      static_cast<double>(static_cast<float>(music->getDuration() / 1000.0)));
        return std::string(text);
      }
      return std::nullopt;
    case sdk::content::CONTENT_TYPE_CONTACT:
      if (auto contact = std::dynamic_pointer_cast<sdk::content::ContactItem>(mItem)) {
        return BWString::stringWithstring(contact->getTelNumber());
      }
      return std::nullopt;
    case sdk::content::CONTENT_TYPE_FILE:
      return BWUtils::contentTypeToNSString(mItem->getSubType());
    default:
      return std::nullopt;
  }
}

BWReceivedItem::OptString BWReceivedItem::data2() const {
  // Casting a null item gives null, so the test of music also guards the use of mItem after it.
  auto music = std::dynamic_pointer_cast<sdk::content::MusicItem>(mItem);
  if (!music || mItem->getContentType() != sdk::content::CONTENT_TYPE_MUSIC) return std::nullopt;
  return BWString::stringWithwstring(music->getArtist());
}

BWReceivedItem::OptString BWReceivedItem::data3() const {
  auto music = std::dynamic_pointer_cast<sdk::content::MusicItem>(mItem);
  if (!music || mItem->getContentType() != sdk::content::CONTENT_TYPE_MUSIC) return std::nullopt;
  return BWString::stringWithwstring(music->getAlbum());
}

// Looks at the content type alone, so it is present even where data1 to data3 are absent because
// the item is not a MusicItem.
BWReceivedItem::OptString BWReceivedItem::data4() const {
  if (!mItem || mItem->getContentType() != sdk::content::CONTENT_TYPE_MUSIC) return std::nullopt;
  return std::string("YES");
}

BWReceivedItem::OptString BWReceivedItem::data5() const { return std::nullopt; }
