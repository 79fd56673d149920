// The sharing service's sending: offering a selection to a receiver (over the share
// channel or the multipeer transport), cancelling sent and received records, the end of
// a received record, and clearing the transfer rows.
#include <list>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWContentContainer.h"
#include "app/library/BWHistoryService.h"
#include "app/library/BWReceivedContentAgent.h"
#include "app/service/BWShareService.h"
#include "app/service/BWShareServiceListeners.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"
#include "platform/dispatch/Dispatcher.h"

using sdk::channel::ShareRecordPtr;

// --- sending -----------------------------------------------------------------------------------

void BWShareService::prepareItem(BWContentItem& item) {
  if (item.contentType() != sdk::content::CONTENT_TYPE_CONTACT) return;
  const std::string id = item.contentId().value_or("");
  if (id.rfind(kVCardFilePrefix, 0) == 0) return;
  // A single contact travels as the vCard the address book gives now.
  if (mOptions.contactVCardSize) item.setFileSize(mOptions.contactVCardSize(id));
}

std::vector<BWRecordPtr> BWShareService::sendObjsAsyncToReceiver(
    const std::vector<std::shared_ptr<BWContentObject>>& objects, const BWUserInfoPtr& receiver) {
  if (!receiver) return {};
  if (receiver->peer()) return sendObjsByAirdropToRecever(objects, receiver);
  const std::string deviceId = receiver->deviceId();
  std::list<sdk::content::ContentItemPtr> pending;
  std::vector<BWRecordPtr> result;
  auto flush = [&] {
    if (pending.empty()) return;
    for (const ShareRecordPtr& record : mShareChannel->sendItemsAsync(pending, deviceId)) {
      if (record) result.push_back(BWRecord::initWitchShareRecordPtr(record));
    }
    pending.clear();
  };
  for (const auto& object : objects) {
    if (auto item = std::dynamic_pointer_cast<BWContentItem>(object)) {
      prepareItem(*item);
      if (auto cppItem = item->toCppContentItem()) pending.push_back(cppItem);
      item->setThumbnail(std::nullopt);
    } else if (auto container = std::dynamic_pointer_cast<BWContentContainer>(object)) {
      flush();
      if (auto cppContainer = container->toCppContainer()) {
        if (auto record = mShareChannel->sendCollectionAsync(cppContainer, deviceId)) {
          result.push_back(BWRecord::initWitchShareRecordPtr(record));
        }
      }
    }
  }
  flush();
  return result;
}

std::vector<BWRecordPtr> BWShareService::sendObjsByAirdropToRecever(
    const std::vector<std::shared_ptr<BWContentObject>>& objects, const BWUserInfoPtr& receiver) {
  if (!receiver) return {};
  const std::string deviceId = receiver->deviceId();
  const std::wstring userName = sdk::common::StringToWString(receiver->userName());
  Json::Value messages(Json::arrayValue);
  std::vector<BWRecordPtr> result;
  for (const auto& object : objects) {
    if (auto item = std::dynamic_pointer_cast<BWContentItem>(object)) {
      prepareItem(*item);
      sdk::content::ContentItemPtr cppItem = item->toCppContentItem();
      item->setThumbnail(std::nullopt);
      if (!cppItem) continue;
      auto record = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_SEND,
                                                                       cppItem);
      record->setDevice(deviceId, userName);
      sdk::channel::ContentItemsMessage message;
      message.addItemRecord(record);
      sdk::common::JsonPtr json;
      message.write(json);
      if (json) messages.append(*json);
      result.push_back(BWRecord::initWitchShareRecordPtr(record));
    } else if (auto container = std::dynamic_pointer_cast<BWContentContainer>(object)) {
      auto cppContainer = container->toCppContainer();
      if (!cppContainer) continue;
      auto collection = sdk::channel::ShareCollectionFactory::create(cppContainer);
      if (!collection) continue;
      collection->buildTree(cppContainer);
      auto record = sdk::channel::ShareRecordFactory::createCollectionRecord(
          sdk::channel::SHARE_TYPE_SEND, collection);
      record->setDevice(deviceId, userName);
      sdk::channel::ContentMessage message;
      message.mRecords.push_back(record);
      message.mTo = deviceId;
      sdk::common::JsonPtr json;
      message.write(json);
      if (json) messages.append(*json);
      result.push_back(BWRecord::initWitchShareRecordPtr(record));
    }
  }
  // The offer is announced as the share channel announces the network's: before any progress
  // or result of its records, so that a front end hears of a record before its end.
  std::list<ShareRecordPtr> announced;
  for (const BWRecordPtr& view : result) {
    if (view->getRecord()) announced.push_back(view->getRecord());
  }
  if (!announced.empty()) {
    callSendDelegate(
        [announced](BWShareServiceSendDelegate& d) { d.shareRecordBeginSend(announced); });
  }
  BWAirDropServicePtr airDrop = ensureAirDrop();
  const bool offered = airDrop->insertPrepareRecordsToUser(result, receiver);
  const std::string text = jsonToString(std::make_shared<Json::Value>(messages));
  const bool sent = offered && airDrop->sendMessageToUser(
                                   std::vector<uint8_t>(text.begin(), text.end()), receiver);
  if (!sent) failUnsentRecords(result);
  return result;
}

