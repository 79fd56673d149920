// The receiving side of the multipeer service: the message bodies of senders, the offers they
// carry, and the ends a sender (a failed record, a stop) or the user (a cancel) gives to the
// records received. The download tasks are BWAirDropDownloadTask.cpp, the order they run in
// BWAirDropScheduling.cpp, and what happens when a download ends BWAirDropFiling.cpp.
#include <json/reader.h>

#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "app/library/BWRecord.h"
#include "app/multipeer/ADSession.h"
#include "app/multipeer/BWAirDropControl.h"
#include "app/multipeer/BWAirDropReceivingInternal.h"
#include "app/multipeer/BWAirDropService.h"
#include "core/channel/wire/Message.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/tasks/PartialFile.h"

using airdrop_receiving::isFinal;
using airdrop_receiving::kTag;
using sdk::channel::ShareRecordPtr;
using namespace airdrop_control;

// --- message reader -------------------------------------------------------------------------

BWMessageReader::BWMessageReader(std::int32_t objId, BWUserInfoPtr user,
                                 std::weak_ptr<BWAirDropSenderOrReceiveDelegate> delegate,
                                 std::size_t cap)
    : mObjId(objId), mUser(std::move(user)), mDelegate(std::move(delegate)), mCap(cap) {}

void BWMessageReader::getBytesLength(const std::uint8_t* bytes, std::int32_t length) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mOverCap || length <= 0) return;
    if (mData.size() + static_cast<std::size_t>(length) > mCap) {
      // The body is dropped at its end; what came so far is let go now.
      mOverCap = true;
      std::string().swap(mData);
      return;
    }
    mData.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  if (auto owner = mDelegate.lock()) owner->postProgress(*this);
}

void BWMessageReader::eof() {
  if (auto owner = mDelegate.lock()) owner->finished(*this);
}

void BWMessageReader::error(const std::string&) {
  if (auto owner = mDelegate.lock()) owner->errored(*this);
}

void BWMessageReader::canceled() {
  if (auto owner = mDelegate.lock()) owner->cancled(*this);
}

std::string BWMessageReader::data() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mData;
}

bool BWMessageReader::overCap() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOverCap;
}

// --- receiving messages ---------------------------------------------------------------------

std::shared_ptr<ADReceiveObject> BWAirDropService::needReceiveObjectStream(std::int32_t objId,
                                                                           ADStream& stream) {
  BWUserInfoPtr user = userOfStream(stream);
  if (!user) return nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  std::size_t ofUser = 0;
  for (const auto& reader : mReaders) {
    if (reader->userInfo() != user) continue;
    if (reader->objId() == objId) return reader;
    ++ofUser;
  }
  // Frames of an item download whose downloader is gone are dropped.
  if ((objId & 0x7f) != 0) return nullptr;
  if (ofUser >= mOptions.maxReadersPerUser) {
    LogMgr::warn(kTag, "%s has %zu messages open already: frames of %d dropped",
                 user->deviceId().c_str(), ofUser, objId);
    return nullptr;
  }
  auto reader = std::make_shared<BWMessageReader>(
      objId, user, std::weak_ptr<BWAirDropSenderOrReceiveDelegate>(shared_from_this()),
      mOptions.maxBodyBytes);
  mReaders.push_back(reader);
  return reader;
}

void BWAirDropService::readMessage(const std::shared_ptr<BWMessageReader>& reader) {
  if (reader->overCap()) {
    LogMgr::warn(kTag, "a message body over %zu bytes from %s dropped", mOptions.maxBodyBytes,
                 reader->userInfo()->deviceId().c_str());
    return;
  }
  const BWUserInfoPtr& user = reader->userInfo();
  std::vector<Offer> offers = offersOfBody(reader->data(), user->deviceId(),
                                           [this](const std::string& id) { return username(id); });
  for (Offer& offer : offers) acceptRecords(std::move(offer), user);
}

void BWAirDropService::acceptRecords(std::list<ShareRecordPtr> records, const BWUserInfoPtr& user) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = records.begin(); it != records.end();) {
      // An offer repeated while its record is still being received changes nothing.
      bool repeated = false;
      for (const auto& task : mDownloadTasks) {
        if (task->shareRecord->mShareId == (*it)->mShareId &&
            task->shareRecord->mDeviceId == (*it)->mDeviceId && !isFinal(task->shareRecord)) {
          repeated = true;
        }
      }
      if (repeated) {
        it = records.erase(it);
        continue;
      }
      mDownloadTasks.push_back(std::make_shared<BWDownloadTask>(
          *it, user->peer(), std::weak_ptr<BWDownloadTaskDelegate>(shared_from_this())));
      ++it;
    }
  }
  // An offered item without an id or a size is refused before anything is asked for: the
  // record ends failed and the sender is told, as the network transport does.
  std::vector<ShareRecordPtr> refused;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const ShareRecordPtr& record : records) {
      const std::string fault = sdk::channel::ItemShareRecord::offerFault(record);
      if (fault.empty() || isFinal(record)) continue;
      LogMgr::warn(kTag, "offer %s from %s refused: %s", record->mShareId.c_str(),
                   record->mDeviceId.c_str(), fault.c_str());
      record->setStatus(sdk::channel::STATUS_FAILED);
      refused.push_back(record);
    }
  }
  if (mOptions.history) mOptions.history->batchInsert(records);
  if (mOptions.receiveListener) mOptions.receiveListener->onReceived(records);
  for (const ShareRecordPtr& record : refused) {
    finishReceived(record, false, sdk::channel::ERROR_CODE_BAD_FILE, false);
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_BAD_FILE, user);
  }
  schedduleTask();
}

