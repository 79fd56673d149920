#include "core/tasks/MemberSteps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/ReceivedFile.h"

namespace sdk::tasks {

using sdk::channel::RemoteFileStore;
using sdk::common::WStringToString;

namespace {
// The steps are the download manager's work: their lines go out under its name.
const char* const kTag = "DownloadManager";

// The outcome of a member put in place at `path` (its target, or a free name beside it).
MemberPublisher::Outcome landedOutcome(MemberPublisher::Outcome outcome, const std::wstring& target,
                                       const std::wstring& path) {
  if (path != target) {
    LogMgr::info(kTag, "%s is taken; received as %s", WStringToString(target).c_str(),
                 WStringToString(path).c_str());
  }
  outcome.result = sdk::channel::ERROR_CODE_SUCCESS;
  outcome.landed = path;
  return outcome;
}

// Flushes a member's file without a name whose bytes have all been written, gives it the
// member's time and names it target or a free name beside it (the folder is flushed with the
// batch). Until it is named, a crash leaves nothing of it.
MemberPublisher::Outcome nameMember(MemberPublisher::Outcome outcome, int fd,
                                    const std::wstring& target, int64_t modified) {
  if (::fsync(fd) != 0) {
    LogMgr::error(kTag, "cannot flush %s: %s", WStringToString(target).c_str(),
                  std::strerror(errno));
    outcome.result = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
    return outcome;
  }
  if (modified != 0) sdk::common::FileUtils::setDescriptorModified(fd, modified);
  const std::wstring path = RemoteFileStore::nameReceivedFileDeferred(fd, target);
  if (path.empty()) {
    LogMgr::error(kTag, "cannot put %s in place", WStringToString(target).c_str());
    outcome.result = sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
    return outcome;
  }
  return landedOutcome(std::move(outcome), target, path);
}
}  // namespace

int BodyStock::takeFile(const std::wstring& target) {
  const std::wstring folder = sdk::common::getFolderOfPath(target);
  // One batch made at a time: several threads searching one folder for free inodes at
  // once each repeat the search.
  std::lock_guard lock(mMaking);
  if (folder != mFilesFolder) {
    closeFiles();
    mFilesFolder = folder;
    mNextBatch = 1;
  }
  if (mFiles.empty()) {
    for (std::size_t i = 0; i < mNextBatch; ++i) {
      const int fd = RemoteFileStore::makeReceivedFile(target);
      if (fd < 0) {
        if (mFiles.empty()) return -1;
        break;  // (the files made serve; the next batch tries again)
      }
      mFiles.push_back(fd);
    }
    mNextBatch = std::min(mNextBatch * 2, kMaxFilesAhead);
  }
  const int fd = mFiles.back();
  mFiles.pop_back();
  return fd;
}

MemberPublisher::Step publishStep(std::wstring temp, std::wstring target, int64_t modified,
                                  std::string itemId) {
  return [temp = std::move(temp), target = std::move(target), modified,
          itemId = std::move(itemId)]() {
    MemberPublisher::Outcome outcome;
    outcome.itemId = itemId;
    outcome.landed = ReceivedFile::publish(temp, target, modified, ReceivedFile::Bytes::Flush,
                                           ReceivedFile::Folder::Deferred, &outcome.result);
    return outcome;
  };
}

MemberPublisher::Step publishNamelessStep(std::shared_ptr<NamelessFile> file, std::wstring target,
                                          int64_t modified, std::string itemId) {
  return
      [file = std::move(file), target = std::move(target), modified, itemId = std::move(itemId)]() {
        MemberPublisher::Outcome outcome;
        outcome.itemId = itemId;
        return nameMember(std::move(outcome), file->fd, target, modified);
      };
}

MemberPublisher::Step publishBufferedStep(std::shared_ptr<std::vector<char>> body,
                                          std::shared_ptr<BodyStock> stock, std::wstring target,
                                          int64_t modified, std::string itemId) {
  auto held = std::make_shared<BodyStock::Held>(stock, static_cast<int64_t>(body->capacity()));
  return [body = std::move(body), stock = std::move(stock), held = std::move(held),
          target = std::move(target), modified, itemId = std::move(itemId)]() {
    MemberPublisher::Outcome outcome;
    outcome.itemId = itemId;
    const NamelessFile file(stock->takeFile(target));
    if (file.fd < 0) {
      LogMgr::error(kTag, "cannot make a file for %s: %s", WStringToString(target).c_str(),
                    std::strerror(errno));
      outcome.result = sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE;
      return outcome;
    }
    std::size_t done = 0;
    while (done < body->size()) {
      const ssize_t w = ::write(file.fd, body->data() + done, body->size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        LogMgr::error(kTag, "cannot write %s: %s", WStringToString(target).c_str(),
                      std::strerror(errno));
        outcome.result = sdk::channel::ERROR_CODE_NOT_ENOUGH_SPACE;
        return outcome;
      }
      done += static_cast<std::size_t>(w);
    }
    stock->giveBack(std::exchange(*body, {}));
    held->release();
    return nameMember(std::move(outcome), file.fd, target, modified);
  };
}

}  // namespace sdk::tasks
