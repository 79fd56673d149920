/*
 * Unpacks a zip, rar or 7z archive into a new folder, wholly or not at all. `extract` resets the
 * results and calls `run`, which has `plan` fix the target and a byte budget, then writes the
 * entries into a hidden folder beside the target and moves that folder to its final name at the
 * end. Entries are read in archive order through libarchive, and the first one refused or failing
 * ends the run and removes the hidden folder. `mEntries` and `mBytes` count over the whole
 * archive, while `mError` and `mFailedEntry` tell why and where it stopped.
 */
#include "platform/archive/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/files/FileOps.h"

namespace platform::archive {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, so bytes above 0x7F must pass through unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The lead byte gives the length and each following byte adds six bits. E4 BD A0 has n = 3 and
// starts at 4, then becomes 0x13D and 0x4F60. A sequence cut off by the end of the text is
// refused, and an empty text is valid.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += n;
  }
  return true;
}

std::optional<std::string> gbkToUtf8(const std::string& raw) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A GBK character takes one or two bytes and at most three in UTF-8, so three times the input
  // leaves room for the whole result.
  std::string out(raw.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(raw.data());
  std::size_t inLeft = raw.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  // Bytes that are not GBK, or half a character at the end, give no name at all instead of a
  // shortened one.
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

// The thread reads names in a UTF-8 locale while it unpacks (7z and rar names are converted
// from Unicode through the locale), whatever the process's locale is.
class Utf8Locale {
 public:
  Utf8Locale() {
    mLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // When the locale cannot be made, the thread keeps the one it has and the destructor does
    // nothing.
    if (mLocale) mPrevious = uselocale(mLocale);
  }
  ~Utf8Locale() {
    if (mLocale) {
      // The thread must leave the locale before it is freed.
      uselocale(mPrevious);
      freelocale(mLocale);
    }
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t mLocale = static_cast<locale_t>(0);
  locale_t mPrevious = static_cast<locale_t>(0);
};

std::string archiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Owns one descriptor and closes it when destroyed; -1 stands for none. It can be moved but not
// copied, so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0) ::close(mFd);
  }
  Fd(Fd&& o) noexcept : mFd(o.mFd) { o.mFd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (mFd >= 0) ::close(mFd);
      mFd = o.mFd;
      o.mFd = -1;
    }
    return *this;
  }
  int get() const { return mFd; }
  int release() {
    int fd = mFd;
    mFd = -1;
    return fd;
  }

 private:
  int mFd;
};

// The entry's name as UTF-8, or none when it cannot be read as such.
std::optional<std::string> entryName(struct archive_entry* entry, Format format) {
  // libarchive's own UTF-8 form comes first, then the raw bytes if they already are UTF-8. Only a
  // zip name is then tried as GBK, since older zip names carry no mark of their character set.
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
    std::string name = utf8;
    if (validUtf8(name)) return name;
  }
  const char* raw = archive_entry_pathname(entry);
  if (!raw) return std::nullopt;
  std::string name = raw;
  if (validUtf8(name)) return name;
  if (format == Format::Zip) return gbkToUtf8(name);
  return std::nullopt;
}

