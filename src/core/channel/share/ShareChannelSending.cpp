// The share channel's sending side: offering items, albums and folders to a peer,
// following each offer to its one final result and cancelling it.
#include "core/channel/share/ShareChannel.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/ShareChannelInternal.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/JobHelper.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

using share_channel_internal::claimFinal;
using share_channel_internal::deliver;
using share_channel_internal::isFinal;
using share_channel_internal::kTag;
using share_channel_internal::markTransferring;

namespace {
// Splits at dots and keeps empty fields, so the result holds at least one entry: "a..b" gives "a",
// "" and "b", and an empty text gives one empty field. The id readers below can therefore go by
// the number of fields alone.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}
}  // namespace

// ---------------------------------------------------------------------------------
// Sending

std::string ShareChannel::makeItemKey(sdk::content::ContentType type, const std::string& itemId) {
  return SendCache::makeItemKey(type, itemId);
}

// The share id is the second of at least three fields: "x.42.dev" gives "42". With fewer fields
// the result is empty, which the cancel methods take as "no such record".
std::string ShareChannel::shareIdOfUniqueId(const std::string& uniqueId) {
  const std::vector<std::string> fields = splitFields(uniqueId);
  return fields.size() >= 3 ? fields[1] : std::string();
}

// The device id starts at the third field and may itself hold a dot, which the split took out and
// which is put back here: "x.42.dev.1" gives "dev.1", while "x.42.dev" gives "dev".
std::string ShareChannel::deviceIdOfUniqueId(const std::string& uniqueId) {
  const std::vector<std::string> fields = splitFields(uniqueId);
  if (fields.size() < 3) return {};
  if (fields.size() == 3) return fields[2];
  return fields[2] + "." + fields[3];
}

// Makes the records on the calling thread and leaves history, events and sending to a queued job.
// The caller gets the very records the job works on, so it can follow their status. An empty list
// means that nothing was offered.
std::list<ShareRecordPtr> ShareChannel::sendItemsAsync(
    const std::list<sdk::content::ContentItemPtr>& items, const std::string& receiver) {
  std::list<ShareRecordPtr> records = prepareSendRecords(items, receiver);
  if (records.empty()) {
    LogMgr::error(kTag, "sendItemsAsync prepareSendRecords is null, receiver =%s",
                  receiver.c_str());
    return records;
  }
  if (!sdk::common::JobHelper::execZ(
          [this, records, receiver] { doSendItems(records, receiver); })) {
    LogMgr::error(kTag, "sendItemsAsync could not queue the offer, receiver =%s", receiver.c_str());
    // The job never ran, so no listener heard of these records and none entered the send cache;
    // they are dropped rather than handed out.
    return {};
  }
  return records;
}

std::list<ShareRecordPtr> ShareChannel::prepareSendRecords(
    const std::list<sdk::content::ContentItemPtr>& items, const std::string& receiver) {
  std::list<ShareRecordPtr> records;
  for (const sdk::content::ContentItemPtr& item : items) {
    if (!item) {
      LogMgr::error(kTag, "prepareSendRecords error, item is null");
      continue;
    }
    records.push_back(ShareRecordFactory::createItemRecord(SHARE_TYPE_SEND, item));
  }
  return prepareShareRecords(records, receiver);
}

// A named receiver is written into the given records themselves. A blank one means everybody
// online: the given records then serve as patterns, and every user gets a record of their own for
// each, so 2 records and 3 users make 6. An unknown receiver, or nobody online, gives an empty
// list.
std::list<ShareRecordPtr> ShareChannel::prepareShareRecords(
    const std::list<ShareRecordPtr>& records, const std::string& receiver) {
  std::list<ShareRecordPtr> out;
  if (sdk::common::isBlank(receiver)) {
    std::list<UserInfo> users;
    UserManager::getOnlineUserCopies(users);
    for (const UserInfo& user : users) {
      for (const ShareRecordPtr& record : records) {
        if (!record) {
          LogMgr::error(kTag, "prepareShareRecords error, share record item is null");
          continue;
        }
        out.push_back(ShareRecordFactory::createItemRecordForDevice(record, user.id, user.name));
      }
    }
    return out;
  }
  std::optional<UserInfo> user = UserManager::findUserById(receiver);
  if (!user) return out;
  for (const ShareRecordPtr& record : records) {
    if (!record) continue;
    record->setDevice(user->id, user->name);
    out.push_back(record);
  }
  return out;
}

