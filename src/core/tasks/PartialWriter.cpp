/*
 * Keeps one descriptor and a count of the bytes behind it. open and adopt drop any earlier
 * descriptor and start the count at 0, keep sets both file and count to the resumed prefix, and
 * append writes on from there. Since open does not truncate, keep belongs between it and the first
 * append, even with 0 to keep.
 */
#include "core/tasks/PartialWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/ReceivedFile.h"

namespace sdk::tasks {

namespace {
const char* const kTag = "PartialWriter";
}  // namespace

PartialWriter::~PartialWriter() { close(); }

int PartialWriter::open(const std::wstring& temp) {
  close();
  mLength = 0;
  mFd = sdk::channel::RemoteFileStore::openPartialFile(temp, O_WRONLY | O_CREAT,
                                                       ReceivedFile::kMode);
  return mFd >= 0 ? 0 : errno;
}

void PartialWriter::adopt(int fd) {
  close();
  mLength = 0;
  mFd = fd;
}

int PartialWriter::keep(int64_t kept) {
  if (mFd < 0 || kept < 0) return sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
  struct stat info {};
  if (::fstat(mFd, &info) != 0) return sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
  // Seeking past the end would leave a gap that reads as zeros inside the resumed file.
  if (info.st_size < kept) {
    LogMgr::error(kTag, "the partial file holds %lld bytes, not the %lld kept",
                  static_cast<long long>(info.st_size), static_cast<long long>(kept));
    return sdk::channel::ERROR_CODE_BAD_FILE;
  }
  // ftruncate leaves the offset alone, so the seek is needed as well: with 100 bytes on disk and
  // 60 kept, the file is cut to 60 and the next append lands at offset 60.
  if ((info.st_size > kept && ::ftruncate(mFd, static_cast<off_t>(kept)) != 0) ||
      ::lseek(mFd, static_cast<off_t>(kept), SEEK_SET) != kept) {
    return sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
  }
  mLength = kept;
  return sdk::channel::ERROR_CODE_SUCCESS;
}

int PartialWriter::append(const void* data, std::size_t size) {
  if (mFd < 0) return EBADF;
  const auto* at = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(mFd, at + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC is reported in its place.
      const int error = n < 0 ? errno : ENOSPC;
      mLength += static_cast<int64_t>(done);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  mLength += static_cast<int64_t>(done);
  return 0;
}

int PartialWriter::flush() {
  if (mFd < 0) return EBADF;
  return ::fsync(mFd) == 0 ? 0 : errno;
}

// With mFd back at -1, the destructor no longer closes what the caller now owns.
int PartialWriter::release() { return std::exchange(mFd, -1); }

void PartialWriter::close() {
  if (mFd >= 0) ::close(std::exchange(mFd, -1));
}

void PartialWriter::empty(const std::wstring& temp) {
  const int fd = sdk::channel::RemoteFileStore::openPartialFile(temp, O_WRONLY, 0);
  if (fd < 0) return;
  if (::ftruncate(fd, 0) != 0) {
    LogMgr::warn(kTag, "cannot empty %s", sdk::common::WStringToString(temp).c_str());
  }
  ::close(fd);
}

}  // namespace sdk::tasks
