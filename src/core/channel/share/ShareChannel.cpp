#include "core/channel/share/ShareChannel.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/transport/ReaperBridge.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/channel/wire/ContentItemErrorMessage.h"
#include "core/channel/wire/ContentItemExistMessage.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/FileUtils.h"
#include "core/common/JobHelper.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"

namespace sdk::channel {

using sdk::common::FileUtils;
using sdk::tasks::DownloadTask;
using sdk::tasks::DownloadTaskPtr;
using sdk::tasks::TaskPtr;

namespace {
const char* const kTag = "ShareChannel";

std::mutex gNetworkInfoLock;
ShareChannel::NetworkInfo gNetworkInfo;

bool isFinal(Status status) { return status == STATUS_COMPLETED || status == STATUS_FAILED; }

// Moves the record to its final status unless it has one already; true for the one
// caller that did.
bool claimFinal(const ShareRecordPtr& record, bool success) {
  const Status next = success ? STATUS_COMPLETED : STATUS_FAILED;
  Status current = record->mStatus.load();
  while (!isFinal(current)) {
    if (record->mStatus.compare_exchange_weak(current, next)) return true;
  }
  return false;
}

// New becomes transferring; a final status stays. False when the record is finished.
bool markTransferring(const ShareRecordPtr& record) {
  Status current = record->mStatus.load();
  while (!isFinal(current)) {
    if (current == STATUS_TRANSFERRING) return true;
    if (record->mStatus.compare_exchange_weak(current, STATUS_TRANSFERRING)) return true;
  }
  return false;
}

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

DownloadTaskPtr asDownloadTask(const TaskPtr& task) {
  return std::dynamic_pointer_cast<DownloadTask>(task);
}

bool keepsModificationTime(sdk::content::ContentType type) {
  return type == sdk::content::CONTENT_TYPE_FILE || type == sdk::content::CONTENT_TYPE_PHOTO ||
         type == sdk::content::CONTENT_TYPE_VIDEO || type == sdk::content::CONTENT_TYPE_MUSIC;
}

const char* exceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

// Calls fn on every listener; an exception is logged under the event's name and the
// next listener still runs.
template <typename Listener, typename Fn>
void deliver(const std::list<Listener*>& listeners, const char* event, Fn&& fn) {
  for (Listener* listener : listeners) {
    try {
      fn(listener);
    } catch (...) {
      LogMgr::error(kTag, "ShareChannel::%s exception:%s", event,
                    exceptionText(std::current_exception()));
    }
  }
}
}  // namespace

ShareChannel::ShareChannel(IShareHistoryPtr history, IRemoteFileStore* fileStore)
    : ShareChannel(std::move(history), fileStore, Options()) {}

ShareChannel::ShareChannel(IShareHistoryPtr history, IRemoteFileStore* fileStore, Options options)
    : mOptions(std::move(options)),
      mHistory(std::move(history)),
      mDownloadManager(std::make_shared<sdk::tasks::DownloadManager>(mHistory)),
      mServlet(mOptions.servlet ? mOptions.servlet : DownloadServletInstance::get()) {
  mDownloadManager->setMemberRetryDelayMs(mOptions.memberRetryDelayMs);
  BW_ASSERT(fileStore, "the share channel is made with a received-files store");
  RemoteFileStore::setRemoteFileStore(fileStore);
}

ShareChannel::~ShareChannel() {
  {
    std::lock_guard lock(mLifetime->mutex);
    mLifetime->alive = false;
  }
  if (mServlet->getSendFileListener() == this) mServlet->setSendFileListener(nullptr);
  mDownloadManager->removeListener();
  MessageChannelPtr channel;
  {
    std::lock_guard lock(mChannelLock);
    channel = std::move(mMessageChannel);
  }
  if (channel) {
    channel->clearMessageListener();
    channel->stop();
  }
}

// ---------------------------------------------------------------------------------
// Lifecycle and configuration

void ShareChannel::start(const std::string& localIp) {
  std::lock_guard lifecycle(mLifecycleLock);
  mDownloadManager->start();
  mDownloadManager->setListener(this);
  // A second start must not register twice.
  UserManager::unregisterListener(this);
  UserManager::registerListener(this);
  mServlet->setSendFileListener(this);
  LocalUserManager::setOnline(true);
  startServer(localIp);
  LocalUserManager::setPort(gHttpPort.load());
}

void ShareChannel::startServer(const std::string& localIp) {
  std::lock_guard lifecycle(mLifecycleLock);
  BW_ASSERT(!sdk::common::isBlank(localIp), "the server starts on a local address");
  LogMgr::info(kTag, "ShareChannel::startServer() LocalIp: %s", localIp.c_str());
  MessageChannelPtr old;
  {
    std::lock_guard lock(mChannelLock);
    old = std::move(mMessageChannel);
  }
  // The old channel lets go of the port before the new one listens on it.
  if (old) {
    old->clearMessageListener();
    old->stop();
  }
  MessageChannelPtr channel = createMessageChannel(SocketEndpoint{localIp, mOptions.port});
  std::shared_ptr<ICloudRegister> cloud;
  {
    std::lock_guard lock(mCloudLock);
    cloud = mCloudRegister;
  }
  if (cloud) channel->setCloudRegister(cloud);
  channel->setMessageListener(this);
  if (!channel->start()) LogMgr::error(kTag, "message channel could not start");
  std::lock_guard lock(mChannelLock);
  mMessageChannel = std::move(channel);
}

void ShareChannel::disconnect() {
  std::lock_guard lifecycle(mLifecycleLock);
  try {
    if (mServlet->getSendFileListener() == this) mServlet->setSendFileListener(nullptr);
    LogMgr::trace(kTag, "Servlet remove send file listener over.");
    mDownloadManager->removeListener();
    LogMgr::trace(kTag, "DownloadManager remove listener over.");
    mDownloadManager->clearAllTasks();
    LogMgr::trace(kTag, "DownloadManager clearAllTasks in taskQueue.");
    UserManager::unregisterListener(this);
    LogMgr::trace(kTag, "UserManager unregister ShareChannel over");
  } catch (...) {
    LogMgr::error(kTag, "ShareChannel::disconnect() failed");
  }
  onLocalUserOffline();
}

void ShareChannel::onLocalUserOffline() {
  std::lock_guard lifecycle(mLifecycleLock);
  MessageChannelPtr channel = getMessageChannel();
  if (channel) channel->clearMessageListener();
  LocalUserManager::setOnline(false);
  // What was offered and not finished can no longer be served to the end.
  for (const ShareRecordPtr& record : mSendCache.takeAll()) {
    if (record) fireOnSendResult(record, false, ERROR_CODE_LOCAL_DISCONNECTED);
  }
  LogMgr::trace(kTag, "On local user offline");
  cancelReceiveTasks();
  LogMgr::trace(kTag, "cancelReceiveTasks");
  if (channel) {
    channel->stop();
    LogMgr::trace(kTag, "Message channel disconnect over");
  }
  LogMgr::trace(kTag, "Cancel receive tasks over");
  UserManager::disconnectAll();
}

void ShareChannel::cancelReceiveTasks() {
  std::map<std::string, ShareRecordPtr> records;
  {
    std::lock_guard lock(mReceiveLock);
    records.swap(mMapShareIdToReceiveRecords);
  }
  mDownloadManager->clearAllTasks();
  for (const auto& [shareId, record] : records) {
    if (!record || !finishReceiveRecord(record, false, ERROR_CODE_CANCELED)) continue;
    // The pipes are about to close (and the network may be gone): the sender, which
    // would otherwise wait for this record for as long as this device stays online, is
    // told when it is seen again.
    std::lock_guard lock(mReceiveLock);
    mUntoldCancels[record->mDeviceId].insert(record->mShareId);
  }
}

void ShareChannel::setupNetworkInfo(const std::string& ssid, const std::string& bssid,
                                    const std::string& address, const std::string& netmask,
                                    const std::string& gateway, const bool& internetEnabled) {
  {
    std::lock_guard lock(gNetworkInfoLock);
    gNetworkInfo = NetworkInfo{ssid, bssid, netmask, gateway, internetEnabled};
  }
  PeerDeviceDiscovery::setInternetEnabled(internetEnabled);
  LocalUserManager::onIpEvent(address, true, false);
}

ShareChannel::NetworkInfo ShareChannel::getNetworkInfo() {
  std::lock_guard lock(gNetworkInfoLock);
  return gNetworkInfo;
}

bool ShareChannel::connectToServer(const std::string& serverIp, const std::string& localIp) {
  LogMgr::debug(kTag, "connectToServer send message");
  MessageChannelPtr channel = getMessageChannel();
  return channel ? channel->connectToServer(serverIp, localIp) : false;
}

void ShareChannel::acceptUser(const std::string& deviceId, bool accept) {
  MessageChannelPtr channel = getMessageChannel();
  if (!channel) {
    LogMgr::warn(kTag, "acceptUser(%s, %d) before the channel started; no answer sent",
                 deviceId.c_str(), accept ? 1 : 0);
    return;
  }
  channel->kickUser(deviceId, accept);
}

void ShareChannel::setCloudRegister(std::shared_ptr<ICloudRegister> cloudRegister) {
  BW_ASSERT(cloudRegister, "a cloud register is set, not cleared, here");
  {
    std::lock_guard lock(mCloudLock);
    mCloudRegister = cloudRegister;
  }
  if (MessageChannelPtr channel = getMessageChannel()) channel->setCloudRegister(cloudRegister);
}

void ShareChannel::addSendListener(IShareSendListener* listener) {
  std::unique_lock lock(mSendListenerLock);
  mSendListeners.push_back(listener);
}

void ShareChannel::addReceiveListener(IShareReceiveListener* listener) {
  std::unique_lock lock(mReceiveListenerLock);
  mReceiveListeners.push_back(listener);
}

void ShareChannel::fireOnReaperEvent(const wchar_t* event, const wchar_t* source) {
  ReaperBridge::fireOnReaperEvent(event, source);
}

MessageChannelPtr ShareChannel::getMessageChannel() const {
  std::lock_guard lock(mChannelLock);
  return mMessageChannel;
}

std::size_t ShareChannel::receiveRecordCount() const {
  std::lock_guard lock(mReceiveLock);
  return mMapShareIdToReceiveRecords.size();
}

bool ShareChannel::sendMessage(const MessagePtr& message) {
  MessageChannelPtr channel = getMessageChannel();
  return channel && message ? channel->sendMessage(message) : false;
}

MessageChannelPtr ShareChannel::createMessageChannel(const SocketEndpoint& endpoint) {
  return std::make_shared<MessageChannel>(endpoint, mOptions.messageChannel);
}

void ShareChannel::pause(int ms) {
  if (ms <= 0) return;
  if (mOptions.sleep) {
    mOptions.sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

std::list<IShareSendListener*> ShareChannel::sendListeners() const {
  std::shared_lock lock(mSendListenerLock);
  return mSendListeners;
}

std::list<IShareReceiveListener*> ShareChannel::receiveListeners() const {
  std::shared_lock lock(mReceiveListenerLock);
  return mReceiveListeners;
}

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

void ShareChannel::failLeftRecords(const std::string& deviceId,
                                   const std::list<std::string>& shareIds) {
  for (const std::string& shareId : shareIds) {
    ShareRecordPtr record = mSendCache.take(shareId);
    if (!record) continue;
    LogMgr::info(kTag, "peer %s gone, offer %s failed", deviceId.c_str(), shareId.c_str());
    fireOnSendResult(record, false, ERROR_CODE_PEER_DISCONNECTED);
  }
}

ShareRecordPtr ShareChannel::mapToShareRecord(const std::string& fromIp, const std::string& url) {
  BW_ASSERT(fromIp.size() > 7, "a download request comes from an IPv4 address");
  BW_ASSERT(url.size() > 21, "a download request has a full URL");
  const std::map<std::string, std::string> query = parseUrlQuery(url);
  auto it = query.find("collection_share_id");
  if (it == query.end()) it = query.find("msgid");
  if (it == query.end()) return nullptr;
  return mSendCache.find(it->second);
}

// ---------------------------------------------------------------------------------
// Sending

std::string ShareChannel::makeItemKey(sdk::content::ContentType type, const std::string& itemId) {
  return SendCache::makeItemKey(type, itemId);
}

std::string ShareChannel::shareIdOfUniqueId(const std::string& uniqueId) {
  const std::vector<std::string> fields = splitFields(uniqueId);
  return fields.size() >= 3 ? fields[1] : std::string();
}

std::string ShareChannel::deviceIdOfUniqueId(const std::string& uniqueId) {
  const std::vector<std::string> fields = splitFields(uniqueId);
  if (fields.size() < 3) return {};
  if (fields.size() == 3) return fields[2];
  return fields[2] + "." + fields[3];
}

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

void ShareChannel::doSendItems(std::list<ShareRecordPtr> records, const std::string& receiver) {
  (void)receiver;
  if (mHistory) mHistory->batchInsert(records);
  fireOnSent(records);
  // One offer per receiving device (several when the receiver was left open).
  std::map<std::string, std::shared_ptr<ContentItemsMessage>> messages;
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
    for (const ShareRecordPtr& record : pending[deviceId]) {
      finishSendRecord(record, false, ERROR_CODE_NETWORK_ERROR);
    }
  }
}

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
  std::list<ShareRecordPtr> records = prepareShareRecords({record}, receiver);
  return records.empty() ? nullptr : records.front();
}

void ShareChannel::doSendCollection(const ShareRecordPtr& record, const std::string& receiver) {
  std::list<ShareRecordPtr> records{record};
  if (mHistory) mHistory->batchInsert(records);
  fireOnSent(records);
  if (record->getItemCount() >= kMaxCollectionItems) {
    finishSendRecord(record, false, ERROR_CODE_TOO_MANY_FILES);
    return;
  }
  auto message = std::make_shared<ContentMessage>();
  message->mRecords.push_back(record);
  message->mTo = sdk::common::isBlank(receiver) ? record->mDeviceId : receiver;
  if (!sendMessage(message)) {
    LogMgr::error(kTag, "offer of %s could not be sent", record->mShareId.c_str());
    finishSendRecord(record, false, ERROR_CODE_NETWORK_ERROR);
    return;
  }
  // Without a file to serve (a tree of empty folders) nothing is asked for: it is done.
  if (record->getItemCount() == 0) finishSendRecord(record, true, ERROR_CODE_SUCCESS);
}

bool ShareChannel::finishSendRecord(const ShareRecordPtr& record, bool success, ErrorCode code) {
  mSendCache.take(record->mShareId);
  return fireOnSendResult(record, success, code);
}

void ShareChannel::fireOnSent(std::list<ShareRecordPtr>& records) {
  LogMgr::debug(kTag, "fireOnSent list<ShareRecordPtr> count:%d", static_cast<int>(records.size()));
  for (const ShareRecordPtr& record : records) {
    if (!record) continue;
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
  if (!markTransferring(record)) return;
  deliver(sendListeners(), "fireOnSendStarted",
          [&](IShareSendListener* listener) { listener->onSendStarted(record, total); });
}

void ShareChannel::fireOnSendProgress(const ShareRecordPtr& record, int64_t total,
                                      int64_t completed) {
  if (isFinal(record->getStatus())) return;
  deliver(sendListeners(), "fireOnSendProgress", [&](IShareSendListener* listener) {
    listener->onSendProgress(record, total, completed);
  });
}

bool ShareChannel::fireOnSendResult(const ShareRecordPtr& record, bool success, ErrorCode code) {
  if (!claimFinal(record, success)) return false;
  LogMgr::debug(kTag, "ShareChannel::fireOnSendResult:%d", success ? 1 : 0);
  deliver(sendListeners(), "fireOnSendResult", [&](IShareSendListener* listener) {
    listener->onSendResult(record, success, code);
  });
  if (mHistory) {
    mHistory->updateStatus(SHARE_TYPE_SEND, record, success, code);
    if (success) {
      mHistory->addTransferStatistics(SHARE_TYPE_SEND, record->getContentType(),
                                      record->getItemCount(), record->getTotalSize());
    }
  }
  return true;
}

void ShareChannel::onSendStart(const std::string& key, int64_t total, int64_t read) {
  LogMgr::debug(kTag, "ShareChannel::onSendStart(%s,%lld, %lld)", key.c_str(),
                static_cast<long long>(total), static_cast<long long>(read));
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) {
    LogMgr::error(kTag, "onSendStart mMapShareIdToSendRecords get no record, shareid: %s",
                  key.c_str());
    return;
  }
  if (record->mRecordType == kRecordTypeCollection) {
    if (!markTransferring(record)) return;
    mSendCache.setSentBytes(key, read);
  } else {
    fireOnSendStarted(record, total);
  }
}

void ShareChannel::onSendProgress(const std::string& key, int64_t total, int64_t read) {
  LogMgr::debug(kTag, "SendProgress(%s,%lld,%lld)", key.c_str(), static_cast<long long>(total),
                static_cast<long long>(read));
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) {
    LogMgr::error(kTag, "onSendProgress mMapShareIdToSendRecords get no record, shareid: %s",
                  key.c_str());
    return;
  }
  if (record->mRecordType == kRecordTypeCollection) {
    fireOnSendProgress(record, record->getTotalSize(), mSendCache.getSentBytes(key) + read);
  } else {
    fireOnSendProgress(record, total, read);
  }
}

