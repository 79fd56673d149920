// The share channel's receiving side: taking the offers of peers, downloading them
// through the download manager, answering the sender and reporting each record's one
// final result.
#include "core/channel/share/ShareChannel.h"

#include <exception>
#include <set>

#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/share/ShareChannelInternal.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/FileUtils.h"
#include "core/common/JobHelper.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"
#include "core/tasks/ReceivedFile.h"

namespace sdk::channel {

using sdk::common::FileUtils;
using sdk::tasks::DownloadTask;
using sdk::tasks::DownloadTaskPtr;
using sdk::tasks::TaskPtr;
using share_channel_internal::deliver;
using share_channel_internal::isFinal;
using share_channel_internal::kTag;
using share_channel_internal::markTransferring;

namespace {
DownloadTaskPtr asDownloadTask(const TaskPtr& task) {
  return std::dynamic_pointer_cast<DownloadTask>(task);
}
}  // namespace

// ---------------------------------------------------------------------------------
// Receiving

void ShareChannel::onContentItemsNotificationMessage(
    const std::shared_ptr<ContentItemsMessage>& message) {
  LogMgr::debug(kTag, "ShareChannel::onContentItemsNotificationMessage");
  if (!message) return;
  if (const auto& refusal = message->mRefusal) {
    // Refused whole: one line, however many entries it had, and a content_item_error for
    // every record id it gave, so that its sender ends them too. Nothing of it becomes a record.
    LogMgr::warn(kTag, "offer of %zu entries from %s refused: %s", refusal->entries,
                 message->mFrom.c_str(), refusal->reason.c_str());
    if (!getMessageChannel()) return;
    for (const std::string& shareId : refusal->recordIds) {
      auto error = std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, shareId,
                                                             ERROR_CODE_BAD_FILE);
      error->mTo = message->mFrom;
      // A sender gone or deaf would fare no better with the rest.
      if (!sendMessage(error)) break;
    }
    return;
  }
  std::list<ShareRecordPtr> records(message->mItemRecords.begin(), message->mItemRecords.end());
  acceptOffer(std::move(records));
  // Past what one offer may hold: each record is refused, as too many files.
  for (const std::string& shareId : message->mExcessRecordIds) {
    if (!getMessageChannel()) break;
    auto error = std::make_shared<ContentItemErrorMessage>(SHARE_TYPE_RECEIVE, shareId,
                                                           ERROR_CODE_TOO_MANY_FILES);
    error->mTo = message->mFrom;
    if (!sendMessage(error)) break;
  }
}

void ShareChannel::onContentNotificationMessage(const std::shared_ptr<ContentMessage>& message) {
  LogMgr::debug(kTag, "ShareChannel::onContentNotificationMessage");
  if (!message) return;
  std::list<ShareRecordPtr> records = message->getCollectionRecords();
  if (records.empty()) return;
  acceptOffer(std::move(records));
}

void ShareChannel::acceptOffer(std::list<ShareRecordPtr> records) {
  {
    std::lock_guard lock(mReceiveLock);
    for (auto it = records.begin(); it != records.end();) {
      const ShareRecordPtr& record = *it;
      if (!record) {
        ++it;
        continue;
      }
      // An offer repeated while its record is still being received changes nothing.
      if (mMapShareIdToReceiveRecords.count(record->mShareId) != 0) {
        LogMgr::warn(kTag, "offer %s repeated; ignored", record->mShareId.c_str());
        it = records.erase(it);
        continue;
      }
      mMapShareIdToReceiveRecords[record->mShareId] = record;
      ++it;
    }
  }
  if (records.empty()) return;
  if (mHistory) mHistory->batchInsert(records);
  scheduleReceiveTasks(records);
}