// Runs as the job of sendItemsAsync. The receiver is not needed any more, as prepareShareRecords
// has put a device into every record.
void ShareChannel::doSendItems(std::list<ShareRecordPtr> records, const std::string& receiver) {
  (void)receiver;
  if (mHistory) mHistory->batchInsert(records);
  // Has to come before any message goes out: it puts the records into mSendCache, where a cancel
  // looks them up, and listeners must hear of a record before its result.
  fireOnSent(records);
  // One offer per receiving device (several when the receiver was left open).
  std::map<std::string, std::shared_ptr<ContentItemsMessage>> messages;
  // The records that still wait for their bytes to be fetched, by device. These alone fail when
  // the offer to that device cannot be sent.
  std::map<std::string, std::list<ShareRecordPtr>> pending;
  for (const ShareRecordPtr& record : records) {
    auto itemRecord = std::dynamic_pointer_cast<ItemShareRecord>(record);
    if (!itemRecord) {
      LogMgr::error(kTag, "doSendItems items has null item");
      continue;
    }
    auto& message = messages[record->mDeviceId];
    if (!message) message = std::make_shared<ContentItemsMessage>();
    message->addItemRecord(itemRecord);
    // With no bytes to serve, the record is finished at once. It still goes out in the offer, but
    // stays out of pending, so a failed send does not touch its result.
    if (record->getTotalSize() == 0) {
      finishSendRecord(record, true, ERROR_CODE_SUCCESS);
    } else {
      pending[record->mDeviceId].push_back(record);
    }
  }
  for (auto& [deviceId, message] : messages) {
    message->mTo = deviceId;
    int attempts = 0;
    bool sent = false;
    // Gives up after sendAttempts tries or as soon as the message channel is gone. Without a
    // channel from the start no try is made, and the pending records fail below just the same.
    while (!sent && attempts < mOptions.sendAttempts && getMessageChannel()) {
      ++attempts;
      sent = sendMessage(message);
      if (!sent) pause(mOptions.sendRetryPauseMs);
    }
    if (attempts > 1) {
      LogMgr::warn(kTag, "doSendItems sendMessage retry =%d", sent ? attempts : attempts + 1);
    }
    if (sent) continue;
    LogMgr::error(kTag, "offer to %s could not be sent", deviceId.c_str());
    // For a device whose records were all empty, pending has no entry; the lookup then makes an
    // empty list and nothing is failed.
    for (const ShareRecordPtr& record : pending[deviceId]) {
      finishSendRecord(record, false, ERROR_CODE_NETWORK_ERROR);
    }
  }
}

// Like sendItemsAsync, but for one album or folder. Null means that nothing was offered: the
// container could not be read, no receiver was found, or the job could not be queued.
ShareRecordPtr ShareChannel::sendCollectionAsync(
    const sdk::container::ContentContainerPtr& container, const std::string& receiver) {
  ShareRecordPtr record = prepareCollectionRecord(container, receiver);
  if (!BW_ASSERT(record, "a collection with content makes a record")) {
    return nullptr;
  }
  if (!sdk::common::JobHelper::execZ([this, record, receiver] { doSendCollection(record, receiver); })) {
    LogMgr::error(kTag, "sendCollectionAsync could not queue the offer");
    return nullptr;
  }
  return record;
}

ShareRecordPtr ShareChannel::prepareCollectionRecord(
    const sdk::container::ContentContainerPtr& container, const std::string& receiver) {
  ShareCollectionPtr collection = ShareCollectionFactory::create(container);
  if (!collection) return nullptr;
  if (!collection->buildTree(container)) {
    LogMgr::error(kTag, "the collection could not be read; nothing offered");
    return nullptr;
  }
  ShareRecordPtr record = ShareRecordFactory::createCollectionRecord(SHARE_TYPE_SEND, collection);
  // With a blank receiver this may give several records, one per online user; the first alone is
  // kept, so a collection goes to a single device.
  std::list<ShareRecordPtr> records = prepareShareRecords({record}, receiver);
  return records.empty() ? nullptr : records.front();
}

