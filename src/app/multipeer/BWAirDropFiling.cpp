// The end of a download on the multipeer service's receiving side: a file that arrived whole
// is moved into place and reported (a folder's members in batches, once their folders are
// flushed), and one that did not fails its record or waits for its sender.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/foundation/utils/BWUtils.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWAirDropService.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/DownloadTask.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/ReceivedFile.h"

using airdrop_receiving::isFinal;
using airdrop_receiving::kTag;
using airdrop_receiving::narrow;
using sdk::channel::ShareRecordPtr;
namespace fs = std::filesystem;

// --- a download's end -----------------------------------------------------------------------

void BWAirDropService::finishedReader(BWDownloadTask& task, ADFileDownloader& reader) {
  const ShareRecordPtr record = task.shareRecord;
  // What came is the item only when it could be written whole and, when its length is
  // known, is exactly that long.
  const bool known = reader.totalLength > 0 && !reader.isThumbnail;
  if (reader.writeFailed() || (known && reader.receivedLength() != reader.totalLength)) {
    LogMgr::warn(kTag, "%s of %s ended at %lld of %lld bytes%s", reader.contentId.c_str(),
                 record->mShareId.c_str(), static_cast<long long>(reader.receivedLength()),
                 static_cast<long long>(reader.totalLength),
                 reader.writeFailed() ? " (not written)" : "");
    erroredReader(task, reader);
    return;
  }
  if (reader.isThumbnail) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (!task.thumbnailRunning || task.currentThumbnail.lock().get() != &reader) return;
      task.thumbnailRunning = false;
      mDonwloadingThumbnail = false;
      task.thumbnialStatus = 2;
    }
    std::error_code error;
    const std::string target = BWUtils::absolutePath(reader.suggestPath);
    fs::create_directories(fs::path(target).parent_path(), error);
    const bool moved = std::rename(reader.tmpPath.c_str(), target.c_str()) == 0;
    if (moved) {
      if (auto item = record->getItem()) {
        item->setThumbnailPath(sdk::common::StringToWString(reader.suggestPath));
      }
    }
    finishReceived(record, moved, moved ? sdk::channel::ERROR_CODE_SUCCESS
                                        : sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE,
                   true);
    schedduleTask();
    return;
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A downloader its task let go (returned to waiting) ends for nothing.
    if (!task.fileRunning || task.current.lock().get() != &reader) return;
    task.fileRunning = false;
    mDownloadingRow = false;
  }
  const bool member = record->mRecordType == sdk::channel::kRecordTypeCollection;
  std::unique_lock<std::recursive_mutex> filing(mFiling);
  if (isFinal(record)) {
    // Cancelled or failed meanwhile: the bytes stay in the temporary file.
    filing.unlock();
    schedduleTask();
    return;
  }
  // The received file's end is the one of every received file (ReceivedFile::publish). A
  // member's folder is flushed with the task's next report, before the member is reported.
  int placed = sdk::channel::ERROR_CODE_SUCCESS;
  const std::string landed = narrow(sdk::tasks::ReceivedFile::publish(
      sdk::common::StringToWString(reader.tmpPath),
      sdk::common::StringToWString(reader.suggestPath),
      reader.lastModified > 0 &&
              sdk::tasks::ReceivedFile::keepsModificationTime(record->getContentType())
          ? reader.lastModified
          : 0,
      sdk::tasks::ReceivedFile::Bytes::Flush,
      member ? sdk::tasks::ReceivedFile::Folder::Deferred
             : sdk::tasks::ReceivedFile::Folder::FlushNow,
      &placed));
  bool claimed = false;
  if (landed.empty()) {
    // The temporary file stays: offered again, the item resumes from it. The members that
    // arrived before it are reported before the record fails.
    if (member) reportMembersLocked(task);
    std::lock_guard<std::mutex> lock(mLock);
    if (!isFinal(record)) {
      record->setStatus(sdk::channel::STATUS_FAILED);
      claimed = true;
    }
  }
  if (landed.empty()) {
    filing.unlock();
    if (claimed) finishReceived(record, false, placed, false);
    schedduleTask();
    return;
  }
  bool due = false;
  bool firstHeld = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    task.prepareNextItem();
    task.memberErrors = 0;
    task.downloadSize += reader.receivedLength();
    if (member) {
      const std::wstring where = sdk::common::StringToWString(landed);
      firstHeld = task.unreported.empty();
      task.unreported.addFolderOf(where);
      task.unreported.add(reader.contentId, where);
    }
    if (!member || task.downloadIndex >= record->getItemCount()) {
      last = !isFinal(record);
      // A folder ends only after its last member was reported: the listeners pass over a
      // member of a record that has ended.
      if (last && !member) record->setStatus(sdk::channel::STATUS_COMPLETED);
    }
    due = member && (last || task.unreported.due());
  }
  if (!member) {
    filing.unlock();
    if (last) {
      if (auto item = record->getItem()) item->setFilePath(sdk::common::StringToWString(landed));
      finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
    }
    schedduleTask();
    return;
  }
  if (due && !reportMembersLocked(task)) {
    claimed = false;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        claimed = true;
      }
    }
    filing.unlock();
    if (claimed) finishReceived(record, false, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE, false);
    schedduleTask();
    return;
  }
  if (last) {
    std::lock_guard<std::mutex> lock(mLock);
    last = !isFinal(record);  // not cancelled meanwhile
    if (last) record->setStatus(sdk::channel::STATUS_COMPLETED);
  }
  filing.unlock();
  if (last) {
    completeFolder(task);
    finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
  } else if (firstHeld && !due) {
    // Members held back are reported within the batch's delay even when the next member
    // takes long to arrive.
    std::weak_ptr<BWAirDropService> weak = weak_from_this();
    std::weak_ptr<BWDownloadTask> weakTask = task.weak_from_this();
    mOptions.after(sdk::tasks::ReceivedBatch::kDelay, [weak, weakTask] {
      auto self = weak.lock();
      auto held = weakTask.lock();
      if (self && held) self->reportMembers(*held);
    });
  }
  schedduleTask();
}

