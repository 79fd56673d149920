#include "platform/photos/ExifDate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform::photos {

namespace {

// The EXIF block sits at the start of a photo; a file that has none in its first
// megabyte is not scanned further (a huge or endless file costs a bounded read).
constexpr std::size_t kMaxExifScan = 1 << 20;

}  // namespace

std::optional<double> parseExifDate(const char* text) {
  if (!text) return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) < 6) {
    return std::nullopt;
  }
  if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
      s > 60 || h < 0 || mi < 0 || s < 0) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<double>(timegm(&tm));
}

namespace {

// Where a JPEG keeps its EXIF block: the APP1 segment that begins "Exif\0\0", among the
// segments before the image data. A photo's head of this size holds it whole (a segment is
// at most 64 KiB) unless other segments come first.
constexpr std::size_t kHeadBytes = 64 * 1024;

enum class Segment { Found, Absent, BeyondHead };

// Looks for the EXIF segment in the first bytes of a file. Found: block and size name the
// segment's content from "Exif" on, as the EXIF parser takes it. Absent: not a JPEG, or one
// whose markers end or go wrong before an EXIF segment. BeyondHead: the head ends first.
Segment findExifSegment(const unsigned char* head, std::size_t size, const unsigned char** block,
                        std::size_t* blockSize) {
  if (size < 2 || head[0] != 0xFF || head[1] != 0xD8) return Segment::Absent;
  std::size_t at = 2;
  for (;;) {
    if (at + 2 > size) return Segment::BeyondHead;
    if (head[at] != 0xFF) return Segment::Absent;
    const unsigned char marker = head[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    // Markers without a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    // Start of scan or end of image: no EXIF segment precedes the picture.
    if (marker == 0xDA || marker == 0xD9) return Segment::Absent;
    if (at + 4 > size) return Segment::BeyondHead;
    const std::size_t length = (static_cast<std::size_t>(head[at + 2]) << 8) | head[at + 3];
    if (length < 2) return Segment::Absent;
    if (at + 2 + length > size) return Segment::BeyondHead;
    if (marker == 0xE1 && length >= 8 && std::memcmp(head + at + 4, "Exif\0\0", 6) == 0) {
      *block = head + at + 4;
      *blockSize = length - 2;
      return Segment::Found;
    }
    at += 2 + length;
  }
}

// DateTimeOriginal of an EXIF block ("Exif\0\0" and its TIFF data).
std::optional<double> dateOfExifBlock(const unsigned char* block, std::size_t size) {
  if (!block || size == 0 || size > UINT32_MAX) return std::nullopt;
  ExifData* data = exif_data_new();
  if (!data) return std::nullopt;
  // Only the one tag is wanted: the block is parsed without the fix-ups that would add
  // the entries the EXIF standard makes mandatory (most of the parsing time).
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(data, block, static_cast<unsigned int>(size));
  std::optional<double> result;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
  if (entry && entry->format == EXIF_FORMAT_ASCII && entry->data && entry->size >= 19) {
    char text[32] = {};
    std::memcpy(text, entry->data, std::min<std::size_t>(entry->size, sizeof text - 1));
    result = parseExifDate(text);
  }
  exif_data_unref(data);
  return result;
}

// The general reader, for files whose head does not settle it (TIFF, or a JPEG whose EXIF
// segment starts late): the loader is fed up to the first megabyte from the start.
std::optional<double> dateByLoader(int fd) {
  ExifLoader* loader = exif_loader_new();
  if (!loader) return std::nullopt;
  std::vector<unsigned char> chunk(16 * 1024);
  std::size_t scanned = 0;
  off_t offset = 0;
  while (scanned < kMaxExifScan) {
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
    if (got <= 0) break;
    scanned += static_cast<std::size_t>(got);
    offset += got;
    // The loader answers 0 once it holds the whole EXIF block or knows there is none.
    if (!exif_loader_write(loader, chunk.data(), static_cast<unsigned int>(got))) break;
  }
  const unsigned char* block = nullptr;
  unsigned int blockSize = 0;
  exif_loader_get_buf(loader, &block, &blockSize);
  std::optional<double> result = dateOfExifBlock(block, blockSize);
  exif_loader_unref(loader);
  return result;
}

}  // namespace

std::optional<double> exifDateTimeOriginal(const std::filesystem::path& path) {
  return exifDateTimeOriginalAt(AT_FDCWD, path.c_str());
}

std::optional<double> exifDateTimeOriginalAt(int folderFd, const char* name) {
  // O_NONBLOCK: a FIFO that slipped past the caller's checks must not hang the open.
  const int fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // One read of the head settles nearly every photo; one buffer per thread serves all.
  thread_local std::vector<unsigned char> head(kHeadBytes);
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  std::optional<double> result;
  if (got > 0) {
    const unsigned char* block = nullptr;
    std::size_t blockSize = 0;
    const bool jpeg = got >= 2 && head[0] == 0xFF && head[1] == 0xD8;
    switch (findExifSegment(head.data(), static_cast<std::size_t>(got), &block, &blockSize)) {
      case Segment::Found:
        result = dateOfExifBlock(block, blockSize);
        break;
      case Segment::BeyondHead:
        result = dateByLoader(fd);
        break;
      case Segment::Absent:
        if (!jpeg) result = dateByLoader(fd);
        break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform::photos