void ShareChannel::onSendCompleted(const std::string& key, int64_t total, int64_t read) {
  LogMgr::debug(kTag, "ShareChannel::onSendCompleted(%s,%lld,%lld)", key.c_str(),
                static_cast<long long>(total), static_cast<long long>(read));
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) return;
  const bool complete = read == total;
  LogMgr::debug(kTag, "ShareChannel::onSendCompleted succeeded=%d", complete ? 1 : 0);
  if (!complete) return;
  if (record->mRecordType != kRecordTypeCollection) {
    finishSendRecord(record, true, ERROR_CODE_SUCCESS);
    return;
  }
  const int64_t served = mSendCache.getSentBytes(key) + total;
  const int64_t recordTotal = record->getTotalSize();
  LogMgr::debug(kTag, "real total/completed=%lld/%lld", static_cast<long long>(recordTotal),
                static_cast<long long>(served));
  // Empty members add no bytes: the bytes reach the total before the last of them may
  // have been asked for, and a record ended here is no longer served.
  const int32_t emptyServed =
      total == 0 ? mSendCache.addEmptyServing(key) : mSendCache.getEmptyServings(key);
  const ShareCollectionPtr collection = record->getCollection();
  const int32_t emptyMembers = collection ? collection->mEmptyFileCount : 0;
  if (served != recordTotal || emptyServed < emptyMembers) {
    mSendCache.setSentBytes(key, served);
    fireOnSendProgress(record, recordTotal, served);
  } else {
    finishSendRecord(record, true, ERROR_CODE_SUCCESS);
  }
}

