// Content items: one shareable file each (a photo, video, song, contact card,
// application package or plain file), with the facts a peer needs to show and download
// it, built from the application's property maps or from a peer's JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/content/ContentObject.h"

namespace sdk::content {

class ContentItem : public ContentObject {
 public:
  ContentItem(ContentType type, const sdk::common::JsonPtr& json);
  ContentItem(ContentType type, const ContentPropertiesPtr& properties);
  ~ContentItem() override = default;

  // A new value written by write(); never throws.
  sdk::common::JsonPtr toJson() override;
  using ContentObject::read;
  // The object keys, then the item keys that are given.
  void read(const sdk::common::JsonPtr& json) override;
  // Adds "filepath" (the name for photos and videos), "filesize", "rawfilename" and, for
  // plain files, an empty "fileid".
  void write(const sdk::common::JsonPtr& json) override;
  // The item's own properties: "file_size" (default -1), "file_path", "is_exist",
  // "thumbnail_path" and "last_time" (milliseconds; kept as seconds). Kinds add theirs.
  virtual void readItemProperties(const ContentPropertiesPtr& properties);

  int64_t getFileSize() const { return mFileSize; }
  void setFileSize(int64_t size) { mFileSize = size; }
  std::wstring getFilePath() const { return mFilePath; }
  void setFilePath(const std::wstring& path) { mFilePath = path; }
  bool isExist() const { return mIsExist; }
  void setExist(bool exist) { mIsExist = exist; }
  // The thumbnail's path is set by the download that brings the thumbnail while the one that
  // brings the file may be reporting the item: guarded.
  std::wstring getThumbnailPath() const {
    std::lock_guard<std::mutex> lock(mThumbnailMutex);
    return mThumbnailPath;
  }
  void setThumbnailPath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mThumbnailMutex);
    mThumbnailPath = path;
  }
  std::string getRawFileExt() const { return mRawFileExt; }
  std::wstring getRawFileName() const { return mRawFileName; }
  // Seconds since 1970; 0 when not given.
  int64_t getLastModified() const { return mLastModified; }
  void setLastModified(int64_t seconds) { mLastModified = seconds; }

 protected:
  void readItemJson(const Json::Value& json);
  void readItemPropertiesOnly(const ContentProperties& properties);
  void writeItemJson(Json::Value& json) const;

  int64_t mFileSize = -1;
  std::wstring mFilePath;
  bool mIsExist = false;
  mutable std::mutex mThumbnailMutex;
  std::wstring mThumbnailPath;  // guarded by mThumbnailMutex
  std::string mRawFileExt;
  std::wstring mRawFileName;
  int64_t mLastModified = 0;
};

using ContentItemPtr = std::shared_ptr<ContentItem>;

// A plain file (type file); the sub-type tells what the file holds.
class FileItem : public ContentItem {
 public:
  explicit FileItem(const sdk::common::JsonPtr& json);
  explicit FileItem(const ContentPropertiesPtr& properties);
  // Adds "last_time" in milliseconds.
  void write(const sdk::common::JsonPtr& json) override;
};

class PhotoItem : public ContentItem {
 public:
  explicit PhotoItem(const sdk::common::JsonPtr& json);
  explicit PhotoItem(const ContentPropertiesPtr& properties);
  using ContentItem::read;
  // Only the photo's own keys: a missing name is filled from the file path or
  // "filename" without extension; "albumid" (-1), "albumname", "orientation" (0).
  void read(const sdk::common::JsonPtr& json) override;
  // Adds "albumid" unless -1, "albumname" unless blank, and "orientation".
  void write(const sdk::common::JsonPtr& json) override;
  // The item's properties, then "album_id" (-1) and "album_name".
  void readItemProperties(const ContentPropertiesPtr& properties) override;

  int32_t getOrientation() const { return mOrientation; }
  int32_t getAlbumId() const { return mAlbumId; }
  std::string getAlbumName() const { return mAlbumName; }

 private:
  void readPhotoJson(const Json::Value& json);
  void readPhotoProperties(const ContentProperties& properties);

  int32_t mOrientation = 0;
  int32_t mAlbumId = -1;
  std::string mAlbumName;
};

class VideoItem : public ContentItem {
 public:
  explicit VideoItem(const sdk::common::JsonPtr& json);
  explicit VideoItem(const ContentPropertiesPtr& properties);
  using ContentItem::read;
  void read(const sdk::common::JsonPtr& json) override;
  // Adds "duration".
  void write(const sdk::common::JsonPtr& json) override;
  void readItemProperties(const ContentPropertiesPtr& properties) override;

  // Milliseconds.
  int64_t getDuration() const { return mDuration; }

 private:
  int64_t mDuration = 0;
};

class MusicItem : public ContentItem {
 public:
  explicit MusicItem(const sdk::common::JsonPtr& json);
  explicit MusicItem(const ContentPropertiesPtr& properties);
  // Adds "duration", and "artist" and "album" unless blank.
  void write(const sdk::common::JsonPtr& json) override;

  int64_t getDuration() const { return mDuration; }
  std::wstring getAlbum() const { return mAlbum; }
  std::wstring getArtist() const { return mArtist; }

 private:
  int64_t mDuration = 0;
  std::wstring mAlbum;
  std::wstring mArtist;
};

class ContactItem : public ContentItem {
 public:
  // "tel_tag" defaults to 0 from JSON and to -1 from properties.
  explicit ContactItem(const sdk::common::JsonPtr& json);
  explicit ContactItem(const ContentPropertiesPtr& properties);
  // Adds "tel_tag" and "tel_number".
  void write(const sdk::common::JsonPtr& json) override;

  int32_t getTelTag() const { return mTelTag; }
  bool hasTelNumber() const { return mHasTelNumber; }
  std::string getTelNumber() const { return mTelNumber; }

 private:
  int32_t mTelTag = 0;
  bool mHasTelNumber = false;
  std::string mTelNumber;
};

class AppItem : public ContentItem {
 public:
  explicit AppItem(const sdk::common::JsonPtr& json);
  using ContentItem::read;
  void read(const sdk::common::JsonPtr& json) override;
  // Adds "packagename", "versionname" and "versioncode".
  void write(const sdk::common::JsonPtr& json) override;
  // The item's properties, then "package_name", "version_code", "version_name",
  // "category_location" (default 2) and "category_type" (default 1).
  void readItemProperties(const ContentPropertiesPtr& properties) override;

  std::string getPackageName() const { return mPackageName; }
  int32_t getVersionCode() const { return mVersionCode; }
  std::string getVersionName() const { return mVersionName; }
  AppCategoryLocation getCategoryLocation() const { return mCategoryLocation; }
  AppCategoryType getCategoryType() const { return mCategoryType; }

 private:
  void readAppJson(const Json::Value& json);

  std::string mPackageName;
  int32_t mVersionCode = 0;
  std::string mVersionName;
  AppCategoryLocation mCategoryLocation = APP_CATEGORY_LOCATION_DEFAULT;
  AppCategoryType mCategoryType = APP_CATEGORY_TYPE_DEFAULT;
};

class ContentItemFactory {
 public:
  // The item of the kind named by "type" (a missing or unknown type gives a file),
  // read from the same value; null for a null pointer or a value that is not an object.
  static ContentItemPtr create(const sdk::common::JsonPtr& json);
};

}  // namespace sdk::content
