// Writing into the photo library and deleting what this program wrote.
//
// A write never shows a half-written file under a library name: the bytes go to a hidden
// temporary file in the album folder (the scan and the pickers skip hidden names), are
// flushed, and only then renamed, without replacing, to the final name, whose folder entry
// is flushed too. The index row that marks the file as ours is made before that rename, so
// a process killed between the rename and the end of the save finds its copy again instead
// of making a second one.
#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cerrno>
#include <cstring>

#include "platform/files/FileOps.h"
#include "platform/log/PlatformLog.h"
#include "platform/media/MediaProbe.h"
#include "platform/photos/ExifDate.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/PhotoLibraryFiles.h"

namespace fs = std::filesystem;

namespace platform::photos {

namespace {

constexpr const char* kTag = "PhotoLibrary";
constexpr const char* kTempPrefix = ".bwsave-";
constexpr std::size_t kMaxComponent = 255;

std::error_code errnoCode(int e) { return {e, std::generic_category()}; }

// Removes temporary files of writes whose process is gone (killed during a copy); those of
// live processes are theirs to finish or remove.
void removeStaleTemporaries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = kTempPrefix;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0) continue;
    // A live process (this one included) may still be writing it.
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), name.c_str(), 0);
  }
  ::closedir(dir);
}

bool copyDescriptor(int from, int to, std::error_code* error) {
  // In-kernel copy first; read and write where the file systems do not support it.
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    *error = errnoCode(errno);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errnoCode(errno);
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        *error = errnoCode(errno);
        return false;
      }
      done += put;
    }
  }
}

bool sameFileBytes(const fs::path& a, const fs::path& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  std::vector<char> x(1 << 16);
  std::vector<char> y(1 << 16);
  bool same = true;
  for (;;) {
    const ssize_t n = ::read(fa, x.data(), x.size());
    ssize_t m = 0;
    while (m < n) {
      const ssize_t r = ::read(fb, y.data() + m, static_cast<std::size_t>(n - m));
      if (r <= 0) break;
      m += r;
    }
    if (n < 0 || m != n || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) {
      same = false;
      break;
    }
    if (n == 0) {
      char extra;
      same = ::read(fb, &extra, 1) == 0;
      break;
    }
  }
  ::close(fa);
  ::close(fb);
  return same;
}

std::string tempName() { return kTempPrefix + files::temporaryTag(); }

// The file name a copy is stored under: the source's last component made safe the way an
// album name is, "IMG" when nothing usable is left.
std::string safeFileName(const std::string& name) {
  std::string safe = PhotoLibrary::safeAlbumName(name);
  return safe.empty() ? std::string("IMG") : safe;
}

bool inAlbum(const std::string& relative, const std::string& album) {
  if (album.empty()) return relative.find('/') == std::string::npos;
  return relative.size() > album.size() + 1 && relative.compare(0, album.size(), album) == 0 &&
         relative[album.size()] == '/';
}

// The index row of a file this program wrote, with the facts the scan keeps for it.
void putAssetRow(SQLite::Database& db, const std::string& id, const std::string& rootKey,
                 const std::string& relative, const Asset& asset, const struct stat& st,
                 int64_t birth) {
  SQLite::Statement put(db,
                        "REPLACE INTO photo_asset (id, root, path, kind, dev, ino, size, "
                        "mtime, date, duration, birth, gone) VALUES "
                        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
  put.bind(1, id);
  put.bind(2, rootKey);
  put.bind(3, relative);
  put.bind(4, asset.kind == AssetKind::Video ? 1 : 0);
  put.bind(5, static_cast<int64_t>(st.st_dev));
  put.bind(6, static_cast<int64_t>(st.st_ino));
  put.bind(7, static_cast<int64_t>(st.st_size));
  put.bind(8, mtimeNanos(st));
  put.bind(9, asset.date);
  put.bind(10, asset.duration);
  put.bind(11, birth);
  put.exec();
}

}  // namespace

bool PhotoLibrary::isRecognisedImage(const fs::path& path) {
  gint width = 0;
  gint height = 0;
  // Reads only as far as the format's header gives the size.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  return format != nullptr && width > 0 && height > 0;
}