void ShareChannel::onSendError(const std::string& key, ErrorCode code, const std::string& cookie) {
  LogMgr::debug(kTag, "ShareChannel::onSendError(%s,%d,%s)", key.c_str(), static_cast<int>(code),
                cookie.c_str());
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) return;
  // Not final: the receiver retries (resuming) and reports its own verdict, by a
  // completed download, an error or a cancel; a receiver that goes away fails it.
  record->mCookie = cookie;
  LogMgr::warn(kTag, "serving %s failed (%s); waiting for the receiver", key.c_str(),
               errorCodeToString(code));
}

void ShareChannel::cancelSendTask(const std::string& shareId, const std::string& receiver) {
  if (getMessageChannel()) {
    try {
      auto message = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_SEND, shareId);
      message->mTo = receiver;
      if (!sendMessage(message)) LogMgr::warn(kTag, "cancel of %s not sent", shareId.c_str());
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "ShareChannel::cancelSendTask exception:%s", e.what());
    }
  }
  // The user's cancel ends the record here at once; the receiver's answer then finds
  // nothing left to end.
  if (ShareRecordPtr record = mSendCache.take(shareId)) {
    fireOnSendResult(record, false, ERROR_CODE_CANCELED);
  }
}

void ShareChannel::cancelSendTaskByRecord(const std::string& uniqueId) {
  BW_ASSERT(!uniqueId.empty(), "a cancelled send names its record");
  const std::string shareId = shareIdOfUniqueId(uniqueId);
  if (shareId.empty()) return;
  const std::string deviceId = deviceIdOfUniqueId(uniqueId);
  if (deviceId.empty()) return;
  cancelSendTask(shareId, deviceId);
}

