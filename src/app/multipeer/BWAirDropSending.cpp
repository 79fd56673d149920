// The multipeer service's sending side: the items offered to a nearby peer, the requests it
// makes of them, the bytes streamed to it and how each sent record ends.
#include <algorithm>
#include <list>
#include <string_view>

#include "app/content/BWContentItemUtils.h"
#include "app/library/BWRecord.h"
#include "app/multipeer/ADStreamFrame.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWAirDropService.h"
#include "app/multipeer/BWContentItemSender.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/common/Log.h"

using sdk::channel::ShareRecordPtr;
using namespace airdrop_control;
using airdrop_receiving::isFinal;

namespace {

constexpr const char* kTag = "BWAirDropService";

}  // namespace

BWDataSender::BWDataSender(std::vector<std::uint8_t> data, std::int32_t objId,
                           std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate)
    : mData(std::move(data)), mObjId(objId), mDelegate(std::move(delegate)) {}

std::int32_t BWDataSender::getBytesMax(std::uint8_t* buffer, std::int32_t max) {
  const std::size_t left = mData.size() - mSended;
  const std::size_t count = std::min(left, static_cast<std::size_t>(std::max(max, 0)));
  std::copy_n(mData.begin() + static_cast<std::ptrdiff_t>(mSended), count, buffer);
  mSended += count;
  if (auto owner = mDelegate.lock()) owner->postProgress(*this);
  return static_cast<std::int32_t>(count);
}

void BWDataSender::eof() {
  if (auto owner = mDelegate.lock()) owner->finished(*this);
}

void BWDataSender::error(const std::optional<std::string>&) {
  if (auto owner = mDelegate.lock()) owner->errored(*this);
}

void BWDataSender::canceled() {
  if (auto owner = mDelegate.lock()) owner->cancled(*this);
}

bool BWAirDropService::insertPrepareRecordsToUser(const std::vector<BWRecordPtr>& records,
                                                  const BWUserInfoPtr& user) {
  if (!user || !airDropStreamOf(user)) {
    LogMgr::warn(kTag, "no stream to %s: %zu records not offered",
                 user ? user->deviceId().c_str() : "nobody", records.size());
    return false;
  }
  std::list<ShareRecordPtr> written;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const BWRecordPtr& record : records) {
      if (!record || !record->getRecord()) continue;
      mSenedItems.push_back(AirDropRecord{record, 0, 0, user, {}, false});
      written.push_back(record->getRecord());
    }
  }
  if (mOptions.history) mOptions.history->batchInsert(written);
  return true;
}

bool BWAirDropService::sendMessageToUser(const std::vector<uint8_t>& data,
                                         const BWUserInfoPtr& user) {
  auto stream = airDropStreamOf(user);
  if (!stream) return false;
  stream->sendObject(std::make_shared<BWDataSender>(data, objIdFor(airDropNextCounter(), false)));
  return true;
}