std::string PhotoLibrary::safeAlbumName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 for a stray byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len > 1) {
      if (i + len > name.size()) len = 0;
      for (std::size_t k = 1; len && k < len; ++k) {
        if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) len = 0;
      }
    }
    if (len == 0) {
      out.push_back('_');
      ++i;
      continue;
    }
    if (len == 1 && (c < 0x20 || c == 0x7F || c == '/' || c == '\\')) {
      out.push_back('_');
    } else {
      out.append(name, i, len);
    }
    i += len;
  }
  // No hidden name, no "." or "..", no blanks at either end.
  std::size_t start = 0;
  while (start < out.size() && (out[start] == '.' || out[start] == ' ')) ++start;
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  out = out.substr(start, end - start);
  if (out.size() > kMaxComponent) {
    std::size_t cut = kMaxComponent;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

bool PhotoLibrary::writeAccess(std::string* why) const {
  auto deny = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  struct stat st {};
  if (::lstat(mRoot.c_str(), &st) != 0) {
    if (errno != ENOENT) return deny(std::strerror(errno));
    std::error_code ec;
    fs::create_directories(mRoot, ec);
    if (ec) return deny(ec.message());
  }
  if (::stat(mRoot.c_str(), &st) != 0) return deny(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return deny("the library folder is not a folder");
  if (::access(mRoot.c_str(), W_OK | X_OK) != 0) return deny(std::strerror(errno));
  struct statvfs vfs {};
  if (::statvfs(mRoot.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
    return deny(std::strerror(EROFS));
  }
  return true;
}

std::optional<Asset> PhotoLibrary::writeFile(const fs::path& source, const std::string& album,
                                             std::error_code* error) {
  struct stat st {};
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = fd < 0 ? errno : EINVAL;
    if (fd >= 0) ::close(fd);
    if (error) *error = errnoCode(e);
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(source, ec);
  auto result = writeInto(
      album, safeFileName(source.filename().string()), absolute.lexically_normal().string(),
      static_cast<std::uint64_t>(st.st_size),
      [fd](int to, std::error_code* e) { return copyDescriptor(fd, to, e); },
      [&source](const fs::path& candidate) { return sameFileBytes(source, candidate); }, error);
  ::close(fd);
  return result;
}

std::optional<Asset> PhotoLibrary::writeData(const std::vector<std::uint8_t>& bytes,
                                             const std::string& name, const std::string& album,
                                             std::error_code* error) {
  return writeInto(
      album, safeFileName(name), std::string(), bytes.size(),
      [&bytes](int to, std::error_code* e) {
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t put = ::write(to, bytes.data() + done, bytes.size() - done);
          if (put < 0) {
            if (errno == EINTR) continue;
            *e = errnoCode(errno);
            return false;
          }
          done += static_cast<std::size_t>(put);
        }
        return true;
      },
      nullptr, error);
}

std::optional<Asset> PhotoLibrary::writeInto(
    const std::string& album, const std::string& fileName, const std::string& sourceKey,
    std::uint64_t sourceSize, const std::function<bool(int, std::error_code*)>& fill,
    const std::function<bool(const fs::path&)>& sameBytes, std::error_code* error) {
  auto fail = [error](std::error_code ec) -> std::optional<Asset> {
    if (error) *error = ec;
    return std::nullopt;
  };
  if (!writeAccess()) return fail(errnoCode(EACCES));
  if (!album.empty() && safeAlbumName(album) != album) return fail(errnoCode(EINVAL));
  std::error_code ec;
  const fs::path realRoot = fs::canonical(mRoot, ec);
  if (ec) return fail(ec);
  const std::string rootKey = realRoot.string();
  const fs::path folder = album.empty() ? realRoot : realRoot / album;
  if (!album.empty()) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(errnoCode(errno));
    struct stat st {};
    // The album must be a real folder: a link could lead the copy out of the library.
    if (::lstat(folder.c_str(), &st) != 0) return fail(errnoCode(errno));
    if (!S_ISDIR(st.st_mode)) return fail(errnoCode(ENOTDIR));
  }
  const std::string prefix = album.empty() ? std::string() : album + "/";

  // A copy of this source that a save cut short already put into the album.
  if (!sourceKey.empty() && sameBytes) {
    std::vector<std::pair<std::string, std::string>> candidates;  // id, relative path
    {
      std::lock_guard<std::mutex> lock(mIndexLock);
      if (!mDb) return fail(errnoCode(EIO));
      try {
        SQLite::Statement q(*mDb,
                            "SELECT id, path FROM photo_written WHERE root = ? AND source = ? "
                            "AND source_size = ?");
        q.bind(1, rootKey);
        q.bind(2, sourceKey);
        q.bind(3, static_cast<int64_t>(sourceSize));
        while (q.executeStep()) {
          candidates.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
        }
      } catch (const std::exception& e) {
        logWarning(kTag, "index read failed: %s", e.what());
      }
    }
    for (const auto& [id, relative] : candidates) {
      if (!inAlbum(relative, album)) continue;
      const fs::path path = realRoot / relative;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != sourceSize) continue;
      if (!sameBytes(path)) continue;
      // The copy may never have had its name flushed.
      files::syncFolder(path.parent_path());
      if (auto asset = indexWritten(rootKey, id, relative)) return asset;
    }
  }

  removeStaleTemporaries(folder);
  const fs::path temp = folder / tempName();
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) return fail(errnoCode(errno));
  std::error_code copyError;
  bool copied = fill(out, &copyError);
  if (copied && ::fsync(out) != 0) {
    copyError = errnoCode(errno);
    copied = false;
  }
  if (::close(out) != 0 && copied) {
    copyError = errnoCode(errno);
    copied = false;
  }
  if (!copied) {
    ::unlink(temp.c_str());
    logWarning(kTag, "copy into the library failed: %s", copyError.message().c_str());
    return fail(copyError);
  }

  // The file's facts, which the rename keeps (inode, size, times).
  struct stat tempStat {};
  int64_t tempBirth = 0;
  if (!statWithBirth(AT_FDCWD, temp.c_str(), AT_SYMLINK_NOFOLLOW, &tempStat, &tempBirth)) {
    const int e = errno;
    ::unlink(temp.c_str());
    return fail(errnoCode(e));
  }
  Asset asset;
  asset.size = static_cast<uint64_t>(tempStat.st_size);
  asset.date = static_cast<double>(tempStat.st_mtim.tv_sec);
  if (auto kind = assetFileKind(fileName)) {
    asset.kind = kind->kind;
    asset.uti = kind->uti;
  } else {
    asset.uti = "public.data";
  }
  if (asset.kind == AssetKind::Photo && (asset.uti == "public.jpeg" || asset.uti == "public.tiff")) {
    if (auto taken = exifDateTimeOriginal(temp)) asset.date = *taken;
  } else if (asset.kind == AssetKind::Video) {
    if (auto seconds = media::mediaDuration(temp)) asset.duration = *seconds;
  }

  auto [base, ext] = files::splitName(fileName);
  bool placed = false;
  std::error_code moveError;
  {
    // No scan runs between the rows and the rename: it would meet the rows without the file
    // or the file without the rows.
    std::lock_guard<std::mutex> scanning(mScanLock);
    for (unsigned i = 0; i < 100000 && !placed; ++i) {
      std::string candidate = i == 0 ? fileName : base + "-" + std::to_string(i) + (ext.empty() ? "" : "." + ext);
      if (candidate.size() > kMaxComponent) continue;
      struct stat st {};
      if (::lstat((folder / candidate).c_str(), &st) == 0) continue;
      asset.relativePath = prefix + candidate;
      // The file is marked as this program's and indexed in one transaction before its
      // rename, so that a process ended right after the rename finds it again.
      if (!recordWrite(rootKey, asset, tempStat, tempBirth, sourceKey, sourceSize)) break;
      if (files::moveNoReplace(temp, folder / candidate, &moveError)) {
        placed = true;
      } else if (moveError != std::errc::file_exists) {
        break;
      }
    }
    if (!placed) {
      ::unlink(temp.c_str());
      if (!asset.id.empty()) forgetWrite(asset.id);
      return fail(moveError ? moveError : errnoCode(EIO));
    }
  }
  std::error_code syncError;
  if (!files::syncFolder(folder, &syncError)) {
    logWarning(kTag, "cannot flush %s: %s", folder.c_str(), syncError.message().c_str());
  }
  return asset;
}

