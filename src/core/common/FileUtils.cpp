/*
 * Splits and cleans file names and wraps file system calls so that failures come back as plain
 * results. File system operations that take a path, other than createDirectories, pass it through
 * absoluteFsPath, which applies the installed conversion and turns wide text into UTF-8. The two
 * conversions are the shared state, guarded by one reader-writer lock that is held only while a
 * conversion is copied or replaced. Name cleaning rests on reduceComponent, which toSafeFileName
 * and safeFileNameChange both call, so that the reported reason matches the name produced.
 */
#include "core/common/FileUtils.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <unicode/utf8.h>

#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace fs = std::filesystem;

namespace sdk::common {

namespace {
const char* const kTag = "FileUtils";

// The longest extension kept whole when a long name is cut.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

// Function-local statics are built on first use, so the lock and both conversions work even when
// called during the start-up of other static objects.
std::shared_mutex& conversionLock() {
  static std::shared_mutex lock;
  return lock;
}
FileUtils::PathConversion& toAbsoluteConversion() {
  static FileUtils::PathConversion conversion;
  return conversion;
}
FileUtils::PathConversion& toRelativeConversion() {
  static FileUtils::PathConversion conversion;
  return conversion;
}

// An exception from the application's function is logged and becomes an empty path, so it cannot
// escape through a file operation.
std::wstring convert(const FileUtils::PathConversion& conversion, const std::wstring& path) {
  if (!conversion) return path;
  try {
    return conversion(path);
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "path conversion failed: %s", e.what());
  } catch (...) {
    LogMgr::error(kTag, "path conversion failed");
  }
  return std::wstring();
}

fs::path toFsPath(const std::wstring& path) { return fs::path(WStringToString(path)); }

fs::path absoluteFsPath(const std::wstring& path) {
  return toFsPath(FileUtils::getAbsolutePath(path));
}

// One component's text as valid UTF-8 with separators, control and bidi characters
// replaced and leading dots dropped; may be empty.
std::string reduceComponent(const std::string& text, std::size_t maxBytes) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // A bad sequence becomes U+FFFD, three bytes in UTF-8, so the text can grow; that is why
    // length is measured on the result and not on the input.
    if (c < 0) c = 0xFFFD;
    if (c == '/' || c == '\\' || isControlOrBidi(static_cast<char32_t>(c))) {
      out.push_back('_');
    } else {
      appendUtf8(&out, static_cast<uint32_t>(c));
    }
  }
  // Dots go after the replacements: "../../etc/passwd" is first ".._.._etc_passwd", then
  // "_.._etc_passwd".
  std::size_t first = out.find_first_not_of('.');
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.size() > maxBytes) {
    // Only the last extension is kept. With 296 letters, ".txt" and a bound of 255, the stem gets
    // 255 - 4 = 251 bytes; an extension over 32 bytes is cut like the rest of the name.
    std::size_t dot = out.rfind('.');
    std::size_t extBytes = dot == std::string::npos ? 0 : out.size() - dot;
    if (dot != std::string::npos && dot > 0 && extBytes <= kMaxKeptExtensionBytes &&
        extBytes < maxBytes) {
      out = sanitizeUtf8(out.substr(0, dot), maxBytes - extBytes) + out.substr(dot);
    } else {
      out = sanitizeUtf8(out, maxBytes);
    }
  }
  return out;
}

// Whether the name holds anything but spaces and dots: one made of those alone is no name
// (a blank one names its folder itself when joined to it; dots and spaces show as nothing).
bool hasUsableCharacter(const std::string& name) {
  // A name of slashes counts as usable, since "///" has become "___" by the time this is asked.
  return name.find_first_not_of(". ") != std::string::npos;
}