void BWAirDropService::serveRequest(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto typeName = stringMember(message, "contentType");
  const auto contentId = stringMember(message, "contentId");
  const auto thumbnail = boolMember(message, "isThumbnail");
  const auto offset = intMember(message, "offset");
  const auto objId = intMember(message, "objId");
  if (!recordId || !typeName || !contentId || !thumbnail || !offset || !objId || *offset < 0 ||
      *objId < INT32_MIN || *objId > INT32_MAX) {
    LogMgr::warn(kTag, "a malformed request from %s", user->deviceId().c_str());
    return;
  }
  auto stream = airDropStreamOf(user);
  if (!stream) return;
  std::vector<ShareRecordPtr> refused;
  std::vector<ShareRecordPtr> changed;
  std::vector<std::shared_ptr<BWContentItemSender>> senders;
  std::unique_lock<std::mutex> serving(mServing);
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A stopping service starts nothing new: its receiver is told of the stop instead.
    if (mStopping) return;
    for (AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      // Only the receiver a record went to may fetch it, and only what the record holds.
      if (record->mShareId != *recordId || entry.userInfo != user) continue;
      if (!recordHolds(record, *typeName, *contentId)) {
        LogMgr::warn(kTag, "%s asked record %s for %s, which it does not hold",
                     user->deviceId().c_str(), recordId->c_str(), contentId->c_str());
        continue;
      }
      if (record->getStatus() == sdk::channel::STATUS_FAILED) {
        refused.push_back(record);
        continue;
      }
      auto item = BWContentItemUtils::generateItemByTypeByContentId(*typeName, *contentId);
      auto sender = std::make_shared<BWContentItemSender>(item, *thumbnail, *offset);
      // A file no longer the one offered is not sent at all: the record fails as changed, as
      // a download of it over the network is refused.
      if (!sender->expectOffered(record, *typeName, *contentId)) {
        LogMgr::warn(kTag, "%s of record %s changed since it was offered", contentId->c_str(),
                     recordId->c_str());
        if (!isFinal(record)) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          changed.push_back(record);
        }
        continue;
      }
      if (!isFinal(record)) record->setStatus(sdk::channel::STATUS_TRANSFERRING);
      senders.push_back(nullptr);
      sender->setDelegate(std::weak_ptr<BWAirDropSenderOrReceiveDelegate>(shared_from_this()));
      sender->setShareRecord(record);
      sender->setObjId(objIdFor(static_cast<std::int32_t>(*objId), true));
      senders.back() = sender;
      if (!*thumbnail) {
        std::erase_if(mItemSenders, [](const auto& weak) { return weak.expired(); });
        mItemSenders.push_back(sender);
      }
    }
  }
  for (const auto& sender : senders) stream->sendObject(sender);
  serving.unlock();
  for (const auto& record : refused) {
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_DOWNLOAD_ERROR, user);
  }
  // The receiver is told first, with the code the network transport gives a file changed
  // since its offer; this side's record ends failed with it.
  for (const auto& record : changed) {
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_BAD_FILE, user);
    failSent({record}, sdk::channel::ERROR_CODE_BAD_FILE);
  }
}

bool BWAirDropService::progressDue(int64_t done, int64_t total) {
  return done >= total || done % kProgressStep < kADMaxPayload;
}

void BWAirDropService::postProgress(ADStreamObject& object) {
  auto* sender = dynamic_cast<BWContentItemSender*>(&object);
  if (!sender || sender->isThumbnail() || (sender->objId() & 0x7f) != 1) return;
  const ShareRecordPtr record = sender->shareRecord();
  if (!record) return;
  std::vector<std::pair<int64_t, int64_t>> reports;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      if (entry.record->getRecord() != record) continue;
      const bool item = record->mRecordType == sdk::channel::kRecordTypeItem;
      const int64_t total = item ? sender->totalLength() : record->getTotalSize();
      const int64_t done = (item ? 0 : entry.totalSended) + sender->sendedLength();
      if (progressDue(done, total)) reports.emplace_back(total, done);
    }
  }
  if (!mOptions.sendListener) return;
  for (const auto& [total, done] : reports)
    mOptions.sendListener->onSendProgress(record, total, done);
}

bool BWAirDropService::countSentLocked(const ShareRecordPtr& record, int64_t length, int64_t from,
                                       int64_t to) {
  for (AirDropRecord& entry : mSenedItems) {
    if (entry.record->getRecord() != record || isFinal(record) || entry.servedWhole) continue;
    if (record->mRecordType == sdk::channel::kRecordTypeItem) {
      // Served whole only once every byte went out, whichever requests carried them.
      if (!entry.itemServed.add(length, from, to)) return false;
    } else {
      entry.totalSended += length;
      entry.sendedItems += 1;
      if (entry.sendedItems < record->getItemCount()) return false;
    }
    entry.servedWhole = true;
    return true;
  }
  return false;
}

bool BWAirDropService::servedWholeLocked(const ShareRecordPtr& record) const {
  for (const AirDropRecord& entry : mSenedItems) {
    if (entry.record->getRecord() == record) return entry.servedWhole && !isFinal(record);
  }
  return false;
}

