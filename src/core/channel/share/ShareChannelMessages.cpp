// What peers tell the share channel: their messages about what was offered (completed,
// failed, cancelled) and their coming and going as the user registry reports it. The
// offers themselves are taken in ShareChannelReceiving.cpp.
#include "core/channel/share/ShareChannel.h"

#include <chrono>
#include <thread>

#include "core/channel/share/ShareChannelInternal.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/JobHelper.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

using sdk::tasks::TaskPtr;
using share_channel_internal::kTag;

// ---------------------------------------------------------------------------------
// Messages from peers

void ShareChannel::onMessage(MessagePtr message) {
  if (!message) return;
  // (A device still talking is waited for; its word on the record may follow.)
  if (!message->mFrom.empty()) heardFrom(message->mFrom);
  const std::string& type = message->mMsgType;
  if (equalsNoCase(type, kMsgTypeContentItems)) {
    onContentItemsNotificationMessage(std::dynamic_pointer_cast<ContentItemsMessage>(message));
  } else if (equalsNoCase(type, kMsgTypeContentsNotify)) {
    onContentNotificationMessage(std::dynamic_pointer_cast<ContentMessage>(message));
  } else if (equalsNoCase(type, kMsgTypeContentItemExist)) {
    onContentItemExistMessage(std::dynamic_pointer_cast<ContentItemExistMessage>(message));
  } else if (equalsNoCase(type, kMsgTypeCancelSharedItem)) {
    onCancelSharedItemMessage(std::dynamic_pointer_cast<CancelSharedItemMessage>(message));
  } else if (equalsNoCase(type, kMsgTypeContentItemError)) {
    onContentItemErrorMessage(std::dynamic_pointer_cast<ContentItemErrorMessage>(message));
  }
}

void ShareChannel::onContentItemExistMessage(
    const std::shared_ptr<ContentItemExistMessage>& message) {
  if (!message) return;
  ShareRecordPtr record;
  if (!message->mRecordId.empty() || message->mIsCollection) {
    const std::string id = message->mRecordId.empty() ? message->mItemId : message->mRecordId;
    ShareRecordPtr found = mSendCache.find(id);
    if (found && found->mDeviceId == message->mFrom) record = mSendCache.take(id);
  } else {
    const std::string key = makeItemKey(message->mItemType, message->mItemId);
    ShareRecordPtr found = mSendCache.find(mSendCache.shareIdOfItemKey(key));
    if (found && found->mDeviceId == message->mFrom) record = mSendCache.takeByItemKey(key);
  }
  if (!record) {
    if (message->mIsCollection) {
      // A receiver confirms every album or folder it completed, also those whose
      // serving already completed them here.
      LogMgr::debug(kTag, "collection %s already finished", message->mRecordId.c_str());
    } else {
      LogMgr::error(kTag, "can't find the send message in cache.");
    }
    return;
  }
  fireOnSendResult(record, true, ERROR_CODE_SUCCESS);
}

void ShareChannel::onContentItemErrorMessage(
    const std::shared_ptr<ContentItemErrorMessage>& message) {
  if (!message || message->mShareType != SHARE_TYPE_RECEIVE) return;
  ShareRecordPtr found = mSendCache.find(message->mRecordId);
  if (!found || found->mDeviceId != message->mFrom) return;
  if (ShareRecordPtr record = mSendCache.take(message->mRecordId)) {
    fireOnSendResult(record, false, message->mErrorCode);
  }
}

void ShareChannel::onCancelSharedItemMessage(
    const std::shared_ptr<CancelSharedItemMessage>& message) {
  LogMgr::debug(kTag, "ShareChannel::onCancelSharedItemMessage");
  if (!message) return;
  const std::string& shareId = message->mRecordId;
  if (message->mShareType != SHARE_TYPE_SEND) {
    // The receiver cancelled a record this device offered.
    ShareRecordPtr found = mSendCache.find(shareId);
    if (!found || found->mDeviceId != message->mFrom) return;
    if (ShareRecordPtr record = mSendCache.take(shareId)) {
      fireOnSendResult(record, false, ERROR_CODE_CANCELED);
    }
    return;
  }
  // The sender cancelled a record offered to this device. The sender waits for the answer:
  // cancelled, or arrived when its file was put in place before the cancel could stop it.
  const sdk::tasks::DownloadTaskPtr task = fileTaskOf(shareId);
  ShareRecordPtr record;
  {
    std::lock_guard lock(mReceiveLock);
    auto it = mMapShareIdToReceiveRecords.find(shareId);
    if (it != mMapShareIdToReceiveRecords.end()) record = it->second;
  }
  if (!record && task) record = task->mRecord;
  if (!record) {
    answerEnded(shareId, message->mFrom);
    return;
  }
  if (record->mDeviceId != message->mFrom) return;
  if (task && !task->cancel()) {
    answerTooLate(record);
    return;
  }
  if (!finishReceiveRecord(record, false, ERROR_CODE_CANCELED,
                           itemError(record, ERROR_CODE_CANCELED))) {
    answerTooLate(record);
    return;
  }
  cancelReceiveTask(shareId);
}
// ---------------------------------------------------------------------------------
// Peers that come and go

void ShareChannel::onUserChanged(UserEventType type, const UserInfo& user) {
  if (type == UserEventType::Online || type == UserEventType::Connect) {
    tellCancelled(user.id);
    return;
  }
  if (type != UserEventType::Offline && type != UserEventType::Kickoff) return;
  {
    // A sender that left has ended its offers itself.
    std::lock_guard lock(mReceiveLock);
    mUntoldCancels.erase(user.id);
  }
  std::list<std::string> pending = mSendCache.shareIdsForDevice(user.id);
  if (pending.empty()) return;
  const int grace = mOptions.peerLeftGraceMs;
  if (grace <= 0) {
    failLeftRecords(user.id, pending);
    return;
  }
  // The records whose bytes were all served, or that the peer acknowledged just before it
  // left, end well meanwhile; only what is still open when the grace is over fails.
  LogMgr::info(kTag, "peer %s gone; %zu offers end in %d ms unless they end before",
               user.id.c_str(), pending.size(), grace);
  const bool queued = sdk::common::JobHelper::execZ(
      [this, life = mLifetime, sleep = mOptions.sleep, grace, deviceId = user.id, pending] {
        if (sleep) {
          sleep(grace);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(grace));
        }
        std::lock_guard lock(life->mutex);
        if (life->alive) failLeftRecords(deviceId, pending);
      });
  if (!queued) failLeftRecords(user.id, pending);
}

void ShareChannel::failSendRecordsToDevice(const std::string& deviceId) {
  const std::list<std::string> pending = mSendCache.shareIdsForDevice(deviceId);
  if (!pending.empty()) failLeftRecords(deviceId, pending);
}

void ShareChannel::failLeftRecords(const std::string& deviceId,
                                   const std::list<std::string>& shareIds) {
  for (const std::string& shareId : shareIds) {
    // Every byte of it went out, and the peer reported no failure before it left: it has it.
    const bool served = mSendCache.servedWhole(shareId);
    ShareRecordPtr record = mSendCache.take(shareId);
    if (!record) continue;
    LogMgr::info(kTag, "peer %s gone, offer %s %s", deviceId.c_str(), shareId.c_str(),
                 served ? "completed (served whole)" : "failed");
    fireOnSendResult(record, served, served ? ERROR_CODE_SUCCESS : ERROR_CODE_PEER_DISCONNECTED);
  }
}

}  // namespace sdk::channel
