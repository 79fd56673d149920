// Photos and videos of the photo library as shareable items: BWAssetItem over one library
// asset, and its two kinds BWPhotoItem (content type photo) and BWVideoItem (content type
// video). Cheap to make: the asset's file facts (type identifier, file name, size,
// content id, path) are fetched on the first read of any of them.
//
// Content id of an asset: its URL's "ext" value, "_", and its "id" value: the URL
// assets-library://asset/asset.JPG?id=ABC&ext=JPG gives JPG_ABC. The item's file path is
// the asset URL's full text. Bytes are read from the asset's file in the library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/content/BWContentItem.h"
#include "app/content/BWContentItemReader.h"
#include "platform/photos/PhotoLibrary.h"

// One asset of the library, as the library answered for it.
struct BWAsset {
  std::shared_ptr<platform::photos::PhotoLibrary> library;
  platform::photos::Asset asset;
  bool editable = false;  // the library's own assets are not edited here
};
using BWAssetPtr = std::shared_ptr<const BWAsset>;

class BWAssetItem : public BWContentItem, public BWReadableContent {
 public:
  explicit BWAssetItem(int32_t contentType);
  BWAssetItem(const BWAssetPtr& asset, int32_t contentType);
  // An item of a core item (received or recorded): no asset.
  explicit BWAssetItem(const sdk::content::ContentItemPtr& cppItem);
  ~BWAssetItem() override;

  BWAssetPtr asset() const;
  // Stores the asset (may be null) and drops the cached square thumbnail; editable from
  // the asset (NO for none), itemExist 1. With an asset also: thumbnail flag set, the
  // modification time = the asset's date, the asset URL. The lazy load is not reset.
  virtual void setAsset(const BWAssetPtr& asset);
  std::optional<std::string> assetURL() const;
  // The absolute path of the asset's file in the library; none without an asset.
  std::optional<std::string> assetFilePath() const;

  // The lazy load: once per item, under its lock. Without an asset it does nothing.
  void loadFileInfo() const;
  OptString contentId() const override;
  OptString name() const override;
  OptString filePath() const override;
  uint64_t fileSize() const override;
  OptString rawExt() const override;
  // The recorded type identifier; none before the load or without an asset.
  OptString uti() const;

  // With an asset: the 80 x 80 upright square of the asset, made once and cached. Without
  // one: the base item's thumbnail.
  std::optional<Image> thumbnail() override;
  // With an asset: the picture fitted within 320 x 320 in its own proportions, made once;
  // without one: the picture at the thumbnail path.
  std::optional<Image> aspectRatioThumbnail();
  void freeImage() override;

  // Copies up to length bytes from offset: the count; 0 at the end of the file; -1 when
  // the item has no asset or its file cannot be opened or read, or has become shorter than
  // its size (a read failure, never an end).
  int64_t getBytesFromOffsetLength(uint8_t* buffer, uint64_t offset, uint32_t length) override;

  // "ext_id" of an asset URL's query values "ext" and "id" (read by name); none when the
  // URL lacks either. The id is everything after the first "_" of a content id.
  static std::optional<std::string> assestIdFromUrl(const std::string& url);
  // The asset URL of a content id: the text before the first "_" is the extension, the
  // whole rest the id; none without "_" or when either part is empty.
  static std::optional<std::string> assestUrlFromId(const std::string& contentId);

  std::string className() const override { return "BWAssetItem"; }

 protected:
  mutable std::mutex mLock;  // guards the lazy load, the asset, the descriptor and the thumbnails
  BWAssetPtr mAsset;
  mutable OptString mUTI;
  mutable bool mLoadedFileInfo = false;
  std::optional<std::string> mAssetURL;
  std::optional<Image> mAssetThumbnail;
  std::optional<Image> mAspectRatioThumbnail;
  int mFd = -1;
  bool mOpenFailed = false;
};

class BWPhotoItem : public BWAssetItem {
 public:
  BWPhotoItem();
  explicit BWPhotoItem(const BWAssetPtr& asset);
  explicit BWPhotoItem(const sdk::content::ContentItemPtr& cppItem);

  // The asset's full-screen picture: upright, decoded to fit the full-screen size (never the
  // whole bitmap); else, for an item of a stored row, the picture at its file path made
  // absolute, the same way; else none.
  std::optional<Image> image();
  // The full-screen size in pixels: the window's, which the screen that shows full-screen
  // pictures gives; 2048 x 2048 until then. Any thread.
  static void setFullScreenPixelSize(int width, int height);
  static std::pair<int, int> fullScreenPixelSize();
  // "image/" and the type identifier's extension ("image/jpeg" before the load).
  std::string mimeType() const override;
  std::string className() const override { return "BWPhotoItem"; }
  sdk::content::ContentItemPtr toCppContentItem() override;
};

class BWVideoItem : public BWAssetItem {
 public:
  BWVideoItem();
  explicit BWVideoItem(const BWAssetPtr& asset);
  explicit BWVideoItem(const sdk::content::ContentItemPtr& cppItem);

  // The base setAsset, then the duration from a non-null asset.
  void setAsset(const BWAssetPtr& asset) override;
  double duration() const;
  void setDuration(double seconds);
  // "video/" and the type identifier's extension ("video/mov" before the load).
  std::string mimeType() const override;
  std::string className() const override { return "BWVideoItem"; }
  // The common properties plus "duration" in milliseconds, rounded to the nearest.
  sdk::content::ContentItemPtr toCppContentItem() override;

 private:
  double mDuration = 0;
};

using BWAssetItemPtr = std::shared_ptr<BWAssetItem>;
using BWPhotoItemPtr = std::shared_ptr<BWPhotoItem>;
using BWVideoItemPtr = std::shared_ptr<BWVideoItem>;
