/*
 * Serves the bytes of an item, or of its thumbnail, block by block from a byte offset, with one
 * position and one remaining count for every source. open() must come first: it sets the remaining
 * count that bounds each read, so reading earlier just reports the end. Both block methods lead to
 * readInto, which picks the source and moves the position. Files are checked through their open
 * descriptor rather than by path, so the file checked is the file read, and the same descriptor
 * later answers whether it still matches what was offered.
 */
#include "app/content/BWContentItemReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/system/BWPickedSources.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/Log.h"
#include "core/content/ContentType.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "BWContentItemReader";

void setReadError(BWReadError* error) {
  if (!error) return;
  error->domain = BWContentItemReader::kErrorDomain;
  error->code = -1;
  error->localizedDescription = "read file failed";
}

// The canonical form of the folder; empty when it does not exist.
fs::path canonicalFolder(const fs::path& folder) {
  // The error_code form keeps a missing folder from throwing; isServableFile passes over the empty
  // path it gets instead.
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  return ec ? fs::path() : canonical;
}

}  // namespace

BWContentItemReader::BWContentItemReader(BWContentItemPtr item, bool readThumbnail,
                                         uint64_t offset, uint64_t maxBlockSize)
    : mContentItem(std::move(item)),
      mIsReadThumbnail(readThumbnail),
      mOffset(offset),
      mMaxBlockSize(maxBlockSize) {
  // Only the picture is taken here; the PNG is encoded when its length or bytes are first needed.
  if (mIsReadThumbnail) mThumbnail = BWContentItemUtils::loadThumbnail(mContentItem);
}

BWContentItemReader::~BWContentItemReader() {
  // Inside the class a bare close would name the member function, so the system call needs the
  // leading colons.
  if (mFile >= 0) ::close(mFile);
}

std::vector<fs::path> BWContentItemReader::itemFolders() {
  return {platform::AppHome::documents(), platform::AppHome::tmp()};
}

bool BWContentItemReader::isServableFile(int fd, const std::vector<fs::path>& folders) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  // The link under /proc names where the open file really lies, with the links on the way already
  // resolved, so the answer does not depend on the path it was opened by.
  const fs::path real = fs::read_symlink(link, ec);
  if (ec || !real.is_absolute()) return false;
  for (const fs::path& folder : folders) {
    const fs::path base = canonicalFolder(folder);
    if (base.empty()) continue;
    // Compares whole components, not characters: base /a/tmp does not match /a/tmpfile/x, because
    // "tmp" and "tmpfile" differ. The real path must also have something left after the base, so
    // the folder itself does not count.
    auto [baseEnd, realIt] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (baseEnd != base.end() || realIt == real.end()) continue;
    bool hidden = false;
    // Starts at the first component below the folder, so a dot name in the folder's own path does
    // no harm, while docs/.cache/x below it is not accepted here.
    for (auto it = realIt; it != real.end(); ++it) {
      const std::string part = it->native();
      if (!part.empty() && part[0] == '.') hidden = true;
    }
    if (!hidden) return true;
  }
  // What the user picked for sending is served where it lies.
  return BWPickedSources::holdsRealPath(real);
}

// Tells only which source the item has, by its type and, for a contact, its path. True does not
// mean that the file exists or is open.
bool BWContentItemReader::readsFile() const {
  if (mIsReadThumbnail || !mContentItem) return false;
  switch (mContentItem->contentType()) {
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
      return false;
    case sdk::content::CONTENT_TYPE_CONTACT:
      return !mContentItem->filePath().value_or("").empty();
    default:
      return true;
  }
}

const std::vector<uint8_t>* BWContentItemReader::thumbnailPng() {
  // The flag is separate from the result so that a missing picture or a failed encoding is not
  // tried again. The returned pointer leads into the member and ends when close() resets it.
  if (!mThumbnailEncoded) {
    mThumbnailEncoded = true;
    if (mThumbnail) mThumbnailPng = mThumbnail->encodePng();
  }
  return mThumbnailPng ? &*mThumbnailPng : nullptr;
}