void ShareChannel::doSendCollection(const ShareRecordPtr& record, const std::string& receiver) {
  std::list<ShareRecordPtr> records{record};
  if (mHistory) mHistory->batchInsert(records);
  fireOnSent(records);
  // The limit itself is already too many: the largest collection offered has kMaxCollectionItems -
  // 1 items. The check follows fireOnSent so that listeners know the record whose failure they are
  // told, and precedes the message so that the receiver hears nothing of it.
  if (record->getItemCount() >= kMaxCollectionItems) {
    finishSendRecord(record, false, ERROR_CODE_TOO_MANY_FILES);
    return;
  }
  auto message = std::make_shared<ContentMessage>();
  message->mRecords.push_back(record);
  message->mTo = sdk::common::isBlank(receiver) ? record->mDeviceId : receiver;
  // Tried once, unlike the offers of doSendItems: a failed send ends the record.
  if (!sendMessage(message)) {
    LogMgr::error(kTag, "offer of %s could not be sent", record->mShareId.c_str());
    finishSendRecord(record, false, ERROR_CODE_NETWORK_ERROR);
    return;
  }
  // Without a file to serve (a tree of empty folders) nothing is asked for: it is done.
  if (record->getItemCount() == 0) finishSendRecord(record, true, ERROR_CODE_SUCCESS);
}

// Takes the lock that the started and progress events hold from their status check to the end of
// their delivery. An event under way is thus finished before the record turns final, and later
// ones find it final and stay silent, so nothing follows the result. False means that the record
// had its result already, and the caller must report nothing.
bool ShareChannel::claimFinalInOrder(const ShareRecordPtr& record, bool success) {
  std::lock_guard order(mEventOrderLock);
  return claimFinal(record, success);
}

bool ShareChannel::finishSendRecord(const ShareRecordPtr& record, bool success, ErrorCode code) {
  // Taken out first, so that a cancel coming from now on finds no record and does not ask the
  // receiver about one that is ending.
  mSendCache.take(record->mShareId);
  return fireOnSendResult(record, success, code);
}

void ShareChannel::fireOnSent(std::list<ShareRecordPtr>& records) {
  LogMgr::debug(kTag, "fireOnSent list<ShareRecordPtr> count:%d", static_cast<int>(records.size()));
  for (const ShareRecordPtr& record : records) {
    if (!record) continue;
    // Cached before the listeners are called: one that cancels right from onSent finds its record.
    const std::string key = mSendCache.add(record);
    if (!key.empty()) {
      LogMgr::debug(kTag, "fireOnSent Add key: %s , shareid: %s ", key.c_str(),
                    record->mShareId.c_str());
    }
  }
  deliver(sendListeners(), "fireOnSent",
          [&](IShareSendListener* listener) { listener->onSent(records); });
}

void ShareChannel::fireOnSendStarted(const ShareRecordPtr& record, int64_t total) {
  std::lock_guard order(mEventOrderLock);
  // Status change and delivery share one hold of the lock, so a result cannot slip in between. A
  // record that may not start any more gives no event.
  if (!markTransferring(record)) return;
  deliver(sendListeners(), "fireOnSendStarted",
          [&](IShareSendListener* listener) { listener->onSendStarted(record, total); });
}

void ShareChannel::fireOnSendProgress(const ShareRecordPtr& record, int64_t total,
                                      int64_t completed) {
  std::lock_guard order(mEventOrderLock);
  if (isFinal(record->getStatus())) return;
  deliver(sendListeners(), "fireOnSendProgress", [&](IShareSendListener* listener) {
    listener->onSendProgress(record, total, completed);
  });
}

// Every end of a sent record passes through here, and the claim lets one of them win: when an
// answer and a timeout meet, the later one gets false and tells nobody. The claim must come before
// the wake-up, because runSettles drops an entry on seeing its record final.
bool ShareChannel::fireOnSendResult(const ShareRecordPtr& record, bool success, ErrorCode code) {
  if (!claimFinalInOrder(record, success)) return false;
  {
    // (Taken so that a waiter that has just found the record open is waiting by now.)
    std::lock_guard lock(mLifetime->endedMutex);
  }
  mLifetime->ended.notify_all();
  LogMgr::debug(kTag, "ShareChannel::fireOnSendResult:%d", success ? 1 : 0);
  deliver(sendListeners(), "fireOnSendResult", [&](IShareSendListener* listener) {
    listener->onSendResult(record, success, code);
  });
  // Reached by the winner of the claim alone, so a transfer is counted once in the statistics, and
  // a failed one not at all.
  if (mHistory) {
    mHistory->updateStatus(SHARE_TYPE_SEND, record, success, code);
    if (success) {
      mHistory->addTransferStatistics(SHARE_TYPE_SEND, record->getContentType(),
                                      record->getItemCount(), record->getTotalSize());
    }
  }
  return true;
}
void ShareChannel::cancelSendTask(const std::string& shareId, const std::string& receiver) {
  cancelSendTask(shareId, receiver, mOptions.cancelAnswerMs);
}

