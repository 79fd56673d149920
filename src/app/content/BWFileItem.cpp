/*
 * Describes one file, filled at once by setRelativePath, on demand by loadFileInfo, or from a core
 * item that brings no relative path. The overriding getters call loadFileInfo first, and
 * mLoadedFileInfo lets that load run once. An item made to be read leaves its size open until
 * setOpenedFileSize or fileSize settles it, whichever comes first. mLock is not recursive and
 * loadFileInfo takes it, so these getters must not be called with the lock held.
 */
#include "app/content/BWFileItem.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <typeinfo>

#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/files/FileOps.h"

BWFileItem::BWFileItem() : BWContentItem(sdk::content::CONTENT_TYPE_FILE) { mEditable = true; }

BWFileItem::BWFileItem(const std::string& path) : BWFileItem() { setRelativePath(path); }

// mRelativePath stays absent here, so loadFileInfo returns at once and the getters give the fields
// copied from the core item.
BWFileItem::BWFileItem(const sdk::content::ContentItemPtr& cppItem) : BWContentItem(cppItem) {
  mContentType = sdk::content::CONTENT_TYPE_FILE;
  mEditable = true;
}

void BWFileItem::setRelativePath(const std::optional<std::string>& path) {
  std::optional<platform::files::FileAttributes> attributes;
  if (path) {
    std::string absolute = BWUtils::absolutePath(*path);
    // The disk is asked before the lock is taken, so other threads do not wait for it.
    if (!absolute.empty()) attributes = platform::files::attributes(absolute);
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRelativePath = path;
    // Names and size are read here, as loadFileInfo would read them: the first name asked
    // of a listed item does not look the file up again (a sort of thousands of rows asks for
    // every name on the main thread).
    mLoadedFileInfo = true;
  }
  mFilePath = path;
  mProperties = attributes;
  mName = path ? std::optional<std::string>(BWLastPathComponent(*path)) : std::nullopt;
  mContentId = path;
  if (path) {
    std::string ext = BWPathExtension(*path);
    mRawExt = ext.empty() ? std::nullopt : std::optional<std::string>(ext);
    mHasThumbnail = true;
    // These zeros remain when the file's attributes cannot be read.
    mLastModifiled = 0;
    mFileSize = 0;
    if (attributes) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                         attributes->modified.time_since_epoch())
                         .count();
      // A time before 1970 is negative and would turn into a huge unsigned number, so it is stored
      // as 0.
      mLastModifiled = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
      mFileSize = attributes->size;
    }
  } else {
    mRawExt.reset();
  }
}

BWFileItemPtr BWFileItem::initWithFilePathToRead(const std::string& path) {
  auto item = std::make_shared<BWFileItem>();
  // Written directly because setRelativePath would read the file's attributes. No lock is needed
  // while nobody else holds the item.
  item->mRelativePath = path;
  item->mDeferredSize = true;
  item->mHasThumbnail = true;
  return item;
}

void BWFileItem::setOpenedFileSize(uint64_t size) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mDeferredSize || mSizeRead) return;
  mFileSize = size;
  mSizeRead = true;
}

bool BWFileItem::isSizeUnread() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDeferredSize && !mSizeRead;
}

std::optional<std::string> BWFileItem::relativePath() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mRelativePath;
}

void BWFileItem::loadFileInfo() const {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mRelativePath || mLoadedFileInfo) return;
  mLoadedFileInfo = true;
  // The load fills the item's own fields once, under the lock; it runs on an object
  // that is never const itself (items are made with make_shared).
  auto* self = const_cast<BWFileItem*>(this);
  const std::string& path = *mRelativePath;
  // For "docs/a.txt" the name becomes "a.txt" and the extension "txt". A name that was set
  // beforehand is kept, together with its extension.
  if (!self->mName) {
    self->mName = BWLastPathComponent(path);
    std::string ext = BWPathExtension(*self->mName);
    self->mRawExt = ext.empty() ? std::nullopt : std::optional<std::string>(ext);
  }
  self->mContentId = path;
  self->mFilePath = path;
  // A deferred size is read on its own, by fileSize or by the reader's open.
  if (!mDeferredSize) self->mFileSize = BWUtils::getFileSize(path);
}

