// The one reader of an item, or of its thumbnail as PNG, from a byte offset, block by
// block: opened once at the offset, read until a block comes back empty, closed once.
// The end is signalled only by an empty block; isReadToTail then tells that the whole
// item (from the offset) was delivered. Used by the item file response of the web server
// and by the multipeer item sender.
//
// What is read, by content type:
//   music, app, file, other   the item's file (its stored or absolute path)
//   contact                   its file when it has a path, else its vCard data
//   video, photo              the item's own bytes (BWReadableContent)
//   thumbnail mode            the PNG encoding of the item's thumbnail
//
// A file is opened read-only without following a link at its end, and only when its real
// location (after every link is resolved) is a regular file below one of the folders items
// live in (the application's Documents and temporary folders), with no component below
// that folder beginning with ".", or a file the user picked for sending from elsewhere
// (BWPickedSources). A file-backed item without a path, or whose file is missing, fails to
// open: it is never served as an empty success. A file that has become
// shorter than the length announced is a read failure, not an end. A file item that has
// not read its size (BWFileItem::initWithFilePathToRead) is opened when its length is
// first asked, and its length is that of the opened file (0 when the file is refused).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentItem.h"
#include "core/channel/share/ShareRecord.h"

// Items whose bytes come from elsewhere than a file (photo-library assets) implement it.
class BWReadableContent {
 public:
  virtual ~BWReadableContent() = default;
  // Copies up to `length` bytes from `offset` into `buffer`: the count, 0 at the end,
  // negative on failure.
  virtual int64_t getBytesFromOffsetLength(uint8_t* buffer, uint64_t offset, uint32_t length) = 0;
};

struct BWReadError {
  std::string domain;
  int32_t code = 0;
  std::string localizedDescription;
};

class BWContentItemReader {
 public:
  static constexpr const char* kErrorDomain = "ReadObject";

  // Takes the thumbnail at once in thumbnail mode (none for an item without one).
  BWContentItemReader(BWContentItemPtr item, bool readThumbnail, uint64_t offset,
                      uint64_t maxBlockSize);
  ~BWContentItemReader();
  BWContentItemReader(const BWContentItemReader&) = delete;
  BWContentItemReader& operator=(const BWContentItemReader&) = delete;

  // The whole length, whatever the offset: the thumbnail's PNG size (0 without one) or
  // the item's file size.
  uint64_t contentLength();
  // Moves the starting position; only before open.
  void setStartOffset(uint64_t offset) { mOffset = offset; }
  // 0 on success, -1 on failure (nothing stays open). A start past the end fails.
  int32_t open();
  // One block of min(block size, bytes remaining); see readDataWithOffsetWithLength.
  std::optional<std::vector<uint8_t>> readDataWithOffset(BWReadError* error, uint64_t* offset);
  // Up to `length` bytes from the current position. Empty at the end (isReadToTail then
  // true); none on failure, with the error "read file failed" (domain ReadObject, code
  // -1), the position unchanged. `offset` receives the position after the block.
  std::optional<std::vector<uint8_t>> readDataWithOffsetWithLength(BWReadError* error,
                                                                   uint64_t* offset,
                                                                   uint32_t length);
  // The same into the caller's buffer: the count of bytes (at most `length`), 0 at the end,
  // -1 on failure.
  int64_t readInto(uint8_t* buffer, size_t length, BWReadError* error);
  void close();
  // A descriptor of the open file the item is read from (the caller's to close), for one who
  // sends the bytes from it itself; -1 when the item is not read from a file or not open.
  int duplicateFile() const;
  // The size and modification time (seconds) of the open file the item is read from, as
  // they are now; false when the item is not read from an open file.
  bool openFileFacts(uint64_t* size, int64_t* modified) const;

  // The file as it was offered: its size (negative when the offer did not say) and
  // modification time (0 when it did not say). Any time before the last bytes go out.
  void expectFile(int64_t size, int64_t modified) {
    mExpectedSize = size;
    mExpectedModified = modified;
  }
  // Expects the file the record offered under that type name and content id: a file item's
  // size and time, a folder member's time (its size is not in its offer). Nothing for the
  // other kinds: what they are read from (a song's export, a contact's card, a photo's
  // asset) has times of its own, and only a file stands for itself.
  void expectOffered(const sdk::channel::ShareRecordPtr& record, const std::string& typeName,
                     const std::string& contentId);
  // Whether the open file is still the one offered (expectFile): the same size and
  // modification time now. True when nothing is expected, in thumbnail mode, and for an item
  // not read from an open file. Whoever sends the item asks it before the last bytes go out
  // (and at the open): a file changed while it was read is never delivered whole as the mix.
  bool isAsOffered() const;

  bool isReadToTail() const { return mIsReadToTail.load(); }
  void setIsReadToTail(bool value) { mIsReadToTail.store(value); }
  // The position of the next read.
  uint64_t offset() const { return mOffset; }
  uint64_t remainSize() const { return mRemainSize; }
  const BWContentItemPtr& contentItem() const { return mContentItem; }
  std::string description();

  // The folders files of items are read from.
  static std::vector<std::filesystem::path> itemFolders();
  // Whether the open descriptor's real location is a regular file below one of the
  // folders, with no hidden component below the folder, or one the user picked for sending
  // (BWPickedSources).
  static bool isServableFile(int fd, const std::vector<std::filesystem::path>& folders);

 private:
  bool readsFile() const;
  // Opens the item's file once (at its start) and keeps the descriptor; later calls
  // answer whether that open succeeded.
  bool openFile();
  const std::vector<uint8_t>* thumbnailPng();

  BWContentItemPtr mContentItem;
  bool mIsReadThumbnail;
  std::optional<platform::Image> mThumbnail;
  std::optional<std::vector<uint8_t>> mThumbnailPng;
  bool mThumbnailEncoded = false;
  std::optional<std::vector<uint8_t>> mVcardData;
  uint64_t mRemainSize = 0;
  uint64_t mOffset;
  uint64_t mMaxBlockSize;
  int mFile = -1;  // the open descriptor; -1 when none
  bool mFileTried = false;
  std::atomic<bool> mIsReadToTail{false};
  int64_t mExpectedSize = -1;
  int64_t mExpectedModified = 0;
};