// ---------------------------------------------------------------------------------
// Messages from peers

void ShareChannel::onMessage(MessagePtr message) {
  if (!message) return;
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
  // The sender cancelled a record offered to this device.
  ShareRecordPtr record;
  {
    std::lock_guard lock(mReceiveLock);
    auto it = mMapShareIdToReceiveRecords.find(shareId);
    if (it != mMapShareIdToReceiveRecords.end()) record = it->second;
  }
  if (!record) {
    if (TaskPtr task = mDownloadManager->findTask(shareId)) record = task->mRecord;
  }
  if (!record || record->mDeviceId != message->mFrom) return;
  finishReceiveRecord(record, false, ERROR_CODE_CANCELED, itemError(record, ERROR_CODE_CANCELED));
  cancelReceiveTask(shareId);
}

// ---------------------------------------------------------------------------------
// Receiving

void ShareChannel::onContentItemsNotificationMessage(
    const std::shared_ptr<ContentItemsMessage>& message) {
  LogMgr::debug(kTag, "ShareChannel::onContentItemsNotificationMessage");
  if (!message) return;
  std::list<ShareRecordPtr> records(message->mItemRecords.begin(), message->mItemRecords.end());
  acceptOffer(std::move(records));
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
  const bool received = mHistory->existsItem(SHARE_TYPE_RECEIVE, record->mDeviceId,
                                             item->getContentType(), item->getId());
  bool need = !received;
  if (received && FileUtils::exists(path)) {
    // The file there is the one offered when this very item (sender and id) was received
    // before and size and (where kept) modification time still agree. Another file of that
    // name, however alike, stays: the download lands beside it.
    if (FileUtils::getFileSize(path) != item->getFileSize()) {
      need = true;
    } else if (keepsModificationTime(item->getContentType())) {
      need = FileUtils::getLastModifiedTime(path) != item->getLastModified();
    }
  }
  item->setExist(!need);
  return need;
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
  if (!claimFinal(record, success)) return false;
  forgetReceiveRecord(record->mShareId);
  const std::wstring file = task->getFile();
  if (record->mRecordType == kRecordTypeItem) {
    sdk::content::ContentItemPtr item = record->getItem();
    if (success && item) {
      if (!item->isExist() && keepsModificationTime(item->getContentType())) {
        BW_ASSERT(item->getLastModified() > 0, "a received item has its modification time");
        BW_ASSERT(FileUtils::exists(file), "a received item's file exists");
        if (item->getLastModified() > 0) FileUtils::setFileModified(file, item->getLastModified());
      }
      item->setFilePath(file);
    }
  } else if (success) {
    if (ShareCollectionPtr collection = record->getCollection()) collection->mPath = file;
  }
  if (answer) sendMessage(answer);
  fireOnReceiveResult(record, success, code, false);
  return true;
}