BWContentObject::OptString BWFileItem::contentId() const {
  loadFileInfo();
  return mContentId;
}

BWContentObject::OptString BWFileItem::name() const {
  loadFileInfo();
  return mName;
}

BWContentObject::OptString BWFileItem::filePath() const {
  loadFileInfo();
  return mFilePath;
}

uint64_t BWFileItem::fileSize() const {
  loadFileInfo();
  if (!mDeferredSize) return mFileSize;
  std::lock_guard<std::mutex> lock(mLock);
  if (!mSizeRead) {
    // Set before the read, so the disk is asked once whatever the answer is, and a later
    // setOpenedFileSize is ignored.
    mSizeRead = true;
    const_cast<BWFileItem*>(this)->mFileSize = BWUtils::getFileSize(*mRelativePath);
  }
  return mFileSize;
}

BWContentObject::OptString BWFileItem::rawExt() const {
  loadFileInfo();
  return mRawExt;
}

std::optional<platform::Image> BWFileItem::thumbnail() {
  // relativePath() takes and releases mLock itself, so it has to be called before the lock below.
  std::optional<std::string> path = relativePath();
  if (!path) return thumbnailOfRemote();
  std::lock_guard<std::mutex> lock(mLock);
  if (mAspectRatioThumbnail) return mAspectRatioThumbnail;
  std::string absolute = BWUtils::absolutePath(*path);
  if (absolute.empty()) return std::nullopt;
  // Made with the lock held: a second thread waits and then finds the cached picture instead of
  // making its own.
  auto made = makeLocalThumbnail(BWFileURL(absolute));
  if (made && !made->empty()) mAspectRatioThumbnail = made;
  return mAspectRatioThumbnail;
}

void BWFileItem::freeImage() {
  // The base class drops the square picture kept under its own lock; the aspect-ratio picture here
  // is a separate cache.
  BWContentItem::freeImage();
  std::lock_guard<std::mutex> lock(mLock);
  mAspectRatioThumbnail.reset();
}

uint32_t BWFileItem::getBytes(uint8_t* buffer, uint64_t offset, uint32_t length) const {
  OptString path = filePath();
  if (!path || !buffer) return 0;
  std::string absolute = BWUtils::absolutePath(*path);
  if (absolute.empty()) return 0;
  std::error_code ec;
  // Opening a directory can succeed and opening a pipe can block, so anything but a regular file
  // is turned away first.
  if (!std::filesystem::is_regular_file(absolute, ec)) return 0;
  FILE* file = std::fopen(absolute.c_str(), "rb");
  if (!file) return 0;
  uint32_t copied = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long end = std::ftell(file);
    // ftell reports failure as -1, which must be ruled out before the cast makes it a huge size.
    // For a 100-byte file, offset 90 with length 50 copies 10 bytes, and offset 100 copies none.
    if (end >= 0 && offset < static_cast<uint64_t>(end) &&
        fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
      uint64_t available = static_cast<uint64_t>(end) - offset;
      size_t wanted = static_cast<size_t>(std::min<uint64_t>(available, length));
      copied = static_cast<uint32_t>(std::fread(buffer, 1, wanted, file));
    }
  }
  std::fclose(file);
  return copied;
}

bool BWFileItem::isEqual(const BWContentObject& other) const {
  // Compares the exact dynamic class, so an object of a derived class is not equal even with the
  // same path.
  if (typeid(other) != typeid(*this)) return false;
  return other.filePath() == filePath();
}

sdk::content::ContentItemPtr BWFileItem::toCppContentItem() {
  auto cppItem = std::make_shared<sdk::content::FileItem>(toCppProperties());
  attachBackReference(cppItem);
  cppItem->setSubType(
      static_cast<sdk::content::ContentType>(BWUtils::contentTypeFromNSString(mData1)));
  return cppItem;
}