int64_t directorySize(const fs::path& folder, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LogMgr::warn(kTag, "getDirectorySize: cannot list %s: %s", folder.c_str(),
                 ec.message().c_str());
    return 0;
  }
  int64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    // Kept apart from ec, so one unreadable entry is skipped without looking like a failed listing
    // after the loop.
    std::error_code entryError;
    fs::file_status linkStatus = fs::symlink_status(entry, entryError);
    if (entryError) continue;
    fs::file_status status = linkStatus;
    if (fs::is_symlink(linkStatus)) {
      status = fs::status(entry, entryError);
      if (entryError) continue;
      if (fs::is_directory(status)) continue;
    }
    if (fs::is_directory(status)) {
      // The starting folder is depth 0, so folders down to depth 255 are listed, 256 levels in
      // all.
      if (depth + 1 >= FileUtils::kMaxDirectoryDepth) {
        LogMgr::warn(kTag, "getDirectorySize: %s is nested too deeply", entry.c_str());
        continue;
      }
      total += directorySize(entry, depth + 1);
    } else {
      uintmax_t size = fs::file_size(entry, entryError);
      if (!entryError) total += static_cast<int64_t>(size);
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the sum
  // gathered so far is still returned.
  if (ec) {
    LogMgr::warn(kTag, "getDirectorySize: listing %s stopped: %s", folder.c_str(),
                 ec.message().c_str());
  }
  return total;
}
}  // namespace

std::wstring getFileNameFromPath(const std::wstring& path) {
  std::size_t pos = path.rfind(L'/');
  if (pos == std::wstring::npos) pos = path.rfind(L'\\');
  if (pos == std::wstring::npos) return path;
  return path.substr(pos + 1);
}

