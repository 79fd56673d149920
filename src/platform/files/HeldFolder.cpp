#include "platform/files/HeldFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace platform::files {

namespace {

// Cleared once the kernel (or a sandbox's filter) turns openat2 down: every later open
// walks the components itself.
std::atomic<bool> gHaveOpenat2{true};

// The components of a relative path, "." dropped; false for an absolute path, an empty one
// or one with "..".
bool splitRelative(const std::filesystem::path& relative, std::vector<std::string>* parts) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return false;
    parts->push_back(name);
  }
  return !parts->empty();
}

int openat2Call(int folderFd, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags);
  // The kernel refuses a mode for an open that cannot create.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folderFd, path, &how, sizeof how));
}

// A descriptor closed when it goes out of scope (none when negative).
struct Fd {
  int value = -1;
  explicit Fd(int v) : value(v) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
  void reset(int v) {
    if (value >= 0) ::close(value);
    value = v;
  }
  int release() {
    const int v = value;
    value = -1;
    return v;
  }
};

int openBelowFd(int folderFd, const std::filesystem::path& relative, int flags, mode_t mode);

// The folder holding the relative path's last component, opened below folderFd, and that
// component's name. -1 with errno set.
int openParent(int folderFd, const std::filesystem::path& relative, std::string* name) {
  std::vector<std::string> parts;
  if (!splitRelative(relative, &parts)) {
    errno = EXDEV;
    return -1;
  }
  *name = parts.back();
  if (parts.size() == 1) return ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  std::filesystem::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return openBelowFd(folderFd, parent, O_PATH | O_DIRECTORY, 0);
}


int openBelowFd(int folderFd, const std::filesystem::path& relative, int flags, mode_t mode) {
  std::vector<std::string> parts;
  if (!splitRelative(relative, &parts)) {
    errno = EXDEV;
    return -1;
  }
  // An O_PATH open with O_NOFOLLOW would hand back a final link itself instead of refusing it.
  flags = (flags | O_CLOEXEC) & ~O_NOFOLLOW;
  if (gHaveOpenat2.load(std::memory_order_relaxed)) {
    const int fd = openat2Call(folderFd, relative.c_str(), flags, mode);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    // EPERM: a filter that forbids the call; a real permission error comes back again below.
    gHaveOpenat2.store(false, std::memory_order_relaxed);
  }
  return detail::openBelowByComponents(folderFd, relative, flags, mode);
}

}  // namespace

int detail::openBelowByComponents(int folderFd, const std::filesystem::path& relative, int flags,
                                  mode_t mode) {
  std::vector<std::string> parts;
  if (!splitRelative(relative, &parts)) {
    errno = EXDEV;
    return -1;
  }
  flags = (flags | O_CLOEXEC) & ~O_NOFOLLOW;
  // Tells a link from any other entry that cannot be walked through: a link is ELOOP, as
  // openat2 reports it.
  auto refusal = [](int at, const std::string& name, int error) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      error = ELOOP;
    }
    errno = error;
    return -1;
  };
  Fd current(-1);
  int at = folderFd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next =
        ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return refusal(at, parts[i], errno);
    current.reset(next);
    at = next;
  }
  const std::string& last = parts.back();
  if ((flags & O_PATH) != 0) {
    // O_PATH | O_NOFOLLOW opens a final link as itself: looked at, and refused.
    Fd fd(::openat(at, last.c_str(), flags | O_NOFOLLOW));
    if (fd.value < 0) return -1;
    struct stat st {};
    if (::fstat(fd.value, &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    return fd.release();
  }
  const int fd = ::openat(at, last.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0 && errno == ELOOP) return refusal(at, last, ELOOP);
  return fd;
}

std::shared_ptr<const HeldFolder> HeldFolder::open(const Path& folder, std::error_code* error) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (error) *error = std::error_code(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const HeldFolder>(new HeldFolder(folder, fd, st.st_dev, st.st_ino));
}

HeldFolder::HeldFolder(Path path, int fd, dev_t device, ino_t inode)
    : mPath(std::move(path)), mFd(fd), mDevice(device), mInode(inode) {}

HeldFolder::~HeldFolder() { ::close(mFd); }

bool HeldFolder::stillAtPath() const {
  struct stat st {};
  return ::stat(mPath.c_str(), &st) == 0 && st.st_dev == mDevice && st.st_ino == mInode;
}

HeldFolder::Reach HeldFolder::reach(const Path& relative) const {
  const int fd = openBelow(relative, O_PATH);
  if (fd >= 0) {
    ::close(fd);
    return Reach::Entry;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:  // a file where a folder would be: nothing can be reached through it
      return Reach::Missing;
    case ELOOP:
      return Reach::Link;
    case EXDEV:
      return Reach::Outside;
    default:
      return Reach::Error;
  }
}

int HeldFolder::openBelow(const Path& relative, int flags, mode_t mode) const {
  return openBelowFd(mFd, relative, flags, mode);
}

int HeldFolder::renameBelowNoReplace(const Path& from, const Path& to) const {
  std::string fromName;
  std::string toName;
  Fd fromFolder(openParent(mFd, from, &fromName));
  if (fromFolder.value < 0) return errno;
  Fd toFolder(openParent(mFd, to, &toName));
  if (toFolder.value < 0) return errno;
  if (::renameat2(fromFolder.value, fromName.c_str(), toFolder.value, toName.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // Without RENAME_NOREPLACE: a file is linked at its new name (which fails when the name
  // is taken), then unlinked at the old.
  if (::linkat(fromFolder.value, fromName.c_str(), toFolder.value, toName.c_str(), 0) != 0) {
    return errno;
  }
  ::unlinkat(fromFolder.value, fromName.c_str(), 0);
  return 0;
}

int HeldFolder::linkBelowNoReplace(int file, const Path& to) const {
  std::string toName;
  Fd toFolder(openParent(mFd, to, &toName));
  if (toFolder.value < 0) return errno;
  // A file without a name is reached through its descriptor's entry in /proc; without /proc
  // mounted, by the descriptor itself (which needs the capability to search any folder).
  const std::string entry = "/proc/self/fd/" + std::to_string(file);
  if (::linkat(AT_FDCWD, entry.c_str(), toFolder.value, toName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
  return ::linkat(file, "", toFolder.value, toName.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace platform::files