void ShareChannel::scheduleReceiveTasks(std::list<ShareRecordPtr>& records) {
  LogMgr::debug(kTag, "fireOnReceived");
  fireOnReceived(records);
  LogMgr::debug(kTag, "will add task in download manager");
  for (const ShareRecordPtr& record : records) {
    if (!record) {
      LogMgr::error(kTag, "onContentNotificationMessage error, item is null");
      continue;
    }
    if (record->mRecordType == kRecordTypeItem) {
      sdk::content::ContentItemPtr item = record->getItem();
      if (!item) {
        finishReceiveRecord(record, true, ERROR_CODE_SUCCESS);
        continue;
      }
      if (const std::string fault = ItemShareRecord::offerFault(record); !fault.empty()) {
        // Nothing is asked for: the sender is told, and the record ends failed.
        LogMgr::warn(kTag, "offer %s from %s refused: %s", record->mShareId.c_str(),
                     record->mDeviceId.c_str(), fault.c_str());
        finishReceiveRecord(record, false, ERROR_CODE_BAD_FILE,
                            itemError(record, ERROR_CODE_BAD_FILE));
        continue;
      }
      if (item->hasThumbnail()) {
        auto thumbnail = std::make_shared<DownloadTask>(true, record);
        LogMgr::debug(kTag, "add thumbnail task in download manager, task id=%s",
                      thumbnail->mId.c_str());
        mDownloadManager->addTask(thumbnail, sdk::tasks::kPriorityLow);
      }
    } else if (!record->getCollection()) {
      // The offer's album or folder could not be read (or broke a bound): nothing to
      // download; the sender is told.
      LogMgr::error(kTag, "offered collection %s holds no collection", record->mShareId.c_str());
      finishReceiveRecord(record, false, ERROR_CODE_BAD_FILE,
                          itemError(record, ERROR_CODE_BAD_FILE));
      continue;
    }
    auto task = std::make_shared<DownloadTask>(false, record);
    LogMgr::debug(kTag, "add raw task in download manager, task id=%s", task->mId.c_str());
    mDownloadManager->addTask(task, sdk::tasks::kPriorityLow);
  }
  mDownloadManager->schedule();
}

bool ShareChannel::isReceiving(const std::string& shareId) {
  std::lock_guard lock(mReceiveLock);
  return mMapShareIdToReceiveRecords.count(shareId) != 0;
}

void ShareChannel::forgetReceiveRecord(const std::string& shareId) {
  std::lock_guard lock(mReceiveLock);
  mMapShareIdToReceiveRecords.erase(shareId);
}

bool ShareChannel::onPrepare(const TaskPtr& base) {
  DownloadTaskPtr task = asDownloadTask(base);
  if (!task || !task->mRecord) return false;
  const ShareRecordPtr& record = task->mRecord;
  const std::string url = UserManager::getDownloadUrl(record->mDeviceId);
  const bool receiving = isReceiving(record->mShareId);
  // A folder tree without files is made here alone: its sender, which counts it done
  // once offered, may be gone by now.
  const bool needsSender =
      record->mRecordType != kRecordTypeCollection || record->getItemCount() > 0;
  if ((needsSender && sdk::common::isBlank(url)) || (!task->mIsThumbnail && !receiving)) {
    LogMgr::debug(kTag, "Prepare task %s - failed.", task->mId.c_str());
    finishReceiveTask(task, false, ERROR_CODE_NETWORK_ERROR,
                      itemError(record, ERROR_CODE_NETWORK_ERROR));
    return false;
  }
  if (isFinal(record->getStatus()) && !task->mIsThumbnail) return false;
  task->prepare(url);
  if (needsDownload(task)) {
    if (!task->mIsThumbnail && !markTransferring(record)) return false;
    return true;
  }
  LogMgr::debug(kTag, "Prepare task %s - needn't download.", task->mId.c_str());
  // The sender completes its record on this acknowledgement: nothing is served.
  MessagePtr exist;
  if (record->mRecordType == kRecordTypeItem) {
    if (sdk::content::ContentItemPtr item = record->getItem()) {
      exist = std::make_shared<ContentItemExistMessage>(item->getContentType(), item->getId(),
                                                        record->mShareId);
      exist->mTo = record->mDeviceId;
    }
  }
  finishReceiveTask(task, true, ERROR_CODE_SUCCESS, exist);
  return false;
}

bool ShareChannel::needsDownload(const DownloadTaskPtr& task) {
  const ShareRecordPtr& record = task->mRecord;
  if (record->mRecordType == kRecordTypeCollection) return true;
  sdk::content::ContentItemPtr item = record->getItem();
  if (!item) return false;
  if (task->mIsThumbnail) return item->hasThumbnail();
  const std::wstring name = item->getName();
  const std::wstring path =
      FileUtils::combinePath(RemoteFileStore::getRemoteItemDir(item->getContentType(), &name),
                             DownloadTask::createItemFileInfo(item));
  if (!BW_ASSERT(mHistory, "the share channel has its history")) return true;
  const bool need = !itemReceivedBefore(*mHistory, record->mDeviceId, item, path);
  item->setExist(!need);
  return need;
}

