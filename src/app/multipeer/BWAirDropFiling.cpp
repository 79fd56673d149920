// The end of a download on the multipeer service's receiving side: a file that arrived whole
// ends as every received file does (ReceivedFile: named without replacing; a thumbnail placed
// as the network's are) and a folder's members are reported as the network's walk reports them
// (MemberReports: once their folders are flushed, in batches); one that did not arrive whole
// fails its record or waits for its sender. What is this transport's own is when: one file at
// a time, each ending on the thread its stream delivers it on.
#include <functional>
#include <vector>

#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWAirDropService.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/ReceivedFile.h"

using airdrop_receiving::isFinal;
using airdrop_receiving::kTag;
using airdrop_receiving::narrow;
using sdk::channel::ShareRecordPtr;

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
    // (Flushed by its downloader at its end.)
    const int placed = sdk::tasks::ReceivedFile::placeThumbnail(
        sdk::common::StringToWString(reader.tmpPath),
        sdk::common::StringToWString(reader.suggestPath), sdk::tasks::ReceivedFile::Bytes::Flushed);
    const bool moved = placed == sdk::channel::ERROR_CODE_SUCCESS;
    if (moved) {
      if (auto item = record->getItem()) {
        item->setThumbnailPath(sdk::common::StringToWString(reader.suggestPath));
      }
    }
    finishReceived(record, moved, placed, true);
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
  // The received file's end is the one of every received file (ReceivedFile::publish; its
  // downloader flushed its bytes). A member's folder is flushed with its batch, before the
  // member is reported.
  int placed = sdk::channel::ERROR_CODE_SUCCESS;
  const std::string landed = narrow(sdk::tasks::ReceivedFile::publish(
      sdk::common::StringToWString(reader.tmpPath),
      sdk::common::StringToWString(reader.suggestPath),
      reader.lastModified > 0 &&
              sdk::tasks::ReceivedFile::keepsModificationTime(record->getContentType())
          ? reader.lastModified
          : 0,
      sdk::tasks::ReceivedFile::Bytes::Flushed,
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
    if (claimed) failReceived(task, placed);
    schedduleTask();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    task.prepareNextItem();
    task.memberErrors = 0;
    task.downloadSize += reader.receivedLength();
    if (!member || task.downloadIndex >= record->getItemCount()) {
      last = !isFinal(record);
      // A folder ends only after its last member was reported: the listeners pass over a
      // member of a record that has ended.
      if (last && !member) record->setStatus(sdk::channel::STATUS_COMPLETED);
    }
  }
  if (member) task.unreported.add(reader.contentId, sdk::common::StringToWString(landed));
  if (!member) {
    filing.unlock();
    if (last) {
      if (auto item = record->getItem()) item->setFilePath(sdk::common::StringToWString(landed));
      // The sender hears before the listeners do: a receiver that stops as soon as it hears
      // must not leave its sender waiting.
      reportArrived(task, reader);
      finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
    }
    schedduleTask();
    return;
  }
  // Every member is reported before its folder's record ends; before then, a due batch is
  // handed over to be flushed while the next member arrives.
  if (last ? !reportMembersLocked(task)
           : task.unreported.due() && !reportMembersLocked(task, /*wait=*/false)) {
    claimed = false;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        claimed = true;
      }
    }
    filing.unlock();
    if (claimed) failReceived(task, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE);
    schedduleTask();
    return;
  }
  // Members held back are reported within the batch's delay even when the next member takes
  // long to arrive.
  const bool remind = !last && !task.unreported.empty() && !task.reportDue;
  if (remind) task.reportDue = true;
  if (last) {
    std::lock_guard<std::mutex> lock(mLock);
    last = !isFinal(record);  // not cancelled meanwhile
    if (last) record->setStatus(sdk::channel::STATUS_COMPLETED);
  }
  filing.unlock();
  if (last) {
    completeFolder(task);
    reportArrived(task, reader);
    finishReceived(record, true, sdk::channel::ERROR_CODE_SUCCESS, false);
  } else if (remind) {
    remindReport(task);
  }
  schedduleTask();
}