bool ShareChannel::finishReceiveRecord(const ShareRecordPtr& record, bool success,
                                       ErrorCode code, const MessagePtr& answer) {
  if (!claimFinal(record, success)) return false;
  forgetReceiveRecord(record->mShareId);
  if (answer) sendMessage(answer);
  fireOnReceiveResult(record, success, code, false);
  return true;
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
  const bool finalCode = code == ERROR_CODE_FILE_NOT_FOUND || code == ERROR_CODE_NOT_ENOUGH_SPACE ||
                         code == ERROR_CODE_CANCELED ||
                         code == ERROR_CODE_TARGET_NOT_SUPPORT_FILE_TYPE;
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
  // Members already present were never served: the sender learns of the whole album or
  // folder from this acknowledgement.
  MessagePtr exist;
  if (!task->mIsThumbnail && record->mRecordType == kRecordTypeCollection) {
    exist = std::make_shared<ContentItemExistMessage>(record->mShareId);
    exist->mTo = record->mDeviceId;
  }
  finishReceiveTask(task, true, ERROR_CODE_SUCCESS, exist);
}

void ShareChannel::cancelReceiveTask(const std::string& shareId) {
  TaskPtr task = mDownloadManager->findTask(shareId);
  if (!task) {
    LogMgr::error(kTag, "DownloadManager can't find task with record id: %s", shareId.c_str());
    return;
  }
  if (DownloadTaskPtr download = asDownloadTask(task); download && download->mIsThumbnail) {
    mDownloadManager->removeTask(task);
    task = mDownloadManager->findTask(shareId);
    if (!task) {
      LogMgr::error(kTag, "DownloadManager can't find task with record id: %s", shareId.c_str());
      return;
    }
    if (DownloadTaskPtr again = asDownloadTask(task)) {
      BW_ASSERT(!again->mIsThumbnail, "a cancelled receive task is not a thumbnail's");
    }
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
  if (isFinal(record->getStatus())) return;
  deliver(receiveListeners(), "fireOnReceiveProgress", [&](IShareReceiveListener* listener) {
    listener->onReceiveProgress(record, total, completed);
  });
}

void ShareChannel::fireOnItemReceived(const ShareRecordPtr& record, const std::string& itemId,
                                      const std::wstring& path) {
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