// The waits for answers run side by side, not one after the other: settleUnlessEnded returns
// without waiting, so 100 records with 500 ms each do not add up to 50 seconds.
void ShareChannel::cancelSendTasks(int answerMs) {
  for (const ShareRecordPtr& record : mSendCache.records()) {
    cancelSendTask(record->mShareId, record->mDeviceId, answerMs);
  }
}

void ShareChannel::cancelSendTask(const std::string& shareId, const std::string& receiver,
                                  int answerMs) {
  ShareRecordPtr record = mSendCache.find(shareId);
  if (!record) {
    LogMgr::info(kTag, "cancel of %s: it has ended already", shareId.c_str());
    return;
  }
  // The receiver alone knows whether the file was put in place before the cancel reached
  // it: the record waits for its word (asked once).
  if (!mSendCache.askCancel(shareId)) return;
  // Stays false without a channel, after a failed send and after an exception; all three lead to
  // the ending below, which needs no answer.
  bool told = false;
  if (getMessageChannel()) {
    try {
      auto message = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_SEND, shareId);
      message->mTo = receiver;
      told = sendMessage(message);
      if (!told) LogMgr::warn(kTag, "cancel of %s not sent", shareId.c_str());
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "ShareChannel::cancelSendTask exception:%s", e.what());
    }
  }
  if (told) {
    awaitCancelAnswer(record, answerMs);
    return;
  }
  // A receiver that cannot hear the cancel answers nothing: the record ends here, completed
  // when every byte of it went out (nothing failed), cancelled otherwise.
  const bool served = mSendCache.servedWhole(shareId);
  // Nothing is taken when another path has just ended the record; that path then reports the
  // result.
  if (ShareRecordPtr taken = mSendCache.take(shareId)) {
    fireOnSendResult(taken, served, served ? ERROR_CODE_SUCCESS : ERROR_CODE_CANCELED);
  }
}

void ShareChannel::awaitCancelAnswer(const ShareRecordPtr& record, int answerMs) {
  // Called when the wait is over, perhaps much later and on another thread. It uses this, which is
  // why runSettles calls it under life->mutex and after checking alive.
  const auto settle = [this, record] {
    if (isFinal(record->getStatus())) return;
    const bool served = mSendCache.servedWhole(record->mShareId);
    ShareRecordPtr taken = mSendCache.take(record->mShareId);
    if (!taken) return;
    // Served whole, the file most likely arrived (a receiver that had cancelled would have
    // said so); otherwise the cancel stands.
    LogMgr::warn(kTag, "no answer to the cancel of %s; it ends %s", record->mShareId.c_str(),
                 served ? "completed (served whole)" : "cancelled");
    fireOnSendResult(taken, served, served ? ERROR_CODE_SUCCESS : ERROR_CODE_CANCELED);
  };
  settleUnlessEnded(record, answerMs, settle);
}

void ShareChannel::settleUnlessEnded(const ShareRecordPtr& record, int waitMs,
                                     std::function<void()> settle) {
  // The job keeps its own reference to this state, not to the channel, and so can still look at
  // the locks and flags once the channel is gone.
  const std::shared_ptr<Lifetime> life = mLifetime;
  {
    std::lock_guard lock(life->endedMutex);
    const auto now = std::chrono::steady_clock::now();
    // Sorted by due time, so the first entry is the next to settle. The last field bounds the
    // extensions by heardFrom: with waitMs 3000 the entry is due in 3 seconds and can be moved no
    // further than kSettleLongestWaits times that, counted from now.
    life->settles.emplace(
        now + std::chrono::milliseconds(waitMs),
        Lifetime::Settle{record, settle, waitMs,
                         now + std::chrono::milliseconds(waitMs) * kSettleLongestWaits});
    if (life->settling) {
      // The job that waits already looks at the earliest time again.
      life->ended.notify_all();
      return;
    }
    // Set under the lock and before the job is queued, so that a second caller adds its entry
    // instead of starting another job.
    life->settling = true;
  }
  // One job waits for every record waiting to settle: a stop of hundreds of records holds
  // one thread, not one each.
  if (sdk::common::JobHelper::execZ([life] { runSettles(life); })) return;
  {
    std::lock_guard lock(life->endedMutex);
    // No job will run, so the flag is reset for the next caller to try again. The lock is released
    // before settle below, since fireOnSendResult takes the same mutex.
    life->settling = false;
    life->settles.clear();
  }
  settle();
}