// The name's components, or none when the name is not a plain relative path of names that
// pass the check. A trailing "/" (a folder entry) is allowed; empty components are not.
std::optional<std::vector<std::string>> components(
    const std::string& name, const std::function<bool(std::string_view)>& check) {
  // "a/b/" gives a and b: the last slash moves `start` to the end of the name and the loop stops.
  // "/a" and "a//b" give none.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    // Without a check no name passes. The splitting itself rules out only empty parts; what a part
    // may be called is the check's decision.
    if (part.empty() || !check || !check(part)) return std::nullopt;
    parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Opens (making when missing) the folder of the components below root; never follows a link.
Fd openFolder(int root, const std::vector<std::string>& parts, std::size_t count, mode_t mode,
              std::string& error) {
  // A duplicate, because each step down closes the folder it leaves and the caller's `root` must
  // stay open. With a count of 0 the duplicate itself is returned.
  Fd current(::dup(root));
  for (std::size_t i = 0; i < count; ++i) {
    // A folder already there is expected: many entries share one, and an archive may list a folder
    // after the files in it.
    if (::mkdirat(current.get(), parts[i].c_str(), mode) != 0 && errno != EEXIST) {
      error = std::string("cannot make a folder: ") + std::strerror(errno);
      return Fd();
    }
    Fd next(
        ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      error = std::string("cannot open a folder: ") + std::strerror(errno);
      return Fd();
    }
    current = std::move(next);
  }
  return current;
}

// Writes all of the bytes at the offset, again after an interrupted write; false with errno set.
bool writeAt(int fd, const char* p, std::size_t left, off_t at) {
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write moves on by what was written: 100 bytes at offset 0 with 60 taken continue
    // with 40 at offset 60.
    p += n;
    left -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

// Judged by the last extension alone, in either case: "a.ZIP" is a zip, "a.tar.gz" is none of the
// three. The file is not opened here.
std::optional<Format> formatForPath(const fs::path& archive) {
  const std::string ext = lower(archive.extension().string());
  if (ext == ".zip") return Format::Zip;
  if (ext == ".rar") return Format::Rar;
  if (ext == ".7z") return Format::SevenZip;
  return std::nullopt;
}

ArchiveExtractor::ArchiveExtractor(fs::path archive) : mArchive(std::move(archive)) {}

// Clearing every result first lets one object be used again without showing the previous run's
// outcome.
bool ArchiveExtractor::extract() {
  mError.clear();
  mExtractedTo.clear();
  mEntries = 0;
  mBytes = 0;
  mFailedEntry.clear();
  return run();
}

std::optional<ArchiveExtractor::Plan> ArchiveExtractor::plan() {
  struct stat archiveStat {};
  if (::stat(mArchive.c_str(), &archiveStat) != 0 || !S_ISREG(archiveStat.st_mode)) {
    mError = "the archive cannot be read";
    return std::nullopt;
  }
  Plan plan;
  // Without a set destination, "/d/photos.zip" unpacks to "/d/photos".
  plan.target = mDestination.empty() ? fs::path(mArchive).replace_extension() : mDestination;
  // A path ending in a slash has an empty file name: "/d/out/" becomes "/d/out", so that the name
  // and the parent below are the right ones.
  if (plan.target.filename().empty()) plan.target = plan.target.parent_path();
  plan.parent = plan.target.parent_path().empty() ? fs::path(".") : plan.target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(plan.parent, ec)) {
    mError = "the destination's folder does not exist";
    return std::nullopt;
  }

  // The budget: free space less the reserve, and the archive's size times the ratio.
  struct statvfs disk {};
  if (::statvfs(plan.parent.c_str(), &disk) != 0) {
    mError = std::string("cannot read the free space: ") + std::strerror(errno);
    return std::nullopt;
  }
  const std::uint64_t freeBytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  // The subtraction is guarded because the values are unsigned: a disk with less than the reserve
  // left gives 0, not a huge number.
  const std::uint64_t spaceBudget =
      freeBytes > mLimits.reserveBytes ? freeBytes - mLimits.reserveBytes : 0;
  // With a ratio of 100, a 2 MB archive may unpack to 200 MB, or to `minimumAllowance` if that is
  // more. If the disk leaves only 150 MB after the reserve, the budget is 150 MB and `spaceBound`
  // is true. The comparison with 1.8e19, just under 2^64, keeps the conversion to an integer
  // within its range.
  const double ratioBytes =
      static_cast<double>(archiveStat.st_size) * std::max(0.0, mLimits.maxRatio);
  const std::uint64_t ratioBudget = std::max<std::uint64_t>(
      mLimits.minimumAllowance,
      ratioBytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(ratioBytes));
  plan.budget = std::min(spaceBudget, ratioBudget);
  plan.spaceBound = plan.budget == spaceBudget;
  return plan;
}

bool ArchiveExtractor::run() {
  const auto format = formatForPath(mArchive);
  if (!format) {
    mError = "not a zip, rar or 7z archive";
    return false;
  }
  const std::optional<Plan> planned = plan();
  if (!planned) return false;

  // Declared before the reader, so it is destroyed after it and the locale covers all reading of
  // names.
  Utf8Locale utf8;
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  if (!a) {
    mError = "out of memory";
    return false;
  }
  // Only the reader for the extension's format is enabled. Rar needs two, as rar5 is a separate
  // format in libarchive.
  switch (*format) {
    case Format::Zip:
      archive_read_support_format_zip(a.get());
      break;
    case Format::Rar:
      archive_read_support_format_rar(a.get());
      archive_read_support_format_rar5(a.get());
      break;
    case Format::SevenZip:
      archive_read_support_format_7zip(a.get());
      break;
  }
  if (archive_read_open_filename(a.get(), mArchive.c_str(), 1 << 16) != ARCHIVE_OK) {
    mError = std::string("cannot open the archive: ") + archiveError(a.get());
    return false;
  }

  // The hidden folder beside the target that receives the entries, made with the folder mode
  // (not mkdtemp's 0700: it becomes the unpacked folder as it is).
  std::optional<fs::path> made = makeUnpackingFolder(*planned);
  if (!made) return false;
  const fs::path temp = *made;
  bool unpacked = false;
  {
    // Entries are created relative to this descriptor. The inner block closes it before the folder
    // is removed or moved.
    Fd root(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) {
      mError = std::string("cannot open the temporary folder: ") + std::strerror(errno);
    } else {
      unpacked = unpackEntries(a.get(), *format, *planned, root.get());
    }
  }
  if (!unpacked) {
    platform::files::removeItem(temp);
    return false;
  }

  // Every entry is written: the folder takes the target's name, or the first free one.
  std::error_code moveError;
  auto landed = platform::files::moveToFreeName(temp, planned->target, &moveError);
  if (!landed) {
    platform::files::removeItem(temp);
    mError = "cannot move the unpacked folder into place: " + moveError.message();
    return false;
  }
  mExtractedTo = *landed;
  return true;
}

std::optional<fs::path> ArchiveExtractor::makeUnpackingFolder(const Plan& plan) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // The array has 62 characters and a terminating zero, so sizeof is 63 and the last index to pick
  // is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kLetters[pick(random)];
    // Made in the target's own parent, so the final move stays within one folder.
    const fs::path folder =
        plan.parent / ("." + plan.target.filename().string() + ".unpacking-" + suffix);
    // mkdir both tests the name and takes it, so two runs cannot share a folder. Only a taken name
    // is worth another suffix; any other error ends the attempts.
    if (::mkdir(folder.c_str(), mFolderMode) == 0) return folder;
    if (errno != EEXIST) break;
  }
  mError = std::string("cannot make a temporary folder: ") + std::strerror(errno);
  return std::nullopt;
}