void BWAirDropService::finishReceived(const ShareRecordPtr& record, bool success, int32_t code,
                                      bool thumbnail) {
  if (mOptions.receiveListener) {
    mOptions.receiveListener->onReceiveResult(
        record, success, static_cast<sdk::channel::ErrorCode>(code), thumbnail);
  }
  // Counted in the totals as a receive over the network is (the history's "In all" and the
  // header's line): what arrives over this transport is no less received.
  if (success && !thumbnail && mOptions.history) {
    mOptions.history->addTransferStatistics(sdk::channel::SHARE_TYPE_RECEIVE,
                                            record->getContentType(), record->getItemCount(),
                                            record->getTotalSize());
  }
}

// --- a sender's failure and stop, the user's cancel -----------------------------------------

void BWAirDropService::receivedRecordFailed(const Json::Value& message, const BWUserInfoPtr& user) {
  const auto recordId = stringMember(message, "recordId");
  const auto contentType = intMember(message, "contentType");
  const auto error = intMember(message, "error");
  if (!recordId || !contentType || !error || *error < INT32_MIN || *error > INT32_MAX) return;
  ShareRecordPtr failed;
  std::string useless;  // the temporary file of a download already ended
  auto named = [&](const ShareRecordPtr& record) {
    return record->mDeviceId == user->deviceId() && record->mShareId == *recordId &&
           record->getContentType() == *contentType;
  };
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    reportMembersOfLocked([&](const BWDownloadTask& task) { return named(task.shareRecord); });
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      const ShareRecordPtr& record = task->shareRecord;
      if (named(record)) {
        if (!isFinal(record)) {
          record->setStatus(sdk::channel::STATUS_FAILED);
          failed = record;
          // A file changed since its offer: what arrived of it belongs to no version of it
          // that is left, and nothing resumes it (the network's refusal of the download drops
          // it alike). A download still running drops it as it ends.
          if (*error == sdk::channel::ERROR_CODE_BAD_FILE) {
            task->partialUseless = true;
            if (!task->fileRunning) useless = task->lastTempPath;
          }
        }
        break;
      }
    }
  }
  if (!failed) return;
  if (!useless.empty()) sdk::tasks::PartialFile::remove(sdk::common::StringToWString(useless));
  finishReceived(failed, false, static_cast<int32_t>(*error), false);
  if (auto stream = airDropStreamOf(user)) cancelFirstDownloader(*stream, failed);
}

void BWAirDropService::senderStopped(const Json::Value&, const BWUserInfoPtr& user) {
  std::vector<ShareRecordPtr> failed;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    reportMembersOfLocked([&](const BWDownloadTask& task) {
      return task.shareRecord->mDeviceId == user->deviceId();
    });
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      const ShareRecordPtr& record = task->shareRecord;
      if (record->mDeviceId == user->deviceId() && !isFinal(record)) {
        record->setStatus(sdk::channel::STATUS_FAILED);
        failed.push_back(record);
      }
    }
  }
  auto stream = airDropStreamOf(user);
  for (const auto& record : failed) {
    finishReceived(record, false, sdk::channel::ERROR_CODE_CANCELED, false);
    if (stream) cancelFirstDownloader(*stream, record);
  }
}

bool BWAirDropService::cancelWaitingReceiveTaskByRecord(const BWRecordPtr& view) {
  if (!view || !view->getRecord()) return false;
  const ShareRecordPtr& record = view->getRecord();
  BWUserInfoPtr sender;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (task->shareRecord != record) continue;
      // Asked for a file already: the sender may serve it whole before a cancel arrives.
      if (isFinal(record) || task->fileRunning || task->downloadIndex != 0 ||
          task->downloadSize != 0) {
        return false;
      }
      record->setStatus(sdk::channel::STATUS_FAILED);
      sender = task->receiver();
      break;
    }
  }
  if (!sender) return false;
  notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_CANCELED, sender);
  finishReceived(record, false, sdk::channel::ERROR_CODE_CANCELED, false);
  return true;
}

bool BWAirDropService::cancelReceiveTaskByRecord(const BWRecordPtr& view) {
  if (!view || !view->getRecord()) return false;
  const ShareRecordPtr& record = view->getRecord();
  return cancelReceived([&](const BWDownloadTask& task) { return task.shareRecord == record; });
}

bool BWAirDropService::cancelReceived(const std::function<bool(const BWDownloadTask&)>& which) {
  std::vector<std::pair<ShareRecordPtr, BWUserInfoPtr>> cancelled;
  bool held = false;
  {
    std::lock_guard<std::recursive_mutex> filing(mFiling);
    reportMembersOfLocked(which);
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& task : mDownloadTasks) {
      if (!which(*task)) continue;
      held = true;
      const ShareRecordPtr& record = task->shareRecord;
      if (isFinal(record)) continue;
      record->setStatus(sdk::channel::STATUS_FAILED);
      cancelled.emplace_back(record, task->receiver());
    }
  }
  // The sender hears the cancel as a failed record with the cancel's code, which it counts
  // as cancelled too; a session that merely ends would read as the receiver gone.
  for (const auto& [record, sender] : cancelled) {
    notifyErrorErrorUser(record, sdk::channel::ERROR_CODE_CANCELED, sender);
    finishReceived(record, false, sdk::channel::ERROR_CODE_CANCELED, false);
  }
  return held;
}