bool PhotoLibrary::recordWrite(const std::string& rootKey, Asset& asset, const struct stat& st,
                               int64_t birth, const std::string& sourceKey,
                               std::uint64_t sourceSize) {
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return false;
  try {
    // Immediate: a read first and a write after it in a deferred transaction fail at
    // once when another connection wrote in between, whatever the busy time-out.
    SQLite::Transaction transaction(*mDb, SQLite::TransactionBehavior::IMMEDIATE);
    if (asset.id.empty()) {
      // An id no asset row has ever had.
      for (;;) {
        asset.id = newId();
        SQLite::Statement used(*mDb,
                               "SELECT 1 FROM photo_asset WHERE id = ?1 UNION ALL "
                               "SELECT 1 FROM photo_written WHERE id = ?1");
        used.bind(1, asset.id);
        if (!used.executeStep()) break;
      }
    }
    SQLite::Statement mark(*mDb,
                           "INSERT OR REPLACE INTO photo_written (id, root, path, source, "
                           "source_size) VALUES (?, ?, ?, ?, ?)");
    mark.bind(1, asset.id);
    mark.bind(2, rootKey);
    mark.bind(3, asset.relativePath);
    if (sourceKey.empty()) {
      mark.bind(4);
    } else {
      mark.bind(4, sourceKey);
    }
    mark.bind(5, static_cast<int64_t>(sourceSize));
    mark.exec();
    putAssetRow(*mDb, asset.id, rootKey, asset.relativePath, asset, st, birth);
    transaction.commit();
    ++mGeneration;
    return true;
  } catch (const std::exception& e) {
    logWarning(kTag, "index write failed: %s", e.what());
    return false;
  }
}

