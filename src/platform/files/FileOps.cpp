/*
 * Wraps Linux file calls and std::filesystem so that new content appears under its final name only
 * when complete, and a name already taken is reported rather than overwritten unless the caller
 * asks for that. Copies of files and atomic writes share one path: a temporary file beside the
 * target is filled, flushed, renamed into place, and then its folder is flushed. Moves try a
 * rename first and turn to copy and remove only across file systems. Internal helpers pass errno
 * values as int, with 0 for success, and the public functions turn them into an std::error_code.
 * EEXIST and EXDEV steer control, so they must reach the callers unchanged.
 */
#include "platform/files/FileOps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

namespace platform::files {

// The counter separates names made within this process, across threads too, and the random part
// separates them from leftovers of an earlier process that had the same id. The generator is
// thread_local, so threads need no lock for it.
std::string temporaryTag() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(random() % 1000000);
}

bool syncFolder(const Path& folder, std::error_code* error) {
  // parent_path() of a bare file name is empty and means the current folder, which open() knows
  // only as ".".
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::error_code(errno, std::generic_category());
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  // errno is read before close(), which may overwrite it.
  if (!ok && error) *error = std::error_code(errno, std::generic_category());
  ::close(fd);
  return ok;
}

namespace {

namespace fs = std::filesystem;

void setError(std::error_code* error, int err) {
  if (error) *error = std::error_code(err, std::generic_category());
}

// Returns false in every case, so that a caller can record the error and leave in one statement.
bool fail(std::error_code* error, int err) {
  setError(error, err);
  return false;
}

Clock::time_point toTimePoint(const struct statx_timestamp& ts) {
  // The cast drops whatever precision the system clock's own duration cannot hold.
  auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(d));
}

// A name for a temporary file beside target that no one else uses at the moment.
Path temporarySibling(const Path& target) {
  // The temporary file sits in the target's own folder so that the final rename stays on one file
  // system. Cutting the start to 180 bytes leaves room for the tag and ".tmp" within the usual
  // 255-byte limit on a name, even when the target's name already fills it.
  std::string name = "." + target.filename().string();
  if (name.size() > 180) name.resize(180);
  name += "." + temporaryTag() + ".tmp";
  return target.parent_path() / name;
}

// Creates a new temporary file beside target; returns its descriptor or -1.
int createTemporary(const Path& target, Path* created, int* err) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Path candidate = temporarySibling(target);
    // O_EXCL makes the check for the name and its creation a single step, so two writers cannot
    // share a temporary file. Mode 0666 is narrowed by the process's umask, as for any newly
    // created file.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *created = candidate;
      return fd;
    }
    // Only a taken name is worth another attempt; a full disk or a missing folder would fail the
    // same way each time.
    if (errno != EEXIST) {
      *err = errno;
      return -1;
    }
  }
  *err = EEXIST;
  return -1;
}

// write() may accept fewer bytes than offered: of 100 bytes it may take 60, and the next round
// then offers the 40 left, from offset 60. A size of 0 succeeds without a call.
bool writeAll(int fd, const void* data, std::size_t size, int* err) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// rename without replacing, on one file system. Falls back, where the kernel or the file
// system lacks RENAME_NOREPLACE, to link + unlink for non-folders and to claiming the
// target with mkdir for folders (rename may replace only the empty folder we made).
int renameNoReplace(const Path& source, const Path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  int err = errno;
  // These three values can mean that the flag is not supported. Others are real answers and go
  // back as they are: EEXIST makes a numbered move try the next name, and EXDEV makes move() copy
  // instead.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  return detail::renameNoReplaceFallback(source, target);
}

}  // namespace

int detail::renameNoReplaceFallback(const Path& source, const Path& target) {
  int err = 0;
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    // mkdir fails with EEXIST when the name is taken, which is the check against replacing. If
    // another process puts something into the new folder before the rename, the rename fails, and
    // rmdir leaves the folder alone because it is not empty.
    if (::mkdir(target.c_str(), 0700) != 0) return errno;
    if (::rename(source.c_str(), target.c_str()) != 0) {
      err = errno;
      ::rmdir(target.c_str());
      return err;
    }
    return 0;
  }
  // linkat refuses an existing target, and the old name goes only after the new one exists, so the
  // file has a name throughout. With flags 0 a symbolic link is linked as itself.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
    ::unlink(source.c_str());
    return 0;
  }
  err = errno;
  // These errors would not be cured by another method. What remains, such as EPERM from a file
  // system without hard links, goes on to the exclusive create.
  if (err == EEXIST || err == EXDEV || err == ENOENT) return err;
  // No hard links here: claim the name with an exclusive create, then rename over it.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(source.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(target.c_str());
    return err;
  }
  return 0;
}

