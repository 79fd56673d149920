// The item of one file of the application's Documents tree (content type file): what
// the file browser, the file picker and the file loader list and what is sent as a
// core file item. Its type is the file media type (BWMediaUtils).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/content/BWContentItem.h"

class BWFileItem;
using BWFileItemPtr = std::shared_ptr<BWFileItem>;

class BWFileItem : public BWContentItem {
 public:
  // Content type file, editable, no path.
  BWFileItem();
  // BWFileItem(), then setRelativePath(path).
  explicit BWFileItem(const std::string& path);
  // A file item of a core item (a received or recorded one): the object and item fields
  // of the core item, content type file, editable; no path of its own, so its thumbnail
  // is the one at its thumbnail path.
  explicit BWFileItem(const sdk::content::ContentItemPtr& cppItem);

  static BWFileItemPtr initWithFilePath(const std::string& path) {
    return std::make_shared<BWFileItem>(path);
  }
  // A file item of the path that touches no disk until asked: the names come from the
  // path, and the size is read on the first fileSize() unless a reader that opened the
  // file gave it first (setOpenedFileSize). Made for an item that is about to be read, so
  // that the file is looked up once, by the open, rather than once per attribute.
  static BWFileItemPtr initWithFilePathToRead(const std::string& path);

  // For an item of initWithFilePathToRead whose size nobody read yet: the size of the file
  // as the reader's open descriptor shows it. Ignored otherwise.
  void setOpenedFileSize(uint64_t size);
  // Whether the item was made by initWithFilePathToRead and its size is still unread.
  bool isSizeUnread() const;

  // Takes the path (stored or absolute) as the item's path and content id; name = its
  // last component; rawExt = its extension (absent when it has none); the file's
  // attributes, size and modification time; thumbnail flag set. The cached local
  // thumbnail is kept (a rename calls this).
  void setRelativePath(const std::optional<std::string>& path);
  std::optional<std::string> relativePath() const;

  // The lazy load of a path item: runs once, under the item's lock, on the first read of
  // the getters below: the name when unset, the id and path, the size from the file.
  void loadFileInfo() const;
  OptString contentId() const override;
  OptString name() const override;
  OptString filePath() const override;
  uint64_t fileSize() const override;
  OptString rawExt() const override;

  int32_t type() const { return mType; }
  void setType(int32_t type) { mType = type; }

  // With a path: the cached local thumbnail, else one made by the local thumbnail maker
  // (cached when made; a file of no thumbnail kind is asked again next time). Without a
  // path: the picture at the thumbnail path.
  std::optional<Image> thumbnail() override;
  void freeImage() override;

  // Copies up to length bytes of the file from offset into buffer; the count copied.
  // 0 for a missing or unreadable file and for an offset at or past the end.
  uint32_t getBytes(uint8_t* buffer, uint64_t offset, uint32_t length) const;

  // Same class and equal path text.
  bool isEqual(const BWContentObject& other) const;

  std::string className() const override { return "BWFileItem"; }
  // A core file item of toCppProperties naming this item, with the sub type named by
  // data1 ("music", "video", "photo", "app", "contact"; anything else or none: file).
  sdk::content::ContentItemPtr toCppContentItem() override;

 private:
  mutable std::mutex mLock;
  std::optional<std::string> mRelativePath;
  std::optional<Image> mAspectRatioThumbnail;
  mutable bool mLoadedFileInfo = false;
  // Made by initWithFilePathToRead: the size is read apart from the names, once.
  bool mDeferredSize = false;
  mutable bool mSizeRead = false;
  int32_t mType = 0;
};