bool ShareChannel::itemReceivedBefore(IShareHistory& history, const std::string& deviceId,
                                      const sdk::content::ContentItemPtr& item,
                                      const std::wstring& path) {
  if (!item) return false;
  if (!history.existsItem(SHARE_TYPE_RECEIVE, deviceId, item->getContentType(), item->getId())) {
    return false;
  }
  if (!FileUtils::exists(path)) return true;
  // The file there is the one offered when this very item (sender and id) was received
  // before and size and (where kept) modification time still agree. Another file of that
  // name, however alike, stays: the download lands beside it.
  if (FileUtils::getFileSize(path) != item->getFileSize()) return false;
  return !sdk::tasks::ReceivedFile::keepsModificationTime(item->getContentType()) ||
         FileUtils::getLastModifiedTime(path) == item->getLastModified();
}

bool ShareChannel::finishReceiveTask(const DownloadTaskPtr& task, bool success, ErrorCode code,
                                     const MessagePtr& answer) {
  const ShareRecordPtr& record = task->mRecord;
  if (!record) return false;
  if (task->mIsThumbnail) {
    sdk::content::ContentItemPtr item = record->getItem();
    if (success && item) item->setThumbnailPath(task->getFile());
    fireOnReceiveResult(record, success, code, true);
    return false;
  }
  if (!claimFinalInOrder(record, success)) return false;
  forgetReceiveRecord(record->mShareId);
  noteReceiveEnded(record, success, answer);
  const std::wstring file = task->getFile();
  if (record->mRecordType == kRecordTypeItem) {
    sdk::content::ContentItemPtr item = record->getItem();
    if (success && item) {
      // A peer that gives no modification time (library photos and videos carry none)
      // leaves the file its arrival time.
      if (!item->isExist() &&
          sdk::tasks::ReceivedFile::keepsModificationTime(item->getContentType()) &&
          item->getLastModified() > 0) {
        FileUtils::setFileModified(file, item->getLastModified());
      }
      item->setFilePath(file);
    }
  } else if (success) {
    if (ShareCollectionPtr collection = record->getCollection()) collection->mPath = file;
    // Whole now: a later offer of it is a new folder, not the continuation of this one.
    if (!file.empty()) sdk::tasks::PartialFile::forget(file);
  }
  if (answer) sendMessage(answer);
  fireOnReceiveResult(record, success, code, false);
  return true;
}

bool ShareChannel::finishReceiveRecord(const ShareRecordPtr& record, bool success, ErrorCode code,
                                       const MessagePtr& answer, bool* told) {
  if (!claimFinalInOrder(record, success)) return false;
  forgetReceiveRecord(record->mShareId);
  noteReceiveEnded(record, success, answer);
  const bool sent = answer && sendMessage(answer);
  if (told) *told = sent;
  fireOnReceiveResult(record, success, code, false);
  return true;
}

namespace {
// Enough to answer the cancels that cross the end of a record on the way (a sender cancels
// what it still counts open, which this side ended moments before).
constexpr std::size_t kEndedReceivesKept = 64;
}  // namespace

void ShareChannel::noteReceiveEnded(const ShareRecordPtr& record, bool success,
                                    const MessagePtr& answer) {
  const MessagePtr arrived = success ? arrivedAnswer(record) : nullptr;
  bool late = false;
  {
    std::lock_guard lock(mReceiveLock);
    late = mLateCancels.erase(record->mShareId) != 0;
    mEndedReceives.push_back(EndedReceive{record->mShareId, record->mDeviceId, arrived});
    if (mEndedReceives.size() > kEndedReceivesKept) mEndedReceives.pop_front();
  }
  // A completion that answers the sender itself (the acknowledgement of an album or folder,
  // or of a file that was here already) tells it the same.
  if (late && arrived && !answer) {
    LogMgr::info(kTag, "%s arrived before its sender's cancel; the sender is told",
                 record->mShareId.c_str());
    sendMessage(arrived);
  }
}

MessagePtr ShareChannel::arrivedAnswer(const ShareRecordPtr& record) {
  if (!getMessageChannel()) return nullptr;
  std::shared_ptr<ContentItemExistMessage> message;
  if (record->mRecordType == kRecordTypeItem) {
    sdk::content::ContentItemPtr item = record->getItem();
    if (!item) return nullptr;
    message = std::make_shared<ContentItemExistMessage>(item->getContentType(), item->getId(),
                                                        record->mShareId);
  } else {
    message = std::make_shared<ContentItemExistMessage>(record->mShareId);
  }
  message->mTo = record->mDeviceId;
  return message;
}