void BWShareService::failUnsentRecords(const std::vector<BWRecordPtr>& records) {
  // Records that the transport did not take can never be fetched: they end at once.
  for (const BWRecordPtr& view : records) {
    const ShareRecordPtr& record = view->getRecord();
    if (!record) continue;
    mShareSendListener->onSendResult(record, false, sdk::channel::ERROR_CODE_PEER_DISCONNECTED);
  }
}

void BWShareService::cancelSendTaskByRecord(const BWRecordPtr& record) {
  if (!record || !record->getRecord()) return;
  mShareChannel->cancelSendTaskByRecord(BWRecord::rawRecordUniqueIdOfRecord(*record));
  if (auto airDrop = this->airDrop()) airDrop->cancelSendTaskByRecord(record);
}

void BWShareService::failSendRecordsToUser(const BWUserInfoPtr& user) {
  // A nearby receiver's records end with its session; only the network's wait for one.
  if (!user || user->peer()) return;
  mShareChannel->failSendRecordsToDevice(user->deviceId());
}

void BWShareService::cancelReceiveTaskByRecord(const BWRecordPtr& record) {
  if (!record || !record->getRecord()) return;
  mShareChannel->cancelReceiveTaskByRecord(BWRecord::rawRecordUniqueIdOfRecord(*record));
  if (auto airDrop = this->airDrop()) airDrop->cancelReceiveTaskByRecord(record);
}

void BWShareService::endTransfers() {
  mShareChannel->cancelSendTasks(kStopAnswerMs);
  mShareChannel->cancelReceiveTasks();
  // (The multipeer transport's stop ends its records so; its discovery ends with them.)
  if (auto airDrop = this->airDrop()) airDrop->stopService();
}

bool BWShareService::cancelWaitingReceiveTaskByRecord(const BWRecordPtr& record) {
  if (!record || !record->getRecord()) return false;
  if (mShareChannel->cancelWaitingReceiveTaskByRecord(
          BWRecord::rawRecordUniqueIdOfRecord(*record))) {
    return true;
  }
  auto airDrop = this->airDrop();
  return airDrop && airDrop->cancelWaitingReceiveTaskByRecord(record);
}

void BWShareService::finishReceiveShareRecordReceiveResultWithErrorIsThumbnail(
    const ShareRecordPtr& record, bool success, int32_t errorCode, bool thumbnail) {
  if (!record) return;
  // A failed thumbnail changes nothing: the file itself may still arrive.
  if (!success && thumbnail) return;
  bool fileReported = false;
  if (!thumbnail) {
    std::lock_guard<std::mutex> lock(mReportedItemFilesLock);
    fileReported = mReportedItemFiles.erase(record->getUniqueId()) > 0;
  }
  BWRecordPtr view = BWRecord::initWitchRecievedShareRecordPtr(record);
  if (!success) view->setErrorCode(errorCode);
  if (!thumbnail) {
    mShareHistory->updateStatus(sdk::channel::SHARE_TYPE_RECEIVE, record, success,
                                static_cast<sdk::channel::ErrorCode>(success ? -1 : errorCode));
  }
  if (record->mRecordType == sdk::channel::kRecordTypeItem && success && !thumbnail) {
    BWReceivedItemPtr item = view->receivedItem();
    if (item) {
      // The row now names the received file, unless the item is already in its store.
      BWReceivedContentAgent().saveUnlessPlaced(*item);
      const std::string itemId = item->mediaId();
      const std::string path = item->filePath();
      // Once per item: not again when the listener reported the file as it arrived.
      if (!fileReported) {
        callReceiveDelegate([view, itemId, path](BWShareServiceReceiveDelegate& d) {
          d.shareRecordItemCompleteRawItemIdItemPath(view, itemId, path);
        });
      }
    }
    callReceiveDelegate([view](BWShareServiceReceiveDelegate& d) {
      d.shareRecordReceiveResultWithErrorIsThumbnail(view, true, -1, false);
    });
    return;
  }
  callReceiveDelegate([view, success, errorCode, thumbnail](BWShareServiceReceiveDelegate& d) {
    d.shareRecordReceiveResultWithErrorIsThumbnail(view, success, errorCode, thumbnail);
  });
}

void BWShareService::noteItemFileReported(const std::string& uniqueId) {
  std::lock_guard<std::mutex> lock(mReportedItemFilesLock);
  mReportedItemFiles.insert(uniqueId);
}

void BWShareService::clearSharerecordOnCompletion(std::function<void(bool)> completion) {
  auto self = shared_from_this();
  mDispatcher->global().async([self, completion = std::move(completion)] {
    BWDataCollection::delAllHistory();
    // The three tables in one transaction: a failure leaves the whole history as it was, never
    // records without their items or items without their records.
    const bool all = BWHistoryService::clearAllHistory();
    if (completion) self->mainAsync([completion, all] { completion(all); });
  });
}