namespace {

int copyFile(const Path& source, const Path& target) {
  // O_NOFOLLOW covers the gap after copyTree's lstat: if the entry has become a link since, the
  // open fails instead of copying what the link points to.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  Path temporary;
  int err = 0;
  int out = createTemporary(target, &temporary, &err);
  if (out < 0) {
    ::close(in);
    return err;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n), &err)) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // Mode and times are set after the last write, since writing changes the modification time, and
  // before fsync, so that the flush covers them. fchmod also brings back bits that the umask
  // removed at creation.
  if (ok) {
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) {
      err = errno;
      ok = false;
    }
  }
  // A failing close() counts as a failed copy, but it does not hide an earlier error already held
  // in err.
  if (::close(out) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (ok) {
    // The copy gets its real name only here. If the target was created in the meantime, this gives
    // EEXIST and the temporary file is removed.
    err = renameNoReplace(temporary, target);
    ok = err == 0;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return err;
  }
  syncFolder(target.parent_path());
  return 0;
}

// Recreates source at target by kind: files through copyFile, links as links with the same text,
// folders by recursion. Sockets, pipes and devices give EINVAL. The first error stops the copy and
// leaves what was already made in a folder, which copyItem and move() then clear away.
int copyTree(const Path& source, const Path& target) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return copyFile(source, target);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    Path to = fs::read_symlink(source, ec);
    if (ec) return ec.value();
    if (::symlink(to.c_str(), target.c_str()) != 0) return errno;
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return EINVAL;
  // The owner's rights are added while the folder is being filled: a source of mode 0555 is
  // created with 0755 at most, and the chmod after the loop sets 0555. Setting it at once would
  // block creating the entries inside.
  if (::mkdir(target.c_str(), (st.st_mode & 07777) | 0700) != 0) return errno;
  auto names = list(source);
  // list() gives no reason for its failure, so EACCES stands for whatever it was.
  if (!names) return EACCES;
  for (const auto& name : *names) {
    int err = copyTree(source / name, target / name);
    if (err != 0) return err;
  }
  ::chmod(target.c_str(), st.st_mode & 07777);
  return 0;
}

// Adds each entry before its contents, giving for example "a", "a/b", "c". A subfolder that cannot
// be read is still listed, without contents. lstat keeps links to folders from being entered, so a
// link back to a parent cannot cause endless recursion.
void collect(const Path& folder, const std::string& prefix, std::vector<std::string>* out) {
  auto names = list(folder);
  if (!names) return;
  for (const auto& name : *names) {
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    out->push_back(relative);
    struct stat st {};
    if (::lstat((folder / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      collect(folder / name, relative, out);
    }
  }
}

}  // namespace

// A link whose target is missing counts as existing here, because its name is taken; the overload
// below follows the link and reports false.
bool fileExists(const Path& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool fileExists(const Path& path, bool* isDir) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (isDir) *isDir = false;
    return false;
  }
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  return true;
}

bool isDirectory(const Path& path) {
  bool dir = false;
  return fileExists(path, &dir) && dir;
}

std::optional<FileAttributes> attributes(const Path& path) {
  struct statx sx {};
  if (path.empty() ||
      ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  FileAttributes attrs;
  if (S_ISREG(sx.stx_mode)) {
    attrs.type = FileType::Regular;
  } else if (S_ISDIR(sx.stx_mode)) {
    attrs.type = FileType::Directory;
  } else if (S_ISLNK(sx.stx_mode)) {
    attrs.type = FileType::Symlink;
  }
  attrs.size = sx.stx_size;
  attrs.modified = toTimePoint(sx.stx_mtime);
  attrs.changed = toTimePoint(sx.stx_ctime);
  // Asking for the birth time does not mean that the file system supplies it; the returned mask
  // tells, and without it created stays empty.
  if (sx.stx_mask & STATX_BTIME) attrs.created = toTimePoint(sx.stx_btime);
  attrs.permissions = sx.stx_mode & 07777;
  return attrs;
}

bool createDirectory(const Path& path, bool intermediates, std::error_code* error) {
  if (path.empty()) return fail(error, ENOENT);
  if (isDirectory(path)) return true;
  std::error_code ec;
  if (intermediates) {
    fs::create_directories(path, ec);
  } else {
    fs::create_directory(path, ec);
  }
  // The outcome is judged by what is at the path now, not by ec, so a folder that another process
  // made in the meantime counts as success.
  if (isDirectory(path)) return true;
  if (error) *error = ec ? ec : std::make_error_code(std::errc::file_exists);
  return false;
}

std::optional<std::vector<std::string>> list(const Path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops. This
  // check keeps a half-read listing from passing as a complete one.
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> subpaths(const Path& folder) {
  // collect() returns silently on an unreadable folder, so the top folder is tested first to tell
  // a failure from an empty folder.
  if (!list(folder)) return std::nullopt;
  std::vector<std::string> out;
  collect(folder, "", &out);
  return out;
}

std::uint64_t folderSize(const Path& folder) {
  auto entries = subpaths(folder);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    auto attrs = attributes(folder / entry);
    // Folders and links have sizes of their own, which are left out. An entry that vanished after
    // the listing adds nothing.
    if (attrs && attrs->type == FileType::Regular) total += attrs->size;
  }
  return total;
}

bool removeItem(const Path& path, std::error_code* error) {
  if (path.empty()) return fail(error, ENOENT);
  std::error_code ec;
  fs::remove_all(path, ec);
  // An entry that is already gone is what the caller wanted, so that error counts as success.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    if (error) *error = ec;
    return false;
  }
  return true;
}