void ShareChannel::answerTooLate(const ShareRecordPtr& record) {
  MessagePtr now;
  Status status = STATUS_FAILED;
  {
    // Checked and noted under the lock noteReceiveEnded takes after the record turns final:
    // the answer goes out exactly once, here or there.
    std::lock_guard lock(mReceiveLock);
    status = record->getStatus();
    if (!isFinal(status)) {
      mLateCancels.insert(record->mShareId);
    } else if (status == STATUS_COMPLETED) {
      now = arrivedAnswer(record);
    }
  }
  // A record that failed here has told its sender so already.
  if (status == STATUS_FAILED) return;
  LogMgr::info(kTag, "the sender's cancel of %s came too late: the file is put in place",
               record->mShareId.c_str());
  if (now) sendMessage(now);
}

void ShareChannel::answerEnded(const std::string& shareId, const std::string& deviceId) {
  MessagePtr arrived;
  {
    std::lock_guard lock(mReceiveLock);
    for (const EndedReceive& ended : mEndedReceives) {
      if (ended.shareId == shareId && ended.deviceId == deviceId) arrived = ended.arrived;
    }
  }
  if (!arrived) return;
  LogMgr::info(kTag, "the sender's cancel of %s came after it arrived; the sender is told",
               shareId.c_str());
  sendMessage(arrived);
}

DownloadTaskPtr ShareChannel::fileTaskOf(const std::string& shareId) {
  return mDownloadManager->queue().findRawTask(shareId);
}

void ShareChannel::tellCancelled(const std::string& deviceId) {
  std::set<std::string> shareIds;
  {
    std::lock_guard lock(mReceiveLock);
    auto it = mUntoldCancels.find(deviceId);
    if (it == mUntoldCancels.end()) return;
    shareIds.swap(it->second);
    mUntoldCancels.erase(it);
  }
  MessageChannelPtr channel = getMessageChannel();
  if (!channel) return;
  // Sending may connect first: not on the thread that reports users.
  const bool queued = sdk::common::JobHelper::execZ([channel, deviceId, shareIds] {
    for (const std::string& shareId : shareIds) {
      auto message = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, shareId);
      message->mTo = deviceId;
      if (!channel->sendMessage(message)) {
        LogMgr::warn(kTag, "cancel of %s not sent to %s", shareId.c_str(), deviceId.c_str());
      }
    }
  });
  if (!queued) LogMgr::warn(kTag, "cancels owed to %s not sent", deviceId.c_str());
}

MessagePtr ShareChannel::itemError(const ShareRecordPtr& record, ErrorCode code) {
  if (!getMessageChannel()) return nullptr;
  auto message = std::make_shared<ContentItemErrorMessage>(record->mShareType, record->mShareId, code);
  message->mTo = record->mDeviceId;
  return message;
}

void ShareChannel::onProgress(const TaskPtr& base, int64_t total, int64_t completed) {
  DownloadTaskPtr task = asDownloadTask(base);
  if (!task || task->mIsThumbnail || !task->mRecord) return;
  fireOnReceiveProgress(task->mRecord, total, completed);
}

void ShareChannel::onItemCompleted(const TaskPtr& base, const std::string& itemId,
                                   const std::wstring& localPath) {
  DownloadTaskPtr task = asDownloadTask(base);
  if (!task || task->mIsThumbnail || !task->mRecord) return;
  fireOnItemReceived(task->mRecord, itemId, localPath);
}

bool ShareChannel::onError(const TaskPtr& base, int code) {
  DownloadTaskPtr task = asDownloadTask(base);
  if (!task || !task->mRecord) return false;
  if (task->mIsThumbnail) return false;
  const ShareRecordPtr& record = task->mRecord;
  const int retry = task->mRetryCount.load();
  // A file that changed on its sender (bad file) is no better on a second try. Nor is a file
  // this side could not write (no room, a file or folder it cannot make): the sender, which
  // may have served every byte, is told at once why, rather than counting the record
  // completed while this side tries again.
  const bool finalCode = code == ERROR_CODE_FILE_NOT_FOUND || code == ERROR_CODE_NOT_ENOUGH_SPACE ||
                         code == ERROR_CODE_CANCELED || code == ERROR_CODE_BAD_FILE ||
                         code == ERROR_CODE_TARGET_NOT_SUPPORT_FILE_TYPE ||
                         code == ERROR_CODE_CANNOT_CREATE_FILE;
  if (record->mRecordType == kRecordTypeItem && retry <= 3 && !finalCode &&
      !isFinal(record->getStatus()) && !task->isCancelled()) {
    task->mSleepMs = retry * mOptions.receiveRetryStepMs;
    return true;
  }
  const auto error = static_cast<ErrorCode>(code);
  finishReceiveTask(task, false, error, itemError(record, error));
  return false;
}

