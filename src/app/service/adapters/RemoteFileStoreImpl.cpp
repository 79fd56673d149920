/*
 * Names the folders and files of the remote store and moves received files into place. The folder
 * getters wrap BWUtils and convert its narrow paths to wide ones. Publishing goes through
 * publish(), which picks a free name beside the target and returns the path that was really used.
 * With the deferred variant the folder is not flushed by the move, so syncReceivedFolder() has to
 * follow once the batch is in place.
 */
#include "app/service/adapters/RemoteFileStoreImpl.h"

#include "app/foundation/BWString.h"
#include "app/foundation/BWUtils.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"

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
  // Without this check an empty temp folder would yield a bare file name, which is a path relative
  // to the working directory.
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
  // The digest of device and item id serves as the file name, so the same pair maps to the same
  // thumbnail and no character of an id reaches the path. Device "d1" with item "7" hashes "d1_7".
  const std::optional<std::string> key =
      BWString::stringOfMD5(WStringToString(deviceId) + "_" + WStringToString(itemId));
  if (!key) return {};
  std::string folder;
  if (type == sdk::content::CONTENT_TYPE_MUSIC) {
    const std::string music = BWUtils::dirOfRemoteStoreMedia(sdk::content::CONTENT_TYPE_MUSIC);
    // Music thumbnails sit in a ".thumbnails" folder below the music folder; other types share one
    // folder. An empty music folder leaves this path empty too, and the caller gets an empty
    // string.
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
  // An empty path fails before syncFolder runs, so the log line then carries the message of a
  // cleared error code.
  if (path.empty() || !platform::files::syncFolder(path, &error)) {
    LogMgr::error("RemoteFileStoreImpl", "cannot flush %s: %s", path.c_str(),
                  error.message().c_str());
    return false;
  }
  return true;
}

std::wstring RemoteFileStoreImpl::publish(const std::wstring& file, const std::wstring& target,
                                          platform::files::FolderSync sync) {
  const std::string from = BWUtils::absolutePath(WStringToString(file));
  const std::string to = BWUtils::absolutePath(WStringToString(target));
  std::error_code error;
  const std::optional<platform::files::Path> landed =
      platform::files::moveToFreeName(from, to, &error, sync);
  if (!landed) {
    LogMgr::error("RemoteFileStoreImpl", "cannot move %s into place at %s: %s", from.c_str(),
                  to.c_str(), error.message().c_str());
    return {};
  }
  // A free name lies beside the target: only the last component differs.
  const std::size_t slash = target.find_last_of(L'/');
  // Keeps the caller's own folder spelling, relative or absolute, and swaps in the name that was
  // free: target "in/a.txt" landing as "a-1.txt" gives "in/a-1.txt". A target without a slash
  // gives the bare name.
  const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
  return folder + StringToWString(landed->filename().string());
}

}  // namespace app
