#include "platform/photos/ExifDate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <unistd.h>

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

std::optional<double> exifDateTimeOriginal(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO that slipped past the caller's checks must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned char> head(16 * 1024);
  ExifLoader* loader = exif_loader_new();
  std::size_t scanned = 0;
  bool regular = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) regular = true;
  while (regular && loader && scanned < kMaxExifScan) {
    const ssize_t got = ::read(fd, head.data(), head.size());
    if (got <= 0) break;
    scanned += static_cast<std::size_t>(got);
    // The loader answers 0 once it holds the whole EXIF block or knows there is none.
    if (!exif_loader_write(loader, head.data(), static_cast<unsigned int>(got))) break;
  }
  ::close(fd);
  if (!loader) return std::nullopt;
  // Only the one tag is wanted: the block is parsed without the fix-ups that would add
  // the entries the specification makes mandatory (most of the parsing time).
  ExifData* data = nullptr;
  const unsigned char* block = nullptr;
  unsigned int blockSize = 0;
  if (regular) exif_loader_get_buf(loader, &block, &blockSize);
  if (block && blockSize > 0) {
    data = exif_data_new();
    if (data) {
      exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
      exif_data_set_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
      exif_data_load_data(data, block, blockSize);
    }
  }
  exif_loader_unref(loader);
  if (!data) return std::nullopt;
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

}  // namespace platform::photos