void BWAirDropService::awaitArrival(const ShareRecordPtr& record) {
  std::weak_ptr<BWAirDropService> weak = weak_from_this();
  mOptions.after(mOptions.arrivalReport, [weak, record] {
    auto self = weak.lock();
    if (!self) return;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(self->mLock);
      done = self->servedWholeLocked(record);
      if (done) record->setStatus(sdk::channel::STATUS_COMPLETED);
    }
    if (!done) return;
    // No word: every byte went out and nothing failed (a receiver that cannot keep a file
    // says so at once).
    LogMgr::info(kTag, "no report of %s after it was served whole; it ends completed",
                 record->mShareId.c_str());
    self->finishSentRecord(record, true, sdk::channel::ERROR_CODE_SUCCESS);
  });
}

void BWAirDropService::finishSentRecord(const ShareRecordPtr& record, bool success, int32_t code) {
  if (mOptions.history) {
    mOptions.history->updateStatus(sdk::channel::SHARE_TYPE_SEND, record, success,
                                   static_cast<sdk::channel::ErrorCode>(code));
    // Counted in the totals as a send over the network is.
    if (success) {
      mOptions.history->addTransferStatistics(sdk::channel::SHARE_TYPE_SEND,
                                              record->getContentType(), record->getItemCount(),
                                              record->getTotalSize());
    }
  }
  if (mOptions.sendListener) {
    mOptions.sendListener->onSendResult(record, success,
                                        static_cast<sdk::channel::ErrorCode>(code));
  }
}

void BWAirDropService::failSent(const std::vector<ShareRecordPtr>& records, int32_t code) {
  for (const auto& record : records) finishSentRecord(record, false, code);
}

void BWAirDropService::itemExists(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto size = intMember(message, "size");
  const auto contentId = stringMember(message, "contentId");
  if (!recordId || !size || *size < 0) return;
  const auto typeName = stringMember(message, "contentType");
  ShareRecordPtr record;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& candidate = entry.record->getRecord();
      if (candidate->mShareId != *recordId || entry.userInfo != user) continue;
      // A notice for something the record does not hold counts for nothing.
      if (contentId && typeName && recordHolds(candidate, *typeName, *contentId)) {
        record = candidate;
      } else {
        record = nullptr;
      }
    }
    // Counted under the look-up's lock: a stop between the two would fail the record while
    // its receiver holds the item. Of a record served whole it is the receiver's word that it
    // arrived; otherwise the receiver has the item (or member) already, as good as served.
    done = record && (servedWholeLocked(record) || countSentLocked(record, *size, 0, *size));
    if (done) record->setStatus(sdk::channel::STATUS_COMPLETED);
  }
  if (done) finishSentRecord(record, true, sdk::channel::ERROR_CODE_SUCCESS);
}

void BWAirDropService::sentRecordFailed(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto contentType = intMember(message, "contentType");
  if (!recordId || !contentType) return;
  // The record fails with the receiver's own code (no room there, say), as a record sent over
  // the network does; a message without a failure code is counted as the cancel it always
  // meant.
  int32_t code = sdk::channel::ERROR_CODE_CANCELED;
  if (const auto error = intMember(message, "error");
      error && *error != sdk::channel::ERROR_CODE_SUCCESS && *error >= INT32_MIN &&
      *error <= INT32_MAX &&
      std::string_view(sdk::channel::errorCodeToString(static_cast<int32_t>(*error))) !=
          "UNKNOWN") {
    code = static_cast<int32_t>(*error);
  }
  std::vector<ShareRecordPtr> failed;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      const ShareRecordPtr& record = entry.record->getRecord();
      if (entry.userInfo != user || record->mDeviceId != user->deviceId() ||
          record->mShareId != *recordId || record->getContentType() != *contentType ||
          isFinal(record)) {
        continue;
      }
      record->setStatus(sdk::channel::STATUS_FAILED);
      failed.push_back(record);
    }
  }
  for (const auto& record : failed) {
    if (auto stream = airDropStreamOf(user)) cancelFirstSender(*stream, record);
  }
  failSent(failed, code);
}

bool BWAirDropService::cancelSendTaskByRecord(const BWRecordPtr& view) {
  if (!view || !view->getRecord()) return false;
  const ShareRecordPtr& record = view->getRecord();
  bool held = false;
  bool cancelled = false;
  std::vector<BWUserInfoPtr> users;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const AirDropRecord& entry : mSenedItems) {
      if (entry.record->getRecord() != record) continue;
      held = true;
      users.push_back(entry.userInfo);
      if (!isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        cancelled = true;
      }
    }
  }
  for (const auto& user : users) {
    if (auto stream = airDropStreamOf(user)) cancelFirstSender(*stream, record);
  }
  if (cancelled) failSent({record}, sdk::channel::ERROR_CODE_CANCELED);
  return held;
}

