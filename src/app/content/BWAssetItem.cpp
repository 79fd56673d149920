/*
 * Backs photo and video items with one asset of the photo library and converts them to core
 * content items. Constructors and setAsset only record the asset; loadFileInfo copies its facts
 * into the item's fields when a getter first needs them, while thumbnails, pictures and byte reads
 * go to the asset's file on demand. An item without an asset uses what the base item holds and has
 * no bytes to read. The mutex mLock is not recursive, so a method that needs asset(), fileSize()
 * or the load calls them before it takes the lock.
 */
#include "app/content/BWAssetItem.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWUtils.h"

namespace {

// The extension part of a type identifier: its text after the last "." ("public.jpeg"
// gives "jpeg").
std::string utiExtension(const std::string& uti) {
  const auto dot = uti.rfind('.');
  return dot == std::string::npos ? std::string() : uti.substr(dot + 1);
}

// asset.library must be non-null, as it is dereferenced here; assetFilePath tests it before
// calling.
std::string absoluteAssetPath(const BWAsset& asset) {
  return (asset.library->root() / asset.asset.relativePath).string();
}

}  // namespace

BWAssetItem::BWAssetItem(int32_t contentType) : BWContentItem(contentType) {}

BWAssetItem::BWAssetItem(const BWAssetPtr& asset, int32_t contentType)
    : BWContentItem(contentType) {
  // During this constructor a virtual call would not reach a derived setAsset either, so
  // BWVideoItem copies the duration in its own constructor.
  BWAssetItem::setAsset(asset);
}

BWAssetItem::BWAssetItem(const sdk::content::ContentItemPtr& cppItem) : BWContentItem(cppItem) {}

BWAssetItem::~BWAssetItem() {
  // mFd stays -1 until a read opens the file; 0 is a valid descriptor, hence the test for >= 0.
  if (mFd >= 0) ::close(mFd);
}

BWAssetPtr BWAssetItem::asset() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mAsset;
}

std::optional<std::string> BWAssetItem::assetFilePath() const {
  const BWAssetPtr held = asset();
  if (!held || !held->library || held->asset.relativePath.empty()) return std::nullopt;
  return absoluteAssetPath(*held);
}

void BWAssetItem::setAsset(const BWAssetPtr& asset) {
  std::lock_guard<std::mutex> lock(mLock);
  mAsset = asset;
  mAssetThumbnail.reset();
  mEditable = asset && asset->editable;
  mItemExist = 1;
  if (!asset) return;
  mHasThumbnail = true;
  // A negative date would turn into a huge unsigned number, so a date not above 0 is stored as 0.
  mLastModifiled = asset->asset.date > 0 ? static_cast<uint64_t>(asset->asset.date) : 0;
  mAssetURL = asset->asset.url();
}

std::optional<std::string> BWAssetItem::assetURL() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mAssetURL;
}

void BWAssetItem::loadFileInfo() const {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mAsset || mLoadedFileInfo) return;
  mLoadedFileInfo = true;
  // The load fills the item's own fields once, under the lock; it runs on an object that
  // is never const itself (items are made with make_shared).
  auto* self = const_cast<BWAssetItem*>(this);
  const platform::photos::Asset& asset = mAsset->asset;
  mUTI = asset.uti;
  self->mRawExt = utiExtension(asset.uti);
  // A name set earlier is kept, and the extension then stays the type identifier's. Otherwise the
  // file name supplies both: for public.jpeg and IMG_1.JPG, "jpeg" is set first and then replaced
  // by the name's own extension.
  if (!self->mName) {
    self->mName = asset.name();
    self->mRawExt = BWPathExtension(asset.name());
  }
  const std::string url = asset.url();
  self->mContentId = assestIdFromUrl(url);
  self->mFilePath = url;
  self->mFileSize = asset.size;
}

// Like name, filePath, fileSize and rawExt, runs the load first. The load returns at once when it
// is already done or there is no asset; in the latter case the field holds what the item was given
// otherwise.
BWContentObject::OptString BWAssetItem::contentId() const {
  loadFileInfo();
  return mContentId;
}

BWContentObject::OptString BWAssetItem::name() const {
  loadFileInfo();
  return mName;
}

BWContentObject::OptString BWAssetItem::filePath() const {
  loadFileInfo();
  return mFilePath;
}

uint64_t BWAssetItem::fileSize() const {
  loadFileInfo();
  return mFileSize;
}

