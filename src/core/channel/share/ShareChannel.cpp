// The share channel's lifecycle and configuration: construction, start and stop, the
// network facts, the listeners' registration and the message channel it sends through.
// Sending, receiving, the messages of peers and the servlet's reports live in the
// ShareChannel*.cpp files beside this one.
#include "core/channel/share/ShareChannel.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/channel/share/ShareChannelInternal.h"
#include "core/channel/transport/ReaperBridge.h"
#include "core/channel/wire/CancelSharedItemMessage.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

using share_channel_internal::kTag;

namespace {
std::mutex gNetworkInfoLock;
ShareChannel::NetworkInfo gNetworkInfo;
}  // namespace

ShareChannel::ShareChannel(IShareHistoryPtr history, IRemoteFileStore* fileStore)
    : ShareChannel(std::move(history), fileStore, Options()) {}

ShareChannel::ShareChannel(IShareHistoryPtr history, IRemoteFileStore* fileStore, Options options)
    : mOptions(std::move(options)),
      mHistory(std::move(history)),
      mFileStore(fileStore),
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
  {
    std::lock_guard lock(mLifetime->endedMutex);
    mLifetime->gone = true;
  }
  mLifetime->ended.notify_all();
  if (mServlet->getSendFileListener() == this) mServlet->setSendFileListener(nullptr);
  RemoteFileStore::clearRemoteFileStore(mFileStore);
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
  if (!channel->start()) {
    LogMgr::error(kTag, "message channel could not start: %s", channel->startError().c_str());
  }
  std::lock_guard lock(mChannelLock);
  mMessageChannel = std::move(channel);
}

void ShareChannel::disconnect() {
  // First, before anything waits for the jobs that may be answering peers: a peer that is
  // gone must not hold the stop (see MessageChannel::stopSending).
  if (MessageChannelPtr channel = getMessageChannel()) channel->stopSending();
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
  if (channel) channel->stopSending();
  // Waits for the message being handled, whose answers fail at once now.
  if (channel) channel->clearMessageListener();
  LocalUserManager::setOnline(false);
  // What was offered and not finished can no longer be served to the end. Its receiver, told
  // over the pipe there is (this device is stopping), cancels it too, and both sides count it
  // cancelled; one that cannot be told fails here as the network went.
  for (const ShareRecordPtr& record : mSendCache.takeAll()) {
    if (!record) continue;
    auto cancel = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_SEND, record->mShareId);
    cancel->mTo = record->mDeviceId;
    const bool told = channel && sendMessage(cancel);
    fireOnSendResult(record, false, told ? ERROR_CODE_CANCELED : ERROR_CODE_LOCAL_DISCONNECTED);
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
  // A record whose file is being put in place is past cancelling: its task ends it.
  for (auto it = records.begin(); it != records.end();) {
    const sdk::tasks::DownloadTaskPtr task = fileTaskOf(it->first);
    if (task && !task->cancel()) {
      std::lock_guard lock(mReceiveLock);
      mMapShareIdToReceiveRecords.insert(*it);
      it = records.erase(it);
    } else {
      ++it;
    }
  }
  mDownloadManager->clearAllTasks();
  for (const auto& [shareId, record] : records) {
    if (!record) continue;
    // Told now over the pipe there is, the sender counts the record cancelled as this side
    // does (the pipes close after what was queued on them left).
    auto cancel = std::make_shared<CancelSharedItemMessage>(SHARE_TYPE_RECEIVE, shareId);
    cancel->mTo = record->mDeviceId;
    bool told = false;
    if (!finishReceiveRecord(record, false, ERROR_CODE_CANCELED, cancel, &told) || told) continue;
    // Without a pipe (and perhaps without a network): the sender, which would otherwise wait
    // for this record for as long as this device stays online, is told when it is seen again.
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

std::string ShareChannel::startError() const {
  MessageChannelPtr channel = getMessageChannel();
  if (!channel || channel->isServerRunning()) return {};
  return channel->startError();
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

}  // namespace sdk::channel