namespace {

// Only a rename refused with EXDEV leads to a copy, and the source is removed only once that copy
// is whole. The sync argument governs the rename path; copyFile flushes the target's folder
// itself.
bool move(const Path& source, const Path& target, std::error_code* error, FolderSync sync) {
  if (source.empty() || target.empty()) return fail(error, ENOENT);
  int err = renameNoReplace(source, target);
  if (err == EXDEV) {
    // Checked first so that a taken name is reported before any copying begins.
    if (fileExists(target)) return fail(error, EEXIST);
    err = copyTree(source, target);
    if (err != 0) {
      // Only a folder copy can leave a partial tree behind; a file copy cleans up itself.
      if (err != EEXIST && isDirectory(source)) removeItem(target);
      return fail(error, err);
    }
    std::error_code ec;
    if (!removeItem(source, &ec)) {
      if (error) *error = ec;
      return false;
    }
    return true;
  }
  if (err != 0) return fail(error, err);
  if (sync == FolderSync::Now) syncFolder(target.parent_path());
  return true;
}

}  // namespace

bool moveNoReplace(const Path& source, const Path& target, std::error_code* error) {
  return move(source, target, error, FolderSync::Now);
}

// For i = 2, "photo.jpg" becomes "photo (2).jpg". A name without a dot, or with only a leading
// one, has no extension: ".profile" becomes ".profile (2)".
Path numberedName(const Path& target, unsigned i) {
  if (i == 0) return target;
  constexpr std::size_t kMaxNameBytes = 255;
  const std::string name = target.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  std::string stem = name.substr(0, dot);
  const std::string suffix = " (" + std::to_string(i) + ")" + name.substr(dot);
  // With a 251-byte stem, ".jpg" and i = 1, the suffix " (1).jpg" takes 8 bytes, so 255 - 8 = 247
  // bytes of the stem are kept, or a few fewer if that would split a character.
  if (stem.size() + suffix.size() > kMaxNameBytes) {
    std::size_t keep = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 0;
    // Back off over UTF-8 continuation bytes so that no character is cut in half.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return target.parent_path() / (stem + suffix);
}

std::optional<Path> moveToFreeNameWith(const Path& target,
                                       const std::function<int(const Path& candidate)>& move,
                                       std::error_code* error) {
  // Bounded so that a folder flooded with numbered names ends in an error, not a hang.
  constexpr unsigned kMaxCandidates = 100000;
  for (unsigned i = 0; i < kMaxCandidates; ++i) {
    Path candidate = numberedName(target, i);
    // The move itself tests whether the name is free. Asking first and moving afterwards would
    // leave a gap in which another process could take the name.
    const int err = move(candidate);
    if (err == 0) return candidate;
    if (err != EEXIST) {
      fail(error, err);
      return std::nullopt;
    }
  }
  fail(error, EEXIST);
  return std::nullopt;
}

std::optional<Path> moveToFreeName(const Path& source, const Path& target,
                                   std::error_code* error, FolderSync sync) {
  return moveToFreeNameWith(
      target,
      [&](const Path& candidate) {
        std::error_code ec;
        if (move(source, candidate, &ec, sync)) return 0;
        // A failure that carries no code must not come back as 0, which would be read as a
        // successful move.
        return ec.value() != 0 ? ec.value() : EIO;
      },
      error);
}

bool copyItem(const Path& source, const Path& target, std::error_code* error) {
  if (source.empty() || target.empty()) return fail(error, ENOENT);
  if (fileExists(target)) return fail(error, EEXIST);
  // isDirectory follows links, so a link to a folder is excluded here: copying it makes a single
  // link, not a tree.
  bool folder = isDirectory(source) && !fs::is_symlink(source);
  int err = copyTree(source, target);
  if (err != 0) {
    // A partial folder tree is removed, but not after EEXIST, when the target may belong to
    // somebody else.
    if (folder && err != EEXIST) removeItem(target);
    return fail(error, err);
  }
  return true;
}

std::pair<std::string, std::string> splitName(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return {fileName, ""};
  return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

Path uniquePath(const Path& folder, const std::string& name, const std::string& ext) {
  auto make = [&](const std::string& base) {
    return folder / (ext.empty() ? base : base + "." + ext);
  };
  Path candidate = make(name);
  // The test does not follow links, so a dangling link also counts as taken. If "a.txt" and
  // "a-1.txt" exist, the result is "a-2.txt".
  for (unsigned n = 1; fileExists(candidate); ++n) candidate = make(name + "-" + std::to_string(n));
  return candidate;
}

bool writeAtomically(const Path& target, const void* data, std::size_t size, WriteMode mode,
                     std::error_code* error) {
  if (target.empty() || !target.has_filename()) return fail(error, EINVAL);
  // This early check only saves writing data in vain; the rename without replacing further down is
  // what decides if the target appears later.
  if (mode == WriteMode::NoReplace && fileExists(target)) return fail(error, EEXIST);
  Path temporary;
  int err = 0;
  int fd = createTemporary(target, &temporary, &err);
  if (fd < 0) return fail(error, err);
  bool ok = writeAll(fd, data, size, &err);
  // The data must reach the disk before the rename. Otherwise a crash could leave the target's
  // name on a file whose content was never written out.
  if (ok && ::fsync(fd) != 0) {
    err = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (ok) {
    if (mode == WriteMode::Replace) {
      if (::rename(temporary.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
      }
    } else {
      err = renameNoReplace(temporary, target);
      ok = err == 0;
    }
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return fail(error, err);
  }
  // The flush of the folder makes the new name last through a crash. Its result is not passed on,
  // as the target is already in place by then.
  syncFolder(target.parent_path());
  return true;
}

bool writeAtomically(const Path& target, const std::vector<std::uint8_t>& data, WriteMode mode,
                     std::error_code* error) {
  return writeAtomically(target, data.data(), data.size(), mode, error);
}

bool writeAtomically(const Path& target, const std::string& data, WriteMode mode,
                     std::error_code* error) {
  return writeAtomically(target, data.data(), data.size(), mode, error);
}

std::optional<std::vector<std::uint8_t>> readFile(const Path& path, std::uint64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The checks use the open descriptor, so they concern the very file that is read below, even if
  // the path is given to another file meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The size seen by fstat is only a hint: the file may grow while it is read, and files under
    // /proc report 0. The limit is therefore applied again to the bytes actually read.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

namespace {

// Whether path is base's own components followed by plain names none of which is a link.
// When it is, path resolves to base's resolution followed by those names, so it lies within
// base whatever base itself resolves to: no component of base needs reading. nullopt when
// this cannot tell (another shape, a "." or ".." below base, an unreadable component).
std::optional<bool> plainBelow(const Path& path, const Path& base) {
  if (!path.is_absolute() || !base.is_absolute()) return std::nullopt;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    // A mismatch gives no answer rather than false, since a differently spelled path may still
    // lead into base through a link.
    if (p == path.end() || *p != *b) return std::nullopt;
    ++p;
  }
  std::string walked = base.native();
  while (walked.size() > 1 && walked.back() == '/') walked.pop_back();
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (*p == "." || *p == "..") return std::nullopt;
    // Extends the path by one name at a time: for base "/data" and path "/data/a/b" it looks at
    // "/data/a", then "/data/a/b". When base is "/" no second slash is added.
    walked += (walked == "/" ? "" : "/") + p->native();
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) {
      // What is missing is taken literally, as resolution takes it.
      if (errno == ENOENT || errno == ENOTDIR) return true;
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) return std::nullopt;
  }
  return true;
}

}  // namespace

bool isWithin(const Path& path, const Path& base) {
  // Most paths asked about are built below their base by this program: checking that none
  // of the names added is a link spares resolving both paths component by component.
  if (std::optional<bool> plain = plainBelow(path, base)) return *plain;
  std::error_code ec;
  Path resolvedBase = fs::weakly_canonical(base, ec);
  if (ec) return false;
  Path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = resolvedBase.begin();
  auto p = resolved.begin();
  // Whole components are compared, not characters, so "/data/ab" does not count as lying within
  // "/data/a". A path that ends before base does is outside it.
  for (; b != resolvedBase.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == resolvedBase.end()) break;  // trailing separator
    if (p == resolved.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace platform::files