void ShareChannel::onCompleted(const TaskPtr& base) {
  LogMgr::debug(kTag, "ShareChannel::onCompleted");
  DownloadTaskPtr task = asDownloadTask(base);
  if (!task || !task->mRecord) return;
  const ShareRecordPtr record = task->mRecord;
  // The sender completes the record on this report alone (bytes it served may not have been
  // kept): an album or folder, an item fetched, or one put in place from the whole file an
  // earlier receive left without a byte served.
  const MessagePtr exist = task->mIsThumbnail ? nullptr : arrivedAnswer(record);
  finishReceiveTask(task, true, ERROR_CODE_SUCCESS, exist);
}

void ShareChannel::cancelReceiveTask(const std::string& shareId) {
  const DownloadTaskPtr task = fileTaskOf(shareId);
  if (!task) {
    LogMgr::error(kTag, "DownloadManager can't find task with record id: %s", shareId.c_str());
    return;
  }
  // One decision per record: a file already being put in place is the record's result, and
  // the record completes as it would have.
  if (!task->cancel()) {
    LogMgr::info(kTag, "cancel of %s came too late: its file is being put in place",
                 shareId.c_str());
    return;
  }
  // Its thumbnail is of no use now.
  while (TaskPtr other = mDownloadManager->findTask(shareId)) {
    DownloadTaskPtr thumbnail = asDownloadTask(other);
    if (!thumbnail || !thumbnail->mIsThumbnail) break;
    mDownloadManager->removeTask(thumbnail);
  }
  const ShareRecordPtr record = task->mRecord;
  if (record && getMessageChannel()) {
    try {
      auto message = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, shareId);
      message->mTo = record->mDeviceId;
      sendMessage(message);
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "ShareChannel::cancelReceiveTask exception:%s", e.what());
    }
  }
  // Ends the record whether its task waits or runs; the task's own error after the
  // removal then finds it finished.
  if (record) finishReceiveRecord(record, false, ERROR_CODE_CANCELED);
  mDownloadManager->removeTask(task);
}

bool ShareChannel::cancelWaitingReceiveTaskByRecord(const std::string& uniqueId) {
  const std::string shareId = shareIdOfUniqueId(uniqueId);
  if (shareId.empty()) return false;
  DownloadTaskPtr task = mDownloadManager->queue().takeWaitingRawTask(shareId);
  if (!task) return false;
  task->cancel();
  const ShareRecordPtr record = task->mRecord;
  if (!record) return true;
  if (getMessageChannel()) {
    auto message = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, shareId);
    message->mTo = record->mDeviceId;
    sendMessage(message);
  }
  finishReceiveRecord(record, false, ERROR_CODE_CANCELED);
  return true;
}

void ShareChannel::cancelReceiveTaskByRecord(const std::string& uniqueId) {
  BW_ASSERT(!uniqueId.empty(), "a cancelled receive names its record");
  const std::string shareId = shareIdOfUniqueId(uniqueId);
  if (!shareId.empty()) cancelReceiveTask(shareId);
}

void ShareChannel::fireOnReceived(std::list<ShareRecordPtr>& records) {
  deliver(receiveListeners(), "fireOnReceived",
          [&](IShareReceiveListener* listener) { listener->onReceived(records); });
}

void ShareChannel::fireOnReceiveProgress(const ShareRecordPtr& record, int64_t total,
                                         int64_t completed) {
  std::lock_guard order(mEventOrderLock);
  if (isFinal(record->getStatus())) return;
  deliver(receiveListeners(), "fireOnReceiveProgress", [&](IShareReceiveListener* listener) {
    listener->onReceiveProgress(record, total, completed);
  });
}

void ShareChannel::fireOnItemReceived(const ShareRecordPtr& record, const std::string& itemId,
                                      const std::wstring& path) {
  std::lock_guard order(mEventOrderLock);
  if (isFinal(record->getStatus())) return;
  deliver(receiveListeners(), "onItemCompleted", [&](IShareReceiveListener* listener) {
    BW_ASSERT(!sdk::common::isBlank(itemId), "a received member has an item id");
    listener->onItemReceived(record, itemId, path);
  });
}

void ShareChannel::fireOnReceiveResult(const ShareRecordPtr& record, bool success, ErrorCode code,
                                       bool thumbnail) {
  deliver(receiveListeners(), "fireOnReceiveResult", [&](IShareReceiveListener* listener) {
    listener->onReceiveResult(record, success, code, thumbnail);
  });
  if (success && !thumbnail && mHistory) {
    mHistory->addTransferStatistics(SHARE_TYPE_RECEIVE, record->getContentType(),
                                    record->getItemCount(), record->getTotalSize());
  }
}

}  // namespace sdk::channel