uint64_t BWContentItemReader::contentLength() {
  if (mIsReadThumbnail) {
    const std::vector<uint8_t>* png = thumbnailPng();
    return png ? png->size() : 0;
  }
  if (!mContentItem) return 0;
  if (mContentItem->contentType() == sdk::content::CONTENT_TYPE_CONTACT && !readsFile()) {
    // A contact of the address book: its card, whatever size the item claims.
    if (!mVcardData) {
      // Kept once found, so the length announced and the bytes copied later come from the same
      // card.
      auto lookup = BWContentItemUtils::sources().vcardData;
      if (lookup) mVcardData = lookup(mContentItem->contentId().value_or(""));
    }
    return mVcardData ? mVcardData->size() : 0;
  }
  // An item that has not read its size gets it from the open that serving needs anyway.
  if (readsFile()) {
    auto* file = dynamic_cast<BWFileItem*>(mContentItem.get());
    if (file && file->isSizeUnread()) openFile();
  }
  return mContentItem->fileSize();
}

bool BWContentItemReader::openFile() {
  // One attempt per reader: a failed open stays failed, and after close() the descriptor is -1, so
  // the reader cannot be opened on its file again.
  if (mFileTried) return mFile >= 0;
  mFileTried = true;
  // An item that has not looked its file up yet takes the size of what was opened: the
  // file is looked up once, and the length served is that of the file being read. A file
  // that is refused has no length to tell.
  auto* file = dynamic_cast<BWFileItem*>(mContentItem.get());
  // Each refusal goes through here, so a file item ends up with length 0 and not with a size that
  // was never confirmed.
  auto fail = [file] {
    if (file) file->setOpenedFileSize(0);
    return false;
  };
  // Without a path there is nothing to serve: that is a failure, not an empty item.
  const std::string path = mContentItem->filePath().value_or("");
  if (path.empty()) return fail();
  struct stat info {};
  // Most items lie in Documents or the temporary folder by plain names: opened below the
  // folder held open with no link followed, the file is inside by construction, and only
  // its kind and hidden names are left to check.
  std::vector<std::string> below;
  int fd = BWUtils::openStoredBelowBase(path, O_RDONLY | O_CLOEXEC, 0, &below);
  if (fd >= 0) {
    const bool hidden = std::any_of(below.begin(), below.end(),
                                    [](const std::string& part) { return part[0] == '.'; });
    if (hidden || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      LogMgr::warn(kTag, "refused to read %s: not a file inside the item folders", path.c_str());
      ::close(fd);
      return fail();
    }
  } else {
    // Any other path, or one through a link: resolved and checked where it leads.
    const std::string absolute = BWUtils::absolutePath(path);
    if (absolute.empty()) return fail();
    // O_NOFOLLOW refuses a link only as the last component. Links among the folders above are
    // followed, and isServableFile then judges the place they lead to.
    fd = ::open(absolute.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      LogMgr::warn(kTag, "cannot open %s: %s", absolute.c_str(), std::strerror(errno));
      return fail();
    }
    if (!isServableFile(fd, itemFolders()) || fstat(fd, &info) != 0) {
      LogMgr::warn(kTag, "refused to read %s: not a file inside the item folders",
                   absolute.c_str());
      ::close(fd);
      return fail();
    }
  }
  // From here the member owns the descriptor, and close() or the destructor releases it; each
  // failing path above closes its own. Both branches have filled info by now.
  mFile = fd;
  if (file) file->setOpenedFileSize(static_cast<uint64_t>(info.st_size));
  return true;
}