void BWAirDropService::completeFolder(BWDownloadTask& task) {
  std::wstring folder;
  {
    std::lock_guard<std::mutex> lock(mLock);
    folder = task.receiveFolder;
  }
  if (auto collection = task.shareRecord->getCollection()) collection->mPath = folder;
  // Whole now: a later offer of it is a new folder, not the continuation of this one.
  if (!folder.empty()) sdk::tasks::PartialFile::forget(folder);
}

bool BWAirDropService::reportMembersLocked(BWDownloadTask& task) {
  sdk::tasks::ReceivedBatch held;
  {
    std::lock_guard<std::mutex> lock(mLock);
    std::swap(held, task.unreported);
  }
  if (held.empty()) return true;
  std::vector<sdk::tasks::ReceivedBatch::Completion> completed;
  if (!held.flush(&completed)) {
    LogMgr::error(kTag, "%zu members of %s are not reported: their folder cannot be flushed",
                  completed.size(), task.shareRecord->mShareId.c_str());
    return false;
  }
  if (mOptions.receiveListener) {
    for (const auto& [itemId, where] : completed) {
      mOptions.receiveListener->onItemReceived(task.shareRecord, itemId, where);
    }
  }
  return true;
}

void BWAirDropService::reportMembersOfLocked(
    const std::function<bool(const BWDownloadTask&)>& which) {
  std::vector<std::shared_ptr<BWDownloadTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (!task->unreported.empty() && which(*task)) tasks.push_back(task);
    }
  }
  for (const auto& task : tasks) reportMembersLocked(*task);
}

void BWAirDropService::reportMembers(BWDownloadTask& task) {
  const ShareRecordPtr record = task.shareRecord;
  bool claimed = false;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    if (!reportMembersLocked(task)) {
      std::lock_guard<std::mutex> lock(mLock);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        claimed = true;
      }
    }
  }
  if (claimed) {
    finishReceived(record, false, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE, false);
    schedduleTask();
  }
}

void BWAirDropService::endDownload(BWDownloadTask& task, ADFileDownloader& reader, bool cancelled) {
  const ShareRecordPtr record = task.shareRecord;
  auto stream = reader.stream.lock();
  const bool streamLost = !cancelled && (!stream || stream->tornDown());
  const int32_t code = cancelled ? sdk::channel::ERROR_CODE_CANCELED
                       : reader.writeFailed() ? sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE
                                              : sdk::channel::ERROR_CODE_DOWNLOAD_ERROR;
  bool report = false;
  bool held = false;
  // The members that arrived whole are reported before the record may fail here.
  std::unique_lock<std::recursive_mutex> filing(mFiling);
  if (!reader.isThumbnail) reportMembersLocked(task);
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (reader.isThumbnail) {
      if (task.thumbnailRunning && task.currentThumbnail.lock().get() == &reader) {
        task.thumbnailRunning = false;
        mDonwloadingThumbnail = false;
        held = true;
      }
      // A thumbnail lost with its stream or cancelled may be asked for again.
      if (held) task.thumbnialStatus = (streamLost || cancelled) ? 0 : 3;
    } else {
      if (task.fileRunning && task.current.lock().get() == &reader) {
        task.fileRunning = false;
        mDownloadingRow = false;
        held = true;
      }
      if (held && !streamLost && !isFinal(record)) {
        // The session's end is not the item's failure: the download waits for the sender.
        const bool giveUp = record->mRecordType == sdk::channel::kRecordTypeItem || cancelled ||
                            ++task.memberErrors >= mOptions.maxFileErrors;
        if (giveUp) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          report = true;
        }
      }
    }
  }
  filing.unlock();
  if (report) {
    const bool member = record->mRecordType == sdk::channel::kRecordTypeCollection && !cancelled;
    finishReceived(record, false, member ? sdk::channel::ERROR_CODE_DOWNLOAD_ERROR : code, false);
  } else if (reader.isThumbnail && held && !streamLost) {
    finishReceived(record, false, code, true);
  }
  schedduleTask();
}

void BWAirDropService::erroredReader(BWDownloadTask& task, ADFileDownloader& reader) {
  endDownload(task, reader, false);
}

void BWAirDropService::cancledReader(BWDownloadTask& task, ADFileDownloader& reader) {
  endDownload(task, reader, true);
}