std::wstring getFolderOfPath(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

std::wstring getFileNameWithoutExtension(const std::wstring& path) {
  std::wstring name = getFileNameFromPath(path);
  std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// Dots in folder names count too: "/a.b/c" gives "b/c", so pass the file name alone when folders
// may hold dots.
std::wstring getFileExtension(const std::wstring& path) {
  std::size_t dot = path.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : path.substr(dot + 1);
}

std::wstring toSafeFileName(const std::wstring& name, const std::wstring& fallback,
                            std::size_t maxBytes) {
  maxBytes = std::min(maxBytes, kMaxFileNameBytes);
  std::string reduced = reduceComponent(WStringToString(name), maxBytes);
  if (!hasUsableCharacter(reduced)) reduced = reduceComponent(WStringToString(fallback), maxBytes);
  if (!hasUsableCharacter(reduced)) reduced = "unnamed";
  return StringToWString(reduced);
}

// Reports the first reason that applies, in the order of the tests, so a long name with a slash is
// reported for its folders only.
std::string safeFileNameChange(const std::wstring& name, std::size_t maxBytes) {
  maxBytes = std::min(maxBytes, kMaxFileNameBytes);
  const std::string text = WStringToString(name);
  const std::string reduced = reduceComponent(text, maxBytes);
  // This early return also guarantees that a character other than a dot exists, which the substr
  // at the first such position further down relies on.
  if (!hasUsableCharacter(reduced)) return "the name had nothing usable: a name was made up";
  if (text.find_first_of("/\\") != std::string::npos) {
    return "the name held folders, which a received file never takes";
  }
  const std::string whole = reduceComponent(text, std::string::npos);
  if (whole.size() > maxBytes) return "the name was too long: shortened";
  if (StringToWString(whole) != name) {
    // "..profile" reduces to "profile", exactly the text after its dots, so hiding is the reason;
    // ".a" followed by a tab also changes elsewhere and gets the other one.
    return text.starts_with('.') && text.substr(text.find_first_not_of('.')) == whole
               ? "a name beginning with \".\" would be hidden"
               : "the name held characters a file name cannot";
  }
  return {};
}

bool isSafeFileName(const std::wstring& name) {
  return !name.empty() && toSafeFileName(name) == name;
}

std::wstring replaceIllegalFileNameChars(const std::wstring& name, std::size_t maxBytes) {
  static const std::wstring kIllegal = L"[\\/:*?\"<>|]&";
  std::wstring out = name;
  for (wchar_t& c : out) {
    if (kIllegal.find(c) != std::wstring::npos) c = L'_';
  }
  return toSafeFileName(out, L"unnamed", maxBytes);
}

bool equalsInt64(int64_t a, int64_t b) { return a == b; }

bool isIgnoredPath(const std::wstring& path) { return FileUtils::isIgnoredPath(path); }

void FileUtils::setPathConversions(PathConversion toAbsolute, PathConversion toRelative) {
  std::unique_lock<std::shared_mutex> lock(conversionLock());
  toAbsoluteConversion() = std::move(toAbsolute);
  toRelativeConversion() = std::move(toRelative);
}

std::wstring FileUtils::combinePath(const std::wstring& a, const std::wstring& b) {
  bool aBlank = isBlank(a);
  bool bBlank = isBlank(b);
  if (aBlank && bBlank) return L".";
  if (aBlank) return b;
  if (bBlank) return a;
  // Only one slash is dropped, and an absolute b does not replace a as it would with the "/"
  // operator of std::filesystem: "/x" and "/y" give "/x/y".
  std::wstring second = b[0] == L'/' ? b.substr(1) : b;
  if (a.back() == L'/') return a + second;
  return a + L"/" + second;
}

std::wstring FileUtils::getAbsolutePath(const std::wstring& path) {
  // Copied under the lock and called after it is released, so the application's function may
  // itself use FileUtils or install new conversions without a deadlock.
  PathConversion conversion;
  {
    std::shared_lock<std::shared_mutex> lock(conversionLock());
    conversion = toAbsoluteConversion();
  }
  return convert(conversion, path);
}

std::wstring FileUtils::getRelativePath(const std::wstring& path) {
  PathConversion conversion;
  {
    std::shared_lock<std::shared_mutex> lock(conversionLock());
    conversion = toRelativeConversion();
  }
  return convert(conversion, path);
}

bool FileUtils::exists(const std::wstring& path) {
  std::error_code ec;
  fs::file_status status = fs::status(absoluteFsPath(path), ec);
  return !ec && fs::exists(status);
}

bool FileUtils::isDirectory(const std::wstring& path) {
  std::error_code ec;
  fs::file_status status = fs::status(absoluteFsPath(path), ec);
  return !ec && fs::is_directory(status);
}

int64_t FileUtils::getFileSize(const std::wstring& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(absoluteFsPath(path), ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

std::optional<uint64_t> FileUtils::availableBytes(const std::wstring& path) {
  // Climbing stops at the root, which is its own parent. A relative path with no existing folder
  // ends up empty and gives no answer.
  fs::path at = absoluteFsPath(path);
  std::error_code ec;
  // A file or folder not made yet is on the file system of its nearest existing folder.
  while (!at.empty() && !fs::exists(at, ec) && at != at.parent_path()) at = at.parent_path();
  struct statvfs info {};
  if (at.empty() || ::statvfs(at.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

int64_t FileUtils::getLastModifiedTime(const std::wstring& path) {
  struct stat info {};
  if (::stat(absoluteFsPath(path).c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

bool FileUtils::setFileModified(const std::wstring& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  int error = 0;
  // errno is saved before the log call, which could change it.
  if (::utimensat(AT_FDCWD, absoluteFsPath(path).c_str(), times, 0) != 0) error = errno;
  LogMgr::debug(kTag, "setFileModified(%s,%lld) return=%d", WStringToString(path).c_str(),
                static_cast<long long>(seconds), error);
  return error == 0;
}

bool FileUtils::setDescriptorModified(int fd, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return ::futimens(fd, times) == 0;
}

int FileUtils::syncFile(const std::wstring& path) {
  const int fd = ::open(absoluteFsPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int FileUtils::openNoFollow(const std::wstring& path, int flags, unsigned mode) {
  // O_CLOEXEC keeps the descriptor out of programs started later; folders on the way may still be
  // links.
  return ::open(absoluteFsPath(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool FileUtils::renameFile(const std::wstring& from, const std::wstring& to) {
  std::error_code ec;
  // Both paths must be on the same file system; a rename across two fails and gives false.
  fs::rename(absoluteFsPath(from), absoluteFsPath(to), ec);
  return !ec;
}

bool FileUtils::removeFile(const std::wstring& path) {
  std::error_code ec;
  // remove reports a missing file as false without an error, and takes away a link itself, not its
  // target.
  bool removed = fs::remove(absoluteFsPath(path), ec);
  return !ec && removed;
}

bool FileUtils::createDirectories(const std::wstring& path) {
  if (path.empty()) return false;
  const fs::path folder = toFsPath(path);
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::error_code statusError;
  // The folder is asked for directly because create_directories returns false when it already
  // existed.
  return fs::is_directory(fs::status(folder, statusError));
}

bool FileUtils::createEmptyFile(const std::wstring& path) {
  std::ofstream out(absoluteFsPath(path), std::ios::binary | std::ios::out | std::ios::trunc);
  return out.is_open();
}

int64_t FileUtils::getDirectorySize(const std::wstring& path) {
  if (!isDirectory(path)) return -1;
  return directorySize(absoluteFsPath(path), 0);
}

bool FileUtils::isIgnoredPath(const std::wstring& /*path*/) { return false; }

}  // namespace sdk::common