void BWAirDropService::remindReport(BWDownloadTask& task) {
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  std::weak_ptr<BWDownloadTask> weakTask = task.weak_from_this();
  mOptions.after(sdk::tasks::ReceivedBatch::kDelay, [weak, weakTask] {
    auto self = weak.lock();
    auto held = weakTask.lock();
    if (self && held) self->reportMembers(*held);
  });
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

bool BWAirDropService::reportMembersLocked(BWDownloadTask& task, bool wait) {
  if (task.unreported.empty()) return true;
  sdk::channel::IShareReceiveListener* listener = mOptions.receiveListener;
  const ShareRecordPtr& record = task.shareRecord;
  return task.unreported.flush(wait, [listener, &record](const std::string& itemId,
                                                         const std::wstring& where) {
    if (listener) listener->onItemReceived(record, itemId, where);
  });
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
  bool again = false;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    task.reportDue = false;
    // Without waiting for a flush under way (the next member's end waits for this lock): the
    // members whose folders are flushed are reported, those held are handed over, and what is
    // left is looked at again after the batch's delay.
    if (!reportMembersLocked(task, /*wait=*/false)) {
      std::lock_guard<std::mutex> lock(mLock);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        claimed = true;
      }
    } else if (!task.unreported.empty()) {
      task.reportDue = true;
      again = true;
    }
  }
  if (again) remindReport(task);
  if (claimed) {
    failReceived(task, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE);
    schedduleTask();
  }
}

void BWAirDropService::reportArrived(BWDownloadTask& task, const ADFileDownloader& last) {
  const BWUserInfoPtr sender = task.receiver();
  if (!sender) return;
  // (A sender that takes it for one more file of a folder counts the folder's last file
  // twice, once it has counted every file: nothing more.)
  sendControl(sender, fileMessage(airdrop_control::kTypeExists, task.shareRecord, last, false,
                                  last.objId()));
}

void BWAirDropService::failReceived(BWDownloadTask& task, int32_t code) {
  // The sender hears it through the failed-record message: it counts the record failed with
  // the same code, even when every byte of it went out (its own end says nothing of what was
  // kept here).
  if (BWUserInfoPtr sender = task.receiver()) notifyErrorErrorUser(task.shareRecord, code, sender);
  finishReceived(task.shareRecord, false, code, false);
}

void BWAirDropService::endDownload(BWDownloadTask& task, ADFileDownloader& reader, bool cancelled) {
  const ShareRecordPtr record = task.shareRecord;
  auto stream = reader.stream.lock();
  const bool streamLost = !cancelled && (!stream || stream->tornDown());
  const bool writeFailed = !cancelled && reader.writeFailed();
  const int32_t code = cancelled     ? sdk::channel::ERROR_CODE_CANCELED
                       : writeFailed ? reader.failureCode()
                                     : sdk::channel::ERROR_CODE_DOWNLOAD_ERROR;
  bool report = false;
  bool held = false;
  std::string useless;  // a temporary file nothing will resume
  // The members that arrived whole are reported before the record may fail here.
  std::unique_lock<std::recursive_mutex> filing(mFiling);
  if (!reader.isThumbnail) reportMembersLocked(task);
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (reader.isThumbnail) {
      if (task.thumbnailRunning && task.currentThumbnail.lock().get() == &reader) {
        // A thumbnail is never resumed: what arrived of it is of no use. (Gone before the
        // mark is: the next thumbnail download may take the same name.)
        sdk::common::FileUtils::removeFile(sdk::common::StringToWString(reader.tmpPath));
        task.thumbnailRunning = false;
        mDonwloadingThumbnail = false;
        held = true;
      }
      // A thumbnail lost with its stream or cancelled may be asked for again (from its start).
      if (held) task.thumbnialStatus = (streamLost || cancelled) ? 0 : 3;
    } else {
      if (task.fileRunning && task.current.lock().get() == &reader) {
        task.fileRunning = false;
        mDownloadingRow = false;
        held = true;
        if (task.partialUseless) useless = reader.tmpPath;
      }
      if (held && !streamLost && !isFinal(record)) {
        // The session's end is not the item's failure: the download waits for the sender. A
        // file that could not be written is not asked for again: the disk would refuse it
        // again. An item's error frame from its sender is asked about again (as a member's
        // is): the frame says nothing of why. The sender tells why with a failed-record
        // message (error 4 for a file changed since its offer, as the network transport's
        // refusal of the download says), which travels apart from the frame and may come
        // after it; a request of the record it failed is answered after that message.
        const bool senderError = reader.endedByError() && !writeFailed;
        const bool giveUp =
            (record->mRecordType == sdk::channel::kRecordTypeItem && !senderError) || cancelled ||
            writeFailed || ++task.memberErrors >= mOptions.maxFileErrors;
        if (giveUp) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          report = true;
        }
      }
    }
  }
  filing.unlock();
  if (!useless.empty()) sdk::tasks::PartialFile::remove(sdk::common::StringToWString(useless));
  if (report && cancelled) {
    finishReceived(record, false, code, false);
  } else if (report) {
    const bool member = record->mRecordType == sdk::channel::kRecordTypeCollection && !writeFailed;
    failReceived(task, member ? sdk::channel::ERROR_CODE_DOWNLOAD_ERROR : code);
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