bool BWContentItemReader::openFileFacts(uint64_t* size, int64_t* modified) const {
  struct stat info {};
  // Asks the descriptor, not the path, so a file put in its place under the same name does not
  // change the answer. The outputs are written only on success and must not be null.
  if (!readsFile() || mFile < 0 || ::fstat(mFile, &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  *modified = static_cast<int64_t>(info.st_mtim.tv_sec);
  return true;
}

void BWContentItemReader::expectOffered(const sdk::channel::ShareRecordPtr& record,
                                        const std::string& typeName, const std::string& contentId) {
  if (!record || sdk::content::contentTypeFromName(typeName) != sdk::content::CONTENT_TYPE_FILE) {
    return;
  }
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    if (sdk::content::ContentItemPtr item = record->getItem()) {
      expectFile(item->getFileSize(), item->getLastModified());
    }
  } else if (sdk::channel::ShareCollectionPtr collection = record->getCollection()) {
    // A size of -1 and a time of 0 each switch off their half of the comparison in isAsOffered.
    expectFile(-1, collection->fileModified(contentId).value_or(0));
  }
}

bool BWContentItemReader::isAsOffered() const {
  if (mIsReadThumbnail || (mExpectedSize < 0 && mExpectedModified == 0)) return true;
  uint64_t size = 0;
  int64_t modified = 0;
  // Without an open file there is nothing to compare. A failed open is for open() to report, not
  // for this check.
  if (!openFileFacts(&size, &modified)) return true;
  // Offered with 1000 bytes, a file that has grown to 1200 gives false even if its time matches.
  // The negative size is ruled out before the cast to unsigned.
  return (mExpectedSize < 0 || size == static_cast<uint64_t>(mExpectedSize)) &&
         (mExpectedModified == 0 || modified == mExpectedModified);
}

int BWContentItemReader::duplicateFile() const {
  if (!readsFile() || mFile < 0) return -1;
  // The duplicate shares its file position with mFile, so plain reads through one move the other
  // while mOffset stays where it was. Sending by explicit offsets avoids that.
  return ::fcntl(mFile, F_DUPFD_CLOEXEC, 0);
}

int32_t BWContentItemReader::open() {
  // Must run before the switch: for an address-book contact this call fetches the card that is
  // tested there, and for a file item with an unread size it already opens the file.
  const uint64_t length = contentLength();
  // A position past the end is not in the item.
  if (mOffset > length) return -1;
  // Length 1000 and offset 400 leave 600. An offset equal to the length is allowed and leaves 0,
  // so the first read reports the end. The test above keeps this unsigned subtraction from
  // wrapping.
  mRemainSize = length - mOffset;
  if (mIsReadThumbnail) return thumbnailPng() ? 0 : -1;
  if (!mContentItem) return -1;
  switch (mContentItem->contentType()) {
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO:
      return dynamic_cast<BWReadableContent*>(mContentItem.get()) ? 0 : -1;
    case sdk::content::CONTENT_TYPE_CONTACT:
      if (!readsFile()) return mVcardData ? 0 : -1;
      [[fallthrough]];
    default: {
      if (!openFile()) return -1;
      // A descriptor starts at 0.
      if (mOffset == 0) return 0;
      const off_t position = ::lseek(mFile, static_cast<off_t>(mOffset), SEEK_SET);
      if (position < 0 || static_cast<uint64_t>(position) != mOffset) {
        ::close(mFile);
        // Reset so that the destructor does not close the same number again, which could by then
        // belong to another file.
        mFile = -1;
        return -1;
      }
      return 0;
    }
  }
}

std::optional<std::vector<uint8_t>> BWContentItemReader::readDataWithOffset(BWReadError* error,
                                                                            uint64_t* offset) {
  // The third bound makes the narrowing to 32 bits lossless. With a block size of 65536 and 100
  // bytes left, 100 are asked for.
  const uint64_t block = std::min<uint64_t>({mMaxBlockSize, mRemainSize, UINT32_MAX});
  return readDataWithOffsetWithLength(error, offset, static_cast<uint32_t>(block));
}

std::optional<std::vector<uint8_t>> BWContentItemReader::readDataWithOffsetWithLength(
    BWReadError* error, uint64_t* offset, uint32_t length) {
  std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(length, mRemainSize)));
  const int64_t count = readInto(data.data(), data.size(), error);
  if (count < 0) return std::nullopt;
  data.resize(static_cast<size_t>(count));
  // Taken after readInto has moved it: a block of 100 read at 400 reports 500.
  if (offset) *offset = mOffset;
  return data;
}