void PhotoLibrary::forgetWrite(const std::string& id) {
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return;
  try {
    SQLite::Transaction transaction(*mDb, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement forget(*mDb, "DELETE FROM photo_written WHERE id = ?");
    forget.bind(1, id);
    forget.exec();
    SQLite::Statement gone(*mDb, "UPDATE photo_asset SET gone = 1 WHERE id = ?");
    gone.bind(1, id);
    gone.exec();
    transaction.commit();
    ++mGeneration;
  } catch (const std::exception& e) {
    logWarning(kTag, "index write failed: %s", e.what());
  }
}

std::optional<Asset> PhotoLibrary::indexWritten(const std::string& rootKey, const std::string& id,
                                                const std::string& relative) {
  const fs::path path = fs::path(rootKey) / relative;
  struct stat st {};
  int64_t birth = 0;
  if (!statWithBirth(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, &st, &birth)) {
    return std::nullopt;
  }
  auto kind = assetFileKind(path.filename().string());
  Asset asset;
  asset.id = id;
  asset.relativePath = relative;
  asset.kind = kind ? kind->kind : AssetKind::Photo;
  asset.uti = kind ? kind->uti : std::string("public.data");
  asset.size = static_cast<uint64_t>(st.st_size);
  asset.date = static_cast<double>(st.st_mtim.tv_sec);
  if (asset.kind == AssetKind::Photo && (asset.uti == "public.jpeg" || asset.uti == "public.tiff")) {
    if (auto taken = exifDateTimeOriginal(path)) asset.date = *taken;
  } else if (asset.kind == AssetKind::Video) {
    if (auto seconds = media::mediaDuration(path)) asset.duration = *seconds;
  }
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return std::nullopt;
  try {
    // Immediate: a read first and a write after it in a deferred transaction fail at
    // once when another connection wrote in between, whatever the busy time-out.
    SQLite::Transaction transaction(*mDb, SQLite::TransactionBehavior::IMMEDIATE);
    // A scan may have met the file first and given it an id of its own: that id stays, and
    // the mark follows it.
    SQLite::Statement existing(*mDb,
                               "SELECT id FROM photo_asset WHERE root = ? AND path = ? AND gone = 0");
    existing.bind(1, rootKey);
    existing.bind(2, relative);
    if (existing.executeStep() && existing.getColumn(0).getString() != id) {
      const std::string scanned = existing.getColumn(0).getString();
      existing.reset();
      SQLite::Statement move(*mDb, "UPDATE photo_written SET id = ? WHERE id = ?");
      move.bind(1, scanned);
      move.bind(2, id);
      move.exec();
      asset.id = scanned;
    } else {
      existing.reset();
      putAssetRow(*mDb, id, rootKey, relative, asset, st, birth);
    }
    transaction.commit();
    ++mGeneration;
  } catch (const std::exception& e) {
    logWarning(kTag, "index write failed: %s", e.what());
    return std::nullopt;
  }
  return asset;
}

bool PhotoLibrary::isWritten(const std::string& id) {
  if (!isAssetId(id)) return false;
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return false;
  try {
    SQLite::Statement q(*mDb, "SELECT 1 FROM photo_written WHERE id = ?");
    q.bind(1, id);
    return q.executeStep();
  } catch (const std::exception& e) {
    logWarning(kTag, "index read failed: %s", e.what());
    return false;
  }
}

std::vector<Asset> PhotoLibrary::albumAssets(const std::string& album) {
  std::vector<Asset> out;
  std::error_code ec;
  const fs::path realRoot = fs::canonical(mRoot, ec);
  if (ec) return out;
  std::lock_guard<std::mutex> lock(mIndexLock);
  if (!mDb) return out;
  try {
    SQLite::Statement q(*mDb,
                        "SELECT id, path, size, date, duration FROM photo_asset WHERE root = ? "
                        "AND gone = 0 ORDER BY path");
    q.bind(1, realRoot.string());
    while (q.executeStep()) {
      Asset asset;
      asset.id = q.getColumn(0).getString();
      asset.relativePath = q.getColumn(1).getString();
      if (!inAlbum(asset.relativePath, album) && !(!album.empty() &&
                                                   asset.relativePath.rfind(album + "/", 0) == 0)) {
        continue;
      }
      auto kind = assetFileKind(asset.name());
      if (!kind) continue;
      asset.kind = kind->kind;
      asset.uti = kind->uti;
      asset.size = static_cast<uint64_t>(q.getColumn(2).getInt64());
      asset.date = q.getColumn(3).getDouble();
      asset.duration = q.getColumn(4).getDouble();
      out.push_back(std::move(asset));
    }
  } catch (const std::exception& e) {
    logWarning(kTag, "index read failed: %s", e.what());
  }
  return out;
}

}  // namespace platform::photos