void BWAirDropService::errored(ADStreamObject& object) {
  if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
    std::lock_guard<std::mutex> lock(mLock);
    std::erase_if(mReaders, [reader](const auto& r) { return r.get() == reader; });
    return;
  }
  auto* sender = dynamic_cast<BWContentItemSender*>(&object);
  if (!sender || sender->isThumbnail()) return;
  const ShareRecordPtr record = sender->shareRecord();
  if (!record) return;
  // A stream that went down is the session's end (a reconnect or a lost peer deals with it);
  // otherwise the item could not be read here, and the record cannot complete. What went out
  // of an item counts: its receiver asks for the rest from there.
  BWUserInfoPtr user;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (AirDropRecord& entry : mSenedItems) {
      if (entry.record->getRecord() != record) continue;
      user = entry.userInfo;
      if (record->mRecordType == sdk::channel::kRecordTypeItem && !entry.servedWhole) {
        entry.itemServed.add(sender->totalLength(), sender->offset(), sender->sendedLength());
      }
    }
  }
  auto stream = airDropStreamOf(user);
  if (!user || !stream || stream->tornDown()) return;
  // The receiver hears why with a failed-record message: the error frame says nothing, and it
  // travels apart from this message (a receiver that hears the frame first asks again, and is
  // answered after it). A file changed while it was sent (cut short before its last bytes)
  // fails with error 4, as over the network; any other failure as the receiver's failed
  // download. It is told before the record is marked failed: the answer to a request refused
  // for the failed record then follows it and never stands in for it, and a sender that ends
  // with its last record has told it already.
  const bool changed = sender->isChanged();
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (isFinal(record)) return;
  }
  notifyErrorErrorUser(
      record, changed ? sdk::channel::ERROR_CODE_BAD_FILE : sdk::channel::ERROR_CODE_DOWNLOAD_ERROR,
      user);
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!isFinal(record)) {
      record->setStatus(sdk::channel::STATUS_FAILED);
      failed = true;
    }
  }
  if (failed) {
    failSent({record},
             changed ? sdk::channel::ERROR_CODE_BAD_FILE : sdk::channel::ERROR_CODE_UPLOAD_ERROR);
  }
}

void BWAirDropService::cancled(ADStreamObject& object) {
  if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
    std::lock_guard<std::mutex> lock(mLock);
    std::erase_if(mReaders, [reader](const auto& r) { return r.get() == reader; });
  }
}

void BWAirDropService::finished(ADStreamObject& object) {
  if (auto* reader = dynamic_cast<BWMessageReader*>(&object)) {
    std::shared_ptr<BWMessageReader> held;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (auto it = mReaders.begin(); it != mReaders.end(); ++it) {
        if (it->get() == reader) {
          held = *it;
          mReaders.erase(it);
          break;
        }
      }
    }
    if (held) readMessage(held);
    return;
  }
  auto* sender = dynamic_cast<BWContentItemSender*>(&object);
  if (!sender || sender->isThumbnail() || (sender->objId() & 0x7f) != 1) return;
  ShareRecordPtr record;
  bool whole = false;
  {
    // A stop may have counted it already (its end frame had gone out before the stop). Taken
    // from the list and counted under one lock: a stop between the two would find it in
    // neither place and fail a record its receiver holds whole.
    std::lock_guard<std::mutex> lock(mLock);
    const auto it =
        std::find_if(mItemSenders.begin(), mItemSenders.end(),
                     [sender](const auto& weak) { return weak.lock().get() == sender; });
    if (it == mItemSenders.end()) return;
    mItemSenders.erase(it);
    record = sender->shareRecord();
    whole = record && countSentLocked(record, sender->totalLength(), sender->offset(),
                                      sender->totalLength());
  }
  // Every byte went out: the receiver's word decides, within its wait.
  if (whole) awaitArrival(record);
}