BWContentObject::OptString BWAssetItem::rawExt() const {
  loadFileInfo();
  return mRawExt;
}

// Does not trigger the load, and mimeType relies on this: a caller that wants the asset's real
// type must first call a getter that loads, such as name().
BWContentObject::OptString BWAssetItem::uti() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mUTI;
}

std::optional<platform::Image> BWAssetItem::thumbnail() {
  loadFileInfo();
  BWAssetPtr asset = this->asset();
  if (!asset) return BWContentItem::thumbnail();
  std::lock_guard<std::mutex> lock(mLock);
  // The lock is held while the thumbnail is made, so two threads do not make it twice. Only a
  // non-empty picture is cached; after a failure the next call tries again.
  if (!mAssetThumbnail) {
    auto made = makeLocalThumbnail(BWFileURL(absoluteAssetPath(*asset)));
    if (made && !made->empty()) mAssetThumbnail = made;
  }
  return mAssetThumbnail;
}

std::optional<platform::Image> BWAssetItem::aspectRatioThumbnail() {
  BWAssetPtr asset = this->asset();
  if (!asset) return thumbnailOfRemote();
  std::lock_guard<std::mutex> lock(mLock);
  // Only photos are decoded here, so an asset of another kind gives no picture. A failed decode is
  // not cached and is repeated on the next call.
  if (!mAspectRatioThumbnail && asset->asset.kind == platform::photos::AssetKind::Photo) {
    auto made = platform::Image::decodeFileAtSize(absoluteAssetPath(*asset), 320, 320);
    if (made && !made->empty()) mAspectRatioThumbnail = made;
  }
  return mAspectRatioThumbnail;
}

void BWAssetItem::freeImage() {
  BWContentItem::freeImage();
  std::lock_guard<std::mutex> lock(mLock);
  mAssetThumbnail.reset();
  mAspectRatioThumbnail.reset();
}

