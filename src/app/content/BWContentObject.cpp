/*
 * Keeps the state that items and containers share and computes its two lazy values, the version id
 * and the thumbnail. Both are cached under mCacheLock, but the slow or overridable work behind
 * them runs outside it. A thumbnail is taken from the cache, or else decoded from thumbnailPath,
 * cropped to a square and stored.
 */
#include "app/content/BWContentObject.h"

#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/files/FileOps.h"

std::string BWContentObject::applicationVersionText() {
  // The local user's application version is this constant (see BWUserInfo::localUser);
  // reading it here spares building the local user, with its stored identity, for every
  // object.
  return std::to_string(static_cast<int32_t>(BWUserInfo::kApplicationVersion));
}

BWContentObject::BWContentObject() : mVersion(applicationVersionText()) {}

BWContentObject::BWContentObject(int32_t contentType)
    : mContentType(contentType), mVersion(applicationVersionText()) {}

BWContentObject::BWContentObject(const sdk::content::ContentObjectPtr& cppObject) {
  if (!cppObject) {
    // The other members keep their defaults, so only the version has to be filled in.
    mVersion = applicationVersionText();
    return;
  }
  mContentType = cppObject->getContentType();
  mContentId = BWString::stringWithstring(cppObject->getId());
  mName = BWString::stringWithwstring(cppObject->getName());
  mHasThumbnail = cppObject->hasThumbnail();
  mVersion = BWString::stringWithstring(cppObject->getVer());
}

std::string BWContentObject::versionId() const {
  // Read before the lock: a kind's getter may take a lock of its own.
  const std::string made = contentId().value_or("") + "-" + mVersion.value_or("");
  std::lock_guard<std::mutex> lock(mCacheLock);
  // Two threads may both build the text, but the first one stored wins and both return it. Id
  // "a.txt" with version "12" gives "a.txt-12".
  if (!mVersionId) mVersionId = made;
  return *mVersionId;
}

void BWContentObject::setVersionId(const std::string& versionId) {
  std::lock_guard<std::mutex> lock(mCacheLock);
  mVersionId = versionId;
}

BWContentObject::OptString BWContentObject::thumbnailPath() const {
  std::lock_guard<std::mutex> lock(mCacheLock);
  return mThumbnailPath;
}

void BWContentObject::setThumbnailPath(const OptString& path) {
  std::lock_guard<std::mutex> lock(mCacheLock);
  mThumbnailPath = path;
  // Without this, thumbnail() would go on returning the picture of the former path.
  mThumbnail.reset();
}

std::optional<platform::Image> BWContentObject::cachedThumbnail() const {
  std::lock_guard<std::mutex> lock(mCacheLock);
  return mThumbnail;
}

void BWContentObject::setThumbnail(const std::optional<Image>& image) {
  std::lock_guard<std::mutex> lock(mCacheLock);
  // An empty image is stored as absent, so a cached thumbnail is a usable picture and thumbnail()
  // tries again otherwise.
  mThumbnail = image && !image->empty() ? image : std::nullopt;
}

std::optional<platform::Image> BWContentObject::thumbnail() {
  if (auto cached = cachedThumbnail()) return cached;
  auto remote = thumbnailOfRemote();
  if (!remote) return std::nullopt;
  // Decoding and cropping run unlocked; threads that miss the cache together each do the work, and
  // the last one stores its result.
  Image square = BWImage::imageSquare(*remote);
  if (square.empty()) return std::nullopt;
  setThumbnail(square);
  return square;
}

std::optional<platform::Image> BWContentObject::thumbnailOfRemote() const {
  OptString path = thumbnailPath();
  if (!path || path->empty()) return std::nullopt;
  std::string absolute = BWUtils::absolutePath(*path);
  if (absolute.empty() || !platform::files::fileExists(absolute)) return std::nullopt;
  auto image = platform::Image::decodeFile(absolute);
  if (!image || image->empty()) return std::nullopt;
  return image;
}

void BWContentObject::freeImage() { setThumbnail(std::nullopt); }
