// The application's form of one shareable thing (an item or a container): its type,
// identity, version, name, file and thumbnail. Items (BWContentItem and its kinds) and
// containers (albums and folders) derive from it.
//
// Objects are made with std::make_shared and shared: the core items made from them name
// them weakly (the back-reference), which needs the shared ownership. Texts that may be
// absent are std::optional (nil); an absent image is std::nullopt.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/foundation/database/BWDatabaseModel.h"
#include "core/content/ContentObject.h"
#include "platform/image/Image.h"

class BWContentObject : public BWDatabaseModel,
                        public sdk::content::AppObject,
                        public std::enable_shared_from_this<BWContentObject> {
 public:
  using OptString = std::optional<std::string>;
  using Image = platform::Image;

  // Content type 0 (music) and the version of this application ("%d" of its version
  // number, which is the local user's application version).
  BWContentObject();
  explicit BWContentObject(int32_t contentType);
  // Type, id, name, thumbnail flag and version of the core object (the version is the
  // core's, not this application's). A null pointer gives the plain object of BWContentObject().
  explicit BWContentObject(const sdk::content::ContentObjectPtr& cppObject);
  ~BWContentObject() override = default;
  BWContentObject(const BWContentObject&) = delete;
  BWContentObject& operator=(const BWContentObject&) = delete;

  // The decimal version text of this application.
  static std::string applicationVersionText();

  int32_t contentType() const { return mContentType; }
  void setContentType(int32_t type) { mContentType = type; }
  // Kinds that fill these lazily override the getters.
  virtual uint64_t fileSize() const { return mFileSize; }
  void setFileSize(uint64_t size) { mFileSize = size; }
  virtual OptString filePath() const { return mFilePath; }
  virtual void setFilePath(const OptString& path) { mFilePath = path; }
  OptString version() const { return mVersion; }
  void setVersion(const OptString& version) { mVersion = version; }
  virtual OptString contentId() const { return mContentId; }
  void setContentId(const OptString& contentId) { mContentId = contentId; }
  OptString sourceDeviceId() const { return mSourceDeviceId; }
  void setSourceDeviceId(const OptString& deviceId) { mSourceDeviceId = deviceId; }
  virtual OptString name() const { return mName; }
  void setName(const OptString& name) { mName = name; }
  bool hasThumbnail() const { return mHasThumbnail; }
  void setHasThumbnail(bool hasThumbnail) { mHasThumbnail = hasThumbnail; }
  bool editable() const { return mEditable; }

  // contentId, "-", version (an absent one counts as empty), computed on the first read
  // and kept: later changes of id or version leave it; setVersionId replaces it.
  std::string versionId() const;
  void setVersionId(const std::string& versionId);

  OptString thumbnailPath() const;
  // Stores the path and drops the cached thumbnail (also for the same path).
  void setThumbnailPath(const OptString& path);
  // The cached thumbnail; else the square crop of thumbnailOfRemote, cached. Absent
  // stays absent and is tried again on the next call. Kinds override it.
  virtual std::optional<Image> thumbnail();
  void setThumbnail(const std::optional<Image>& image);
  // The picture in the file at thumbnailPath (stored or absolute), read on every call.
  std::optional<Image> thumbnailOfRemote() const;
  // Drops the cached thumbnail.
  virtual void freeImage();

 protected:
  // The cached thumbnail, under the cache lock.
  std::optional<Image> cachedThumbnail() const;

  int32_t mContentType = 0;
  uint64_t mFileSize = 0;
  OptString mFilePath;
  OptString mVersion;
  OptString mContentId;
  OptString mSourceDeviceId;
  OptString mName;
  bool mHasThumbnail = false;
  bool mEditable = false;

 private:
  // Guards the lazily filled values, which any thread may fill first.
  mutable std::mutex mCacheLock;
  mutable OptString mVersionId;
  OptString mThumbnailPath;
  std::optional<Image> mThumbnail;
};

using BWContentObjectPtr = std::shared_ptr<BWContentObject>;
