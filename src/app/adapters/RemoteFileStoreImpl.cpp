/*
 * Tells the core where received files go and puts finished files there. Paths come in and go out
 * as wide strings in stored form; opening, moving and naming try the base folder held open first
 * and fall back to a checked absolute path where that way does not apply. A file received under a
 * temporary name is published by a move, one without a name by a link. The deferred variants leave
 * the folder's flush to a later syncReceivedFolder. Failure is an empty path, false, -1 or an
 * errno value, depending on the method.
 */
#include "app/adapters/RemoteFileStoreImpl.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/adapters/BWFileDownloader.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"
#include "platform/files/HeldFolder.h"

namespace app {

using sdk::common::StringToWString;
using sdk::common::WStringToString;

std::wstring RemoteFileStoreImpl::getRootDir() {
  return StringToWString(BWUtils::dirOfRemoteStoreRoot());
}

std::wstring RemoteFileStoreImpl::getTempDir() {
  return StringToWString(BWUtils::dirOfRemoteStoreTemp());
}

std::wstring RemoteFileStoreImpl::getTempFilePath(const std::wstring& fileName) {
  const std::wstring folder = getTempDir();
  // Without a temporary folder the answer stays empty; joining anyway would give a bare file name
  // instead of a path in the store.
  if (folder.empty()) return {};
  return sdk::common::FileUtils::combinePath(folder, sdk::common::toSafeFileName(fileName));
}

std::wstring RemoteFileStoreImpl::getMediaDir(sdk::content::ContentType type,
                                              const std::wstring* /*name*/) {
  return StringToWString(BWUtils::dirOfRemoteStoreMedia(type));
}

std::wstring RemoteFileStoreImpl::getThumbnailDir() {
  return StringToWString(BWUtils::dirOfRemoteStoreThumbnail());
}

std::wstring RemoteFileStoreImpl::getThumbnailPath(const std::wstring& deviceId,
                                                   sdk::content::ContentType type,
                                                   const std::wstring& itemId) {
  // Device "d1" and item "7" give the MD5 of "d1_7". The content type is not part of the key; it
  // only picks the folder.
  const std::optional<std::string> key =
      BWString::stringOfMD5(WStringToString(deviceId) + "_" + WStringToString(itemId));
  if (!key) return {};
  std::string folder;
  if (type == sdk::content::CONTENT_TYPE_MUSIC) {
    const std::string music = BWUtils::dirOfRemoteStoreMedia(sdk::content::CONTENT_TYPE_MUSIC);
    // The folder stays empty when there is no music folder, and the check below then answers with
    // an empty path.
    if (!music.empty()) folder = BWUtils::dirBaseSubPath(music, ".thumbnails");
  } else {
    folder = BWUtils::dirOfRemoteStoreThumbnail();
  }
  if (folder.empty()) return {};
  return sdk::common::FileUtils::combinePath(StringToWString(folder), StringToWString(*key));
}

std::wstring RemoteFileStoreImpl::publishReceivedFile(const std::wstring& file,
                                                      const std::wstring& target) {
  return publish(file, target, platform::files::FolderSync::Now);
}

std::wstring RemoteFileStoreImpl::publishReceivedFileDeferred(const std::wstring& file,
                                                              const std::wstring& target) {
  return publish(file, target, platform::files::FolderSync::Deferred);
}

bool RemoteFileStoreImpl::syncReceivedFolder(const std::wstring& folder) {
  const std::string path = BWUtils::absolutePath(WStringToString(folder));
  std::error_code error;
  // An empty absolute path counts as a failed flush, and no folder is touched.
  if (path.empty() || !platform::files::syncFolder(path, &error)) {
    LogMgr::error("RemoteFileStoreImpl", "cannot flush %s: %s", path.c_str(),
                  error.message().c_str());
    return false;
  }
  return true;
}

namespace {

// Whether both stored paths lie in the same one of the base folders that moves take place
// below (Documents, the temporary folder).
bool inOneHeldBase(const std::string& a, const std::string& b) {
  for (const char* base : {BWUtils::kDocumentBase, BWUtils::kTemporaryBase}) {
    // Only the first n characters are compared, so a path shorter than the base does not match.
    // Both paths must match the same base: one in Documents and one in the temporary folder give
    // false, and publish then moves by absolute paths.
    const std::size_t n = std::strlen(base);
    if (a.compare(0, n, base) == 0 && b.compare(0, n, base) == 0) return true;
  }
  return false;
}

}  // namespace

int RemoteFileStoreImpl::makeReceivedFile(const std::wstring& target) {
  const std::size_t slash = target.find_last_of(L'/');
  // "NSDocumentDirectory:/a.jpg" leaves "NSDocumentDirectory:" as the folder. A target with no
  // slash, or with its only slash in front as in "/a.jpg", leaves no folder to make the file in.
  if (slash == std::wstring::npos || slash == 0) {
    errno = ENOENT;
    return -1;
  }
  return BWFileDownloader::makeNamelessFile(WStringToString(target.substr(0, slash)));
}

int RemoteFileStoreImpl::placeCacheFile(const std::wstring& file, const std::wstring& target) {
  const std::string from = BWUtils::absolutePath(WStringToString(file));
  const std::string to = BWUtils::absolutePath(WStringToString(target));
  if (from.empty() || to.empty()) return EACCES;
  std::error_code error;
  if (!platform::files::moveNoReplace(from, to, &error)) {
    // The caller reads 0 as success, so a failed move that reports no code still has to give a
    // nonzero value.
    return error.value() != 0 ? error.value() : EIO;
  }
  // The picture is in place whatever the flush says: a name lost to a crash only costs the
  // picture being asked for again.
  platform::files::syncFolder(std::filesystem::path(to).parent_path(), &error);
  return 0;
}

int RemoteFileStoreImpl::openPartialFile(const std::wstring& temp, int flags, unsigned mode) {
  // A link put at the temporary file's place (by a sender's name, or by anyone with access to
  // the folder) would otherwise have the download write wherever it leads.
  const std::string stored = WStringToString(temp);
  const int opened = BWUtils::openStoredBelowBase(stored, flags | O_CLOEXEC, mode);
  // Only ELOOP (a link on the way) and EINVAL (a path outside the bases) go on to the checked
  // path; other errors are final and reach the caller in errno.
  if (opened >= 0 || (errno != ELOOP && errno != EINVAL)) return opened;
  const std::string absolute = BWUtils::absolutePath(stored);
  if (absolute.empty()) {
    errno = EACCES;
    return -1;
  }
  // O_NOFOLLOW refuses a link at the last component only; the folders before it are covered by the
  // check in absolutePath.
  return ::open(absolute.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

std::wstring RemoteFileStoreImpl::nameReceivedFileDeferred(int file, const std::wstring& target) {
  const std::string storedTo = WStringToString(target);
  std::error_code error;
  // A candidate is tried by making the name itself, without first looking whether it is free, so
  // two downloads cannot both win one name. The callback answers 0 once the name is made,
  // otherwise an errno value. The descriptor is not closed here.
  const std::optional<platform::files::Path> stored = platform::files::moveToFreeNameWith(
      storedTo,
      [&](const platform::files::Path& candidate) {
        int err = BWUtils::linkStoredBelowBase(file, candidate.string());
        if (err == ELOOP || err == EINVAL) {
          // A path through a link the stored-path check allows, or one outside the bases: the
          // name is made in its checked folder, still never through a link at the name itself.
          const std::string absolute = BWUtils::absolutePath(candidate.string());
          if (absolute.empty()) return EACCES;
          const platform::files::Path path(absolute);
          std::error_code ec;
          platform::files::HeldFolderPtr folder =
              platform::files::HeldFolder::open(path.parent_path(), &ec);
          // A failure without a code must not go back as 0, which would read as the name having
          // been made.
          if (!folder) return ec.value() != 0 ? ec.value() : ENOENT;
          err = folder->linkBelowNoReplace(file, path.filename());
        }
        return err;
      },
      &error);
  if (!stored) {
    LogMgr::error("RemoteFileStoreImpl", "cannot name a received file %s: %s", storedTo.c_str(),
                  error.message().c_str());
    return {};
  }
  const std::size_t slash = target.find_last_of(L'/');
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  return folder + StringToWString(stored->filename().string());
}

// Moves a received file to its target or to a free name beside it. Either way of moving leaves the
// absolute result in `landed`; when that is missing or empty, the failure is logged and the answer
// is empty.
std::wstring RemoteFileStoreImpl::publish(const std::wstring& file, const std::wstring& target,
                                          platform::files::FolderSync sync) {
  const std::string storedFrom = WStringToString(file);
  const std::string storedTo = WStringToString(target);
  const std::string from = BWUtils::absolutePath(storedFrom);
  const std::string to = BWUtils::absolutePath(storedTo);
  std::error_code error;
  std::optional<platform::files::Path> landed;
  if (from.empty() || to.empty()) {
    error = std::make_error_code(std::errc::permission_denied);
  } else if (!inOneHeldBase(storedFrom, storedTo)) {
    // The platform's move takes the flush choice itself; the branch below has to honour it by
    // hand.
    landed = platform::files::moveToFreeName(from, to, &error, sync);
  } else {
    // Each candidate name is taken below the base folder held open, through no link; a path
    // through a link (allowed when it stays inside) or onto another file system is moved by
    // its checked path instead.
    bool flushed = false;
    const std::optional<platform::files::Path> stored = platform::files::moveToFreeNameWith(
        storedTo,
        [&](const platform::files::Path& candidate) {
          int err = BWUtils::renameStoredBelowBase(storedFrom, candidate.string());
          if (err == ELOOP || err == EXDEV) {
            const std::string absolute = BWUtils::absolutePath(candidate.string());
            if (absolute.empty()) return EACCES;
            std::error_code ec;
            err = platform::files::moveNoReplace(from, absolute, &ec) ? 0 : ec.value();
            // moveNoReplace flushes the folder itself, so the flush further down is skipped. This
            // fallback therefore flushes even when the caller asked for Deferred.
            flushed = err == 0;
          }
          return err;
        },
        &error);
    if (stored) landed = BWUtils::absolutePath(stored->string());
    if (landed && !flushed && sync == platform::files::FolderSync::Now) {
      platform::files::syncFolder(landed->parent_path());
    }
  }
  if (!landed || landed->empty()) {
    LogMgr::error("RemoteFileStoreImpl", "cannot move %s into place at %s: %s",
                  storedFrom.c_str(), storedTo.c_str(), error.message().c_str());
    return {};
  }
  // A free name lies beside the target: only the last component differs.
  const std::size_t slash = target.find_last_of(L'/');
  // The folder text comes from the target, which keeps the answer in stored form:
  // "NSDocumentDirectory:/a/b.jpg" landing as c.jpg gives "NSDocumentDirectory:/a/c.jpg".
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  return folder + StringToWString(landed->filename().string());
}

}  // namespace app
