/*
 * Turns request paths into absolute paths below a served root, and gives incoming content its
 * final name only once it is complete. Sandbox resolves the root once; resolve() then normalises a
 * request path as text and has check() and contains() judge it with symbolic links followed. An
 * IncomingFile is created in a folder, filled through a buffer and ended by one of two publish
 * calls, which sync the content before naming it. If it is destroyed unpublished, its content goes
 * with it. Expected failures are reported through std::error_code.
 */
#include "app/web/WebFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/files/FileOps.h"

namespace web {

namespace {

// create(), publishReplacing() and removeStaleTemporaries() must agree on this prefix, since
// leftovers are recognised by it alone. The leading dot also makes such files hidden names when
// the sandbox refuses those.
constexpr char kTempPrefix[] = ".brindlow-incoming-";
constexpr size_t kWriteBuffer = 512 * 1024;
// Bounds the search for a free numbered name; when it runs out the caller gets file_exists.
constexpr unsigned kMaxCandidates = 100000;

// Must be called straight after the failing call, before another one overwrites errno.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

// contains() compares text with mRoot, so links in the root are resolved once here. If that fails,
// for instance because the folder does not exist, the path is only made absolute and normalised.
Sandbox::Sandbox(const fs::path& root, bool refuseHidden) : mRefuseHidden(refuseHidden) {
  std::error_code ec;
  mRoot = fs::canonical(root, ec);
  if (ec) mRoot = fs::absolute(root).lexically_normal();
}

bool Sandbox::isHiddenName(std::string_view name) const {
  return mRefuseHidden && !name.empty() && name.front() == '.';
}

bool Sandbox::contains(const fs::path& path) const {
  // A symbolic link that leads nowhere cannot be judged by where it points: refuse it.
  fs::path walk;
  bool first = true;
  // Tests each prefix in turn: for "/srv/a/b" that is "/", "/srv", "/srv/a" and the whole path. It
  // stops at the first missing component, below which there can be no links.
  for (const fs::path& part : path) {
    walk = first ? part : walk / part;
    first = false;
    std::error_code ec;
    fs::file_status link = fs::symlink_status(walk, ec);
    if (ec || !fs::exists(link)) break;
    if (fs::is_symlink(link) && !fs::exists(fs::status(walk, ec))) return false;
  }
  std::error_code ec;
  // weakly_canonical resolves the part that exists and keeps the rest, so the target of a new
  // upload can be judged before it is there.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const std::string& root = mRoot.native();
  const std::string& text = canonical.native();
  if (text == root) return true;
  // The closing "/" keeps a root of "/srv/a" from accepting "/srv/ab". A root of "/" already ends
  // in one.
  std::string prefix = root.back() == '/' ? root : root + "/";
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

PathCheck Sandbox::check(const fs::path& absolute) const {
  fs::path normal = absolute.lexically_normal();
  if (!contains(normal)) return PathCheck::Outside;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(normal, ec);
  // Both forms are tested because a link can hide either side: a visible name may lead to ".x",
  // and a hidden name may lead to a visible folder. The root itself is ".", which must not count
  // as hidden.
  for (const fs::path* p : {&normal, &canonical}) {
    fs::path relative = p->lexically_relative(mRoot);
    for (const fs::path& part : relative) {
      if (part != "." && isHiddenName(part.native())) return PathCheck::Hidden;
    }
  }
  return PathCheck::Inside;
}

// "/a//b/." and "a/c/../b" both give the parts "a" and "b". The early returns leave absolute
// unset, so callers must look at check first.
ResolvedPath Sandbox::resolve(std::string_view relative) const {
  ResolvedPath result;
  std::vector<std::string> parts;
  size_t start = 0;
  // With "<=" an empty path still makes one pass, with an empty part, and resolves to the root.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string part(relative.substr(start, end - start));
    start = end + 1;
    // System calls end a name at a NUL, so the name that was checked would not be the name that
    // was opened.
    if (part.find('\0') != std::string::npos) return result;
    if (part.size() > NAME_MAX) {
      result.tooLong = true;
      return result;
    }
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return result;  // climbs out of the served folder
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  fs::path absolute = mRoot;
  for (const std::string& part : parts) absolute /= part;
  // PATH_MAX includes the terminating NUL, hence ">=".
  if (absolute.native().size() >= PATH_MAX) {
    result.tooLong = true;
    return result;
  }
  result.absolute = absolute;
  result.isRoot = parts.empty();
  result.check = check(absolute);
  // A link inside the tree may lead back to the root; it then counts as the root too.
  if (result.check == PathCheck::Inside && !result.isRoot) {
    std::error_code ec;
    result.isRoot = fs::weakly_canonical(absolute, ec) == mRoot;
  }
  return result;
}

std::optional<fs::path> createUniqueDirectory(const fs::path& target, std::error_code& error) {
  for (unsigned i = 0; i < kMaxCandidates; ++i) {
    fs::path candidate = platform::files::numberedName(target, i);
    // mkdir is test and creation in one step, so two requests cannot both be given the same
    // folder.
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno == EEXIST) continue;
    error = lastError();
    return std::nullopt;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<IncomingFile> IncomingFile::create(const fs::path& folder,
                                                   std::error_code& error) {
  std::unique_ptr<IncomingFile> file(new IncomingFile());
  file->mFolder = folder;
  // O_TMPFILE makes a file without a name, which the kernel discards if it is closed before being
  // linked.
  file->mFd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  // These errors mean that the file system or kernel does not offer O_TMPFILE; a named temporary
  // file takes its place. Any other error is final.
  if (file->mFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern = (folder / (std::string(kTempPrefix) + "XXXXXX")).native();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp writes the chosen name into its argument, hence the writable, terminated copy. It
    // creates the file with mode 0600, so the mode is set afterwards.
    file->mFd = ::mkostemp(name.data(), O_CLOEXEC);
    if (file->mFd >= 0) {
      file->mTempName = name.data();
      ::fchmod(file->mFd, 0644);
    }
  }
  if (file->mFd < 0) {
    error = lastError();
    return nullptr;
  }
  return file;
}

// Publishing clears mTempName, so the unlink removes only a file that was never published. Bytes
// still in the buffer are dropped.
IncomingFile::~IncomingFile() {
  if (mFd >= 0) ::close(mFd);
  if (!mTempName.empty()) ::unlink(mTempName.c_str());
}

bool IncomingFile::flush(std::error_code& error) {
  size_t done = 0;
  while (done < mBuffer.size()) {
    ssize_t n = ::write(mFd, mBuffer.data() + done, mBuffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastError();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  mBuffer.clear();
  return true;
}

bool IncomingFile::write(const char* data, size_t size, std::error_code& error) {
  if (mFd < 0) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  if (mBuffer.capacity() < kWriteBuffer) mBuffer.reserve(kWriteBuffer);
  while (size > 0) {
    // With 500 KiB buffered and 20 KiB arriving, 12 KiB fill the buffer, it is flushed, and the
    // other 8 KiB start the next one. mSize counts bytes as they are accepted, including those not
    // yet written.
    size_t take = std::min(size, kWriteBuffer - mBuffer.size());
    mBuffer.append(data, take);
    data += take;
    size -= take;
    mSize += take;
    if (mBuffer.size() == kWriteBuffer && !flush(error)) return false;
  }
  return true;
}

bool IncomingFile::sync(std::error_code& error) {
  if (!flush(error)) return false;
  if (::fdatasync(mFd) != 0) {
    error = lastError();
    return false;
  }
  return true;
}

// For targets on another file system. The buffer must be flushed first, since mSize bytes are read
// back from the descriptor. The explicit offsets leave both file positions alone.
std::unique_ptr<IncomingFile> IncomingFile::copyInto(const fs::path& folder,
                                                     std::error_code& error) {
  std::unique_ptr<IncomingFile> copy = create(folder, error);
  if (!copy) return nullptr;
  loff_t in = 0;
  loff_t out = 0;
  uint64_t left = mSize;
  while (left > 0) {
    ssize_t n = ::copy_file_range(mFd, &in, copy->mFd, &out, left, 0);
    // A return of 0 means the source ended before mSize bytes, which is reported as an I/O error.
    if (n <= 0) {
      error = n < 0 ? lastError() : std::make_error_code(std::errc::io_error);
      return nullptr;
    }
    left -= static_cast<uint64_t>(n);
  }
  copy->mSize = mSize;
  return copy;
}

// Hard links carry the guarantee here: linking fails with EEXIST instead of replacing, so an
// existing file is never overwritten and the next numbered name is tried.
std::optional<fs::path> IncomingFile::publishUnique(const fs::path& target,
                                                    std::error_code& error) {
  if (!sync(error)) return std::nullopt;
  std::string procPath = "/proc/self/fd/" + std::to_string(mFd);
  for (unsigned i = 0; i < kMaxCandidates; ++i) {
    fs::path candidate = platform::files::numberedName(target, i);
    int rc;
    if (!mTempName.empty()) {
      rc = ::link(mTempName.c_str(), candidate.c_str());
    } else {
      // Linking through /proc needs no special capability, whereas AT_EMPTY_PATH may; the latter
      // is tried only when /proc/self/fd is not there.
      rc = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
      if (rc != 0 && errno == ENOENT && !fs::exists("/proc/self/fd")) {
        rc = ::linkat(mFd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
      }
    }
    if (rc == 0) {
      if (!mTempName.empty()) {
        ::unlink(mTempName.c_str());
        mTempName.clear();
      }
      platform::files::syncFolder(candidate.parent_path());
      return candidate;
    }
    if (errno == EEXIST) continue;
    // A hard link cannot cross file systems, so the content is copied into the target's folder and
    // the copy is published from there.
    if (errno == EXDEV) {
      std::unique_ptr<IncomingFile> copy = copyInto(target.parent_path(), error);
      if (!copy) return std::nullopt;
      return copy->publishUnique(target, error);
    }
    error = lastError();
    return std::nullopt;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

// rename() swaps the target in one step, so a reader sees the old file or the complete new one.
// The temporary name must be on the target's file system for that.
bool IncomingFile::publishReplacing(const fs::path& target, std::error_code& error) {
  if (!sync(error)) return false;
  fs::path folder = target.parent_path();
  if (mTempName.empty()) {
    // Give the anonymous file a hidden name beside the target, then rename it into place.
    std::string procPath = "/proc/self/fd/" + std::to_string(mFd);
    for (int attempt = 0; attempt < 16 && mTempName.empty(); ++attempt) {
      fs::path name = folder / (std::string(kTempPrefix) + platform::files::temporaryTag());
      int rc = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
      if (rc != 0 && errno == ENOENT && !fs::exists("/proc/self/fd")) {
        rc = ::linkat(mFd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      }
      if (rc == 0) {
        // Ends the loop, and makes the destructor remove the name if the rename below fails.
        mTempName = name;
      } else if (errno == EXDEV) {
        std::unique_ptr<IncomingFile> copy = copyInto(folder, error);
        return copy && copy->publishReplacing(target, error);
      } else if (errno != EEXIST) {
        error = lastError();
        return false;
      }
    }
    if (mTempName.empty()) {
      error = std::make_error_code(std::errc::file_exists);
      return false;
    }
  }
  if (::rename(mTempName.c_str(), target.c_str()) != 0) {
    // Reached by a named temporary file that was created on another file system than the target.
    if (errno == EXDEV) {
      std::unique_ptr<IncomingFile> copy = copyInto(folder, error);
      return copy && copy->publishReplacing(target, error);
    }
    error = lastError();
    return false;
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
  // it.
  mTempName.clear();
  platform::files::syncFolder(folder);
  return true;
}

// Looks at the folder's direct entries only, and by name alone. It cannot tell a leftover from an
// upload in progress, so it must not run while one is being written there.
void removeStaleTemporaries(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.rfind(kTempPrefix, 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace web
