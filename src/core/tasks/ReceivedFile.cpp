/*
 * Turns a complete temporary file into the received file, or into a cached thumbnail. Both paths
 * keep one order: flush the bytes, move them to the final name, and answer with the error code of
 * the step that failed. They differ on failure and on a taken name: `publish` leaves its temporary
 * file and settles for another name, while `placeThumbnail` removes its temporary file and keeps a
 * picture already there. Nothing is remembered between calls.
 */
#include "core/tasks/ReceivedFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"

namespace sdk::tasks {

namespace {
const char* const kTag = "ReceivedFile";

// Flushes the temporary file's bytes to the disk; false (logged) when that failed.
bool flushed(const std::wstring& temp) {
  const int error = sdk::common::FileUtils::syncFile(temp);
  if (error != 0) {
    LogMgr::error(kTag, "cannot flush %s: %s", sdk::common::WStringToString(temp).c_str(),
                  std::strerror(error));
  }
  return error == 0;
}
}  // namespace

// For "/a/b/c" the slashes found are at 2 and 4, then none, so "/a", "/a/b" and "/a/b/c" are made
// in turn. The search starts at 1 to pass over the leading slash.
bool ReceivedFile::makeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  // Each level from the top: a level already there (a folder, or what is not one) is left
  // as it is, and the last one must be a folder.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string level = folder.substr(0, end);
    if (!level.empty() && ::mkdir(level.c_str(), kFolderMode) != 0 && errno != EEXIST) break;
    if (end == std::string::npos) break;
  }
  // A failed mkdir only ends the loop; this check gives the answer. stat follows links, so a link
  // to a folder counts as a folder.
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReceivedFile::keepsModificationTime(sdk::content::ContentType type) {
  return type == sdk::content::CONTENT_TYPE_FILE || type == sdk::content::CONTENT_TYPE_PHOTO ||
         type == sdk::content::CONTENT_TYPE_VIDEO || type == sdk::content::CONTENT_TYPE_MUSIC;
}

std::wstring ReceivedFile::publish(const std::wstring& temp, const std::wstring& target,
                                   int64_t modified, Bytes bytes, Folder folder, int* result) {
  using sdk::channel::RemoteFileStore;
  using sdk::common::FileUtils;
  using sdk::common::WStringToString;
  if (bytes == Bytes::Flush && !flushed(temp)) {
    if (result) *result = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
    return {};
  }
  // The file has its time before it appears under its name: a file found under the name with
  // the item's time is taken as received (a folder continued after an interruption).
  if (modified != 0) FileUtils::setFileModified(temp, modified);
  const std::wstring path = folder == Folder::Deferred
                                ? RemoteFileStore::publishReceivedFileDeferred(temp, target)
                                : RemoteFileStore::publishReceivedFile(temp, target);
  if (path.empty()) {
    LogMgr::error(kTag, "cannot move %s into place", WStringToString(temp).c_str());
    if (result) *result = sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
    return {};
  }
  // Dropped only once the move has succeeded, because a resume after a failed move still needs the
  // record.
  PartialFile::forget(temp);
  if (path != target) {
    LogMgr::info(kTag, "%s is taken; received as %s", WStringToString(target).c_str(),
                 WStringToString(path).c_str());
  }
  if (result) *result = sdk::channel::ERROR_CODE_SUCCESS;
  return path;
}

std::wstring ReceivedFile::thumbnailTempFor(const std::wstring& target) {
  return target + L".tmp";
}

int ReceivedFile::placeThumbnail(const std::wstring& temp, const std::wstring& target,
                                 Bytes bytes) {
  using sdk::channel::RemoteFileStore;
  using sdk::common::FileUtils;
  using sdk::common::WStringToString;
  // Unlike in `publish`, each failure here removes the temporary file, as a thumbnail is fetched
  // whole again.
  if (bytes == Bytes::Flush && !flushed(temp)) {
    FileUtils::removeFile(temp);
    return sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
  }
  // The result is an errno value: 0 when the file was moved, EEXIST when the name is taken.
  int moved = RemoteFileStore::placeCacheFile(temp, target);
  if (moved == EEXIST && FileUtils::getFileSize(target) == 0 && !FileUtils::isDirectory(target)) {
    LogMgr::warn(kTag, "%s holds no picture: the one received takes its name",
                 WStringToString(target).c_str());
    FileUtils::removeFile(target);
    // If another writer takes the name between the removal and this second try, EEXIST comes back
    // and that file is kept below.
    moved = RemoteFileStore::placeCacheFile(temp, target);
  }
  if (moved == EEXIST) {
    LogMgr::info(kTag, "%s holds this picture already: it is kept",
                 WStringToString(target).c_str());
    FileUtils::removeFile(temp);
    return sdk::channel::ERROR_CODE_SUCCESS;
  }
  if (moved != 0) {
    LogMgr::error(kTag, "cannot put %s in place: %s", WStringToString(temp).c_str(),
                  std::strerror(moved));
    FileUtils::removeFile(temp);
    return sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
  }
  return sdk::channel::ERROR_CODE_SUCCESS;
}

}  // namespace sdk::tasks