int64_t BWContentItemReader::readInto(uint8_t* buffer, size_t length, BWReadError* error) {
  // Bounded by what open() counted, so bytes added to a file afterwards are not sent.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, mRemainSize));
  int64_t count = 0;
  auto copyFrom = [&](const std::vector<uint8_t>& source) {
    if (mOffset >= source.size()) return int64_t{0};
    const size_t n = std::min<size_t>(wanted, source.size() - static_cast<size_t>(mOffset));
    std::memcpy(buffer, source.data() + mOffset, n);
    return static_cast<int64_t>(n);
  };
  // Zero wanted bytes is reported as the end, whether nothing remains or the caller passed length
  // 0; ask for at least one byte until the item is done.
  if (wanted == 0) {
    count = 0;
  } else if (mIsReadThumbnail) {
    const std::vector<uint8_t>* png = thumbnailPng();
    count = png ? copyFrom(*png) : -1;
  } else if (readsFile()) {
    if (mFile < 0) {
      count = -1;
    } else {
      size_t done = 0;
      // read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
      // until the block is full, the file ends or an error occurs.
      while (done < wanted) {
        ssize_t n = ::read(mFile, buffer + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          done = 0;
          count = -1;
          break;
        }
        // Bytes gathered so far still go out; the next call finds none and fails. A file announced
        // with 1000 bytes but cut to 700 gives, in blocks of 500, 500, then 200, then -1.
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
      if (count == 0) count = static_cast<int64_t>(done);
    }
    // The file ended before the length it had when the reader was opened.
    if (count == 0) count = -1;
  } else if (mContentItem && mContentItem->contentType() == sdk::content::CONTENT_TYPE_CONTACT) {
    count = mVcardData ? copyFrom(*mVcardData) : -1;
  } else if (auto* readable = dynamic_cast<BWReadableContent*>(mContentItem.get())) {
    count = readable->getBytesFromOffsetLength(buffer, mOffset, static_cast<uint32_t>(wanted));
    if (count == 0) count = -1;  // shorter than its announced size
  } else {
    count = -1;
  }

  if (count < 0) {
    setReadError(error);
    return -1;
  }
  if (count > 0) {
    // Capped so that a source claiming more bytes than were asked for cannot make the remaining
    // count wrap below zero.
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(count), wanted);
    mRemainSize -= k;
    mOffset += k;
    return static_cast<int64_t>(k);
  }
  mIsReadToTail.store(true);
  return 0;
}

// With a file open, only the descriptor is released; otherwise the picture and its PNG are freed.
// The encoded flag stays set, so a thumbnail reader has no data after this.
void BWContentItemReader::close() {
  if (mFile >= 0) {
    ::close(mFile);
    mFile = -1;
  } else {
    mThumbnail.reset();
    mThumbnailPng.reset();
  }
}

// Not const, because the length it prints may open the file, fetch a contact's card or encode the
// thumbnail.
std::string BWContentItemReader::description() {
  char head[64];
  std::snprintf(head, sizeof head, "<BWContentItemReader: %p>", static_cast<void*>(this));
  return std::string(head) + "\n\n{IsThumbnail:" + (mIsReadThumbnail ? "YES" : "NO") +
         ", Size:" + std::to_string(contentLength()) +
         ", ContentItem:" + (mContentItem ? mContentItem->description() : "(null)") + "\n}";
}
