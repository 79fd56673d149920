#include "core/tasks/ReceivedFile.h"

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
}  // namespace

bool ReceivedFile::keepsModificationTime(sdk::content::ContentType type) {
  return type == sdk::content::CONTENT_TYPE_FILE || type == sdk::content::CONTENT_TYPE_PHOTO ||
         type == sdk::content::CONTENT_TYPE_VIDEO || type == sdk::content::CONTENT_TYPE_MUSIC;
}

std::wstring ReceivedFile::publish(const std::wstring& temp, const std::wstring& target,
                                   int64_t modified, Bytes bytes, Folder folder, int* result) {
  using sdk::channel::RemoteFileStore;
  using sdk::common::FileUtils;
  using sdk::common::WStringToString;
  if (bytes == Bytes::Flush) {
    if (const int error = FileUtils::syncFile(temp); error != 0) {
      LogMgr::error(kTag, "cannot flush %s: %s", WStringToString(temp).c_str(),
                    std::strerror(error));
      if (result) *result = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
      return {};
    }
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
  PartialFile::forget(temp);
  if (path != target) {
    LogMgr::info(kTag, "%s is taken; received as %s", WStringToString(target).c_str(),
                 WStringToString(path).c_str());
  }
  if (result) *result = sdk::channel::ERROR_CODE_SUCCESS;
  return path;
}

}  // namespace sdk::tasks