// The first read opens the file, and the descriptor is kept for later reads. The count can be
// smaller than length, so a caller goes on at offset plus count until it gets 0.
int64_t BWAssetItem::getBytesFromOffsetLength(uint8_t* buffer, uint64_t offset, uint32_t length) {
  const uint64_t size = fileSize();
  std::lock_guard<std::mutex> lock(mLock);
  if (!mAsset || !buffer) return -1;
  if (mFd < 0) {
    if (mOpenFailed) return -1;
    mFd = mAsset->library->openAsset(mAsset->asset);
    if (mFd < 0) {
      // Remembered so that later reads return -1 without another attempt to open.
      mOpenFailed = true;
      return -1;
    }
  }
  if (offset >= size || length == 0) return 0;
  // The test above keeps this subtraction from wrapping below zero. With size 1000, offset 900 and
  // length 300, wanted is 100.
  const uint64_t wanted = std::min<uint64_t>(length, size - offset);
  ssize_t got;
  // pread takes the offset as an argument and leaves the descriptor's position alone, so reads may
  // come in any order. A signal that interrupts it before any byte is read (EINTR) only causes a
  // repeat.
  do {
    got = ::pread(mFd, buffer, static_cast<size_t>(wanted), static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  // Nothing where the asset's size says bytes are: the file was cut short.
  if (got <= 0) return -1;
  return got;
}

std::optional<std::string> BWAssetItem::assestIdFromUrl(const std::string& url) {
  auto parts = platform::photos::parseAssetURL(url);
  if (!parts || parts->id.empty() || parts->ext.empty()) return std::nullopt;
  return parts->ext + "_" + parts->id;
}

std::optional<std::string> BWAssetItem::assestUrlFromId(const std::string& contentId) {
  // Splitting at the first underscore lets the id contain more of them: JPG_AB_C gives the
  // extension JPG and the id AB_C. Both _ABC and JPG_ give none.
  const auto underscore = contentId.find('_');
  if (underscore == std::string::npos || underscore == 0 || underscore + 1 == contentId.size()) {
    return std::nullopt;
  }
  const std::string ext = contentId.substr(0, underscore);
  return platform::photos::assetURL(contentId.substr(underscore + 1), ext);
}

// --- photos ---

BWPhotoItem::BWPhotoItem() : BWAssetItem(sdk::content::CONTENT_TYPE_PHOTO) {}

BWPhotoItem::BWPhotoItem(const BWAssetPtr& asset)
    : BWAssetItem(asset, sdk::content::CONTENT_TYPE_PHOTO) {}

BWPhotoItem::BWPhotoItem(const sdk::content::ContentItemPtr& cppItem) : BWAssetItem(cppItem) {
  // Set after the base constructor, so the item is a photo whatever type the core item carried.
  mContentType = sdk::content::CONTENT_TYPE_PHOTO;
}

namespace {
// Both sides in one word, so a reader never sees one side of an old size with a new one.
std::atomic<std::uint64_t> gFullScreenPixels{(std::uint64_t(2048) << 32) | 2048};
}  // namespace

// The width goes into the upper 32 bits and the height into the lower: 1170 x 2532 is stored as
// 1170 * 2^32 + 2532. A side of 0 or less leaves the old size in place.
void BWPhotoItem::setFullScreenPixelSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  gFullScreenPixels.store((std::uint64_t(std::uint32_t(width)) << 32) | std::uint32_t(height));
}

std::pair<int, int> BWPhotoItem::fullScreenPixelSize() {
  const std::uint64_t v = gFullScreenPixels.load();
  return {int(v >> 32), int(v & 0xffffffffu)};
}

std::optional<platform::Image> BWPhotoItem::image() {
  loadFileInfo();
  const auto [width, height] = fullScreenPixelSize();
  // The asset is tried first because, once loaded from one, filePath() holds the asset URL and not
  // a path on disk. The local pointer keeps the asset alive while the decode runs without the
  // lock.
  if (BWAssetPtr asset = this->asset()) {
    return platform::Image::decodeFileAtSize(absoluteAssetPath(*asset), width, height);
  }
  const OptString path = filePath();
  if (!path || path->empty()) return std::nullopt;
  const std::string absolute = BWUtils::absolutePath(*path);
  if (absolute.empty()) return std::nullopt;
  return platform::Image::decodeFileAtSize(absolute, width, height);
}

std::string BWPhotoItem::mimeType() const {
  const OptString type = uti();
  return type ? "image/" + utiExtension(*type) : "image/jpeg";
}

sdk::content::ContentItemPtr BWPhotoItem::toCppContentItem() {
  auto cppItem = std::make_shared<sdk::content::PhotoItem>(toCppProperties());
  attachBackReference(cppItem);
  return cppItem;
}

// --- videos ---

BWVideoItem::BWVideoItem() : BWAssetItem(sdk::content::CONTENT_TYPE_VIDEO) {}

BWVideoItem::BWVideoItem(const BWAssetPtr& asset)
    : BWAssetItem(asset, sdk::content::CONTENT_TYPE_VIDEO) {
  // The base constructor ran BWAssetItem::setAsset, not the override below, so the duration has to
  // be taken here.
  if (asset) mDuration = asset->asset.duration;
}

BWVideoItem::BWVideoItem(const sdk::content::ContentItemPtr& cppItem) : BWAssetItem(cppItem) {
  mContentType = sdk::content::CONTENT_TYPE_VIDEO;
  // The core gives milliseconds, the item keeps seconds: 1500 becomes 1.5. A core item of another
  // class leaves the duration at 0.
  if (auto video = std::dynamic_pointer_cast<sdk::content::VideoItem>(cppItem)) {
    mDuration = static_cast<double>(video->getDuration()) / 1000.0;
  }
}

void BWVideoItem::setAsset(const BWAssetPtr& asset) {
  BWAssetItem::setAsset(asset);
  // setDuration takes mLock itself, which works because the base call has already released it.
  if (asset) setDuration(asset->asset.duration);
}

double BWVideoItem::duration() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDuration;
}

void BWVideoItem::setDuration(double seconds) {
  std::lock_guard<std::mutex> lock(mLock);
  mDuration = seconds;
}

std::string BWVideoItem::mimeType() const {
  const OptString type = uti();
  return type ? "video/" + utiExtension(*type) : "video/mov";
}

sdk::content::ContentItemPtr BWVideoItem::toCppContentItem() {
  auto properties = toCppProperties();
  // Rounded, not cut: 12.3456 seconds gives 12346.
  properties->put(sdk::content::KEY_DURATION,
                  static_cast<long long>(std::llround(duration() * 1000.0)));
  auto cppItem = std::make_shared<sdk::content::VideoItem>(properties);
  attachBackReference(cppItem);
  return cppItem;
}