// Returns false so that a caller can record the failure and leave in one statement. The entry is
// empty when the failure concerns the whole archive or no name could be read.
bool ArchiveExtractor::failOn(const std::string& entry, std::string why) {
  mFailedEntry = entry;
  mError = std::move(why);
  return false;
}

bool ArchiveExtractor::unpackEntries(struct archive* a, Format format, const Plan& plan, int root) {
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    // The end of the archive is the only way out with success.
    if (rc == ARCHIVE_EOF) return true;
    // libarchive's codes fall with severity: a warning still delivers an entry and goes on,
    // anything lower ends the run.
    if (rc < ARCHIVE_WARN) return failOn("", "the archive is damaged: " + archiveError(a));
    // Folders count as well as files. With a limit of 1000, the 1001st header fails before its
    // name is read.
    if (++mEntries > mLimits.maxEntries)
      return failOn("", "more than " + std::to_string(mLimits.maxEntries) + " entries");
    const auto name = entryName(entry, format);
    if (!name) return failOn("", "an entry's name is not text");
    if (archive_entry_is_encrypted(entry)) return failOn(*name, "an entry is encrypted");
    if (archive_entry_hardlink(entry) != nullptr) return failOn(*name, "an entry is a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
      return failOn(*name, "an entry is neither a file nor a folder");
    const auto parts = components(*name, mNameCheck);
    if (!parts) return failOn(*name, "an entry's name is unsafe");

    std::string error;
    if (type == AE_IFDIR) {
      Fd folder = openFolder(root, *parts, parts->size(), mFolderMode, error);
      if (folder.get() < 0) return failOn(*name, error);
      continue;
    }
    // For "a/b/c.txt" this opens a/b, and c.txt is created in it below. `components` never returns
    // an empty list, so the subtraction cannot wrap.
    Fd folder = openFolder(root, *parts, parts->size() - 1, mFolderMode, error);
    if (folder.get() < 0) return failOn(*name, error);
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
    Fd file(::openat(folder.get(), parts->back().c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
      return failOn(*name, std::string("cannot create an entry: ") + std::strerror(errno));
    if (!unpackFile(a, entry, *name, plan, file.get())) return false;
  }
}

bool ArchiveExtractor::unpackFile(struct archive* a, struct archive_entry* entry,
                                  const std::string& name, const Plan& plan, int file) {
  // The file's length so far; blocks may leave gaps, so it is not the number of bytes written.
  std::int64_t end = 0;
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &data, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return failOn(name, "cannot read an entry: " + archiveError(a));
    if (offset < 0) return failOn(name, "an entry is damaged");
    // A hole (sparse entry) counts like written bytes: the file's length is what fills a disk.
    const std::uint64_t grown =
        static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(end)
            ? static_cast<std::uint64_t>(offset) + size - static_cast<std::uint64_t>(end)
            : 0;
    // Checked before the write. With `end` at 100, a block of 50 bytes at offset 300 grows the
    // file by 250, the gap of 200 included; a later block inside those 350 bytes adds nothing.
    if (mBytes + grown > plan.budget) {
      return failOn(
          "", plan.spaceBound ? "not enough free space" : "the archive unpacks to too much data");
    }
    mBytes += grown;
    if (!writeAt(file, static_cast<const char*>(data), size, offset)) {
      return failOn(name, std::string("cannot write an entry: ") + std::strerror(errno));
    }
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
  }
  // An entry may declare more than its blocks cover, such as a hole at its end. That tail is
  // charged to the budget too before the file is lengthened.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
    const std::uint64_t tail = static_cast<std::uint64_t>(archive_entry_size(entry) - end);
    if (mBytes + tail > plan.budget) return failOn("", "the archive unpacks to too much data");
    mBytes += tail;
    end = archive_entry_size(entry);
  }
  // Needed even when all the data is written: a hole at the end has no write that would give the
  // file its length.
  if (::ftruncate(file, end) != 0)
    return failOn(name, std::string("cannot size an entry: ") + std::strerror(errno));
  if (archive_entry_mtime_is_set(entry)) {
    // Set after the last write and the resizing, which would both change the modification time
    // again. UTIME_OMIT leaves the access time alone, and a time that cannot be set does not fail
    // the entry.
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    ::futimens(file, times);
  }
  return true;
}

}  // namespace platform::archive