// Gives a device that shows signs of life more time to answer a cancel: its entries become due
// waitMs from now, but not after their latest time. An entry with waitMs 2000 that was due at 2000
// moves to 3500 when the device is heard at 1500, if its latest time allows.
void ShareChannel::heardFrom(const std::string& deviceId) {
  const std::shared_ptr<Lifetime> life = mLifetime;
  std::lock_guard lock(life->endedMutex);
  if (life->settles.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<Lifetime::Settle> later;
  auto until = [&now](const Lifetime::Settle& settle) {
    return std::min(now + std::chrono::milliseconds(settle.waitMs), settle.latest);
  };
  for (auto it = life->settles.begin(); it != life->settles.end();) {
    // The comparison lets an entry move later but never earlier, and leaves alone one that has
    // reached its latest time.
    if (it->second.record->mDeviceId == deviceId && it->first < until(it->second)) {
      later.push_back(std::move(it->second));
      it = life->settles.erase(it);
    } else {
      ++it;
    }
  }
  // Put back after the walk, as the due time is the key and a new entry would lie ahead of the
  // iterator. The waiting job needs no wake-up: it wakes at the old time, finds nothing due and
  // waits for the new one.
  for (Lifetime::Settle& settle : later) {
    const auto when = until(settle);
    life->settles.emplace(when, std::move(settle));
  }
}

// The one job behind settleUnlessEnded. It sleeps until the earliest due time or a notification,
// then scans all entries again, and ends when none are left or the channel is gone.
void ShareChannel::runSettles(const std::shared_ptr<Lifetime>& life) {
  std::unique_lock lock(life->endedMutex);
  while (!life->gone.load() && !life->settles.empty()) {
    // Those ended meanwhile are done with; those whose time has come are settled.
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::function<void()>> due;
    for (auto it = life->settles.begin(); it != life->settles.end();) {
      if (isFinal(it->second.record->getStatus())) {
        it = life->settles.erase(it);
      } else if (it->first <= now) {
        due.push_back(std::move(it->second.settle));
        it = life->settles.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) {
      // A settle ends in fireOnSendResult, which locks endedMutex itself; calling it with the lock
      // held would block this thread on itself.
      lock.unlock();
      {
        // Held for the whole batch, so that alive cannot change under this mutex between the check
        // and the last call.
        std::lock_guard alive(life->mutex);
        if (life->alive) {
          for (const auto& settle : due) settle();
        }
      }
      lock.lock();
      // Entries may have come, gone or moved while the lock was open, so the scan starts over
      // before any waiting.
      continue;
    }
    // The scan may have erased the last entry, and the next line needs a first one to read.
    if (life->settles.empty()) break;
    // (A copy: the entry may go while this waits.)
    const auto next = life->settles.begin()->first;
    // Waking early does no harm, as the loop looks at everything again. A result or a new entry
    // wakes it through ended, which matters when the new one is due sooner.
    life->ended.wait_until(lock, next);
  }
  // Still under the lock that saw the list empty: a caller adds its entry either before that
  // check, and is served, or after this line, and starts a new job.
  life->settling = false;
}

// An id with fewer than three fields, the empty one included, cancels nothing. Otherwise the
// receiver gets the default time to answer.
void ShareChannel::cancelSendTaskByRecord(const std::string& uniqueId) {
  BW_ASSERT(!uniqueId.empty(), "a cancelled send names its record");
  const std::string shareId = shareIdOfUniqueId(uniqueId);
  if (shareId.empty()) return;
  const std::string deviceId = deviceIdOfUniqueId(uniqueId);
  if (deviceId.empty()) return;
  cancelSendTask(shareId, deviceId);
}

}  // namespace sdk::channel
