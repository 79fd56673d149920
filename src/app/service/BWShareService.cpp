#include "app/service/BWShareService.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "app/content/BWContentContainer.h"
#include "app/foundation/BWDatabaseAgent.h"
#include "app/foundation/BWUserAgent.h"
#include "app/foundation/BWUtils.h"
#include "app/library/BWContainerAgent.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWReceivedContentAgent.h"
#include "app/library/BWShareRecordAgent.h"
#include "app/service/BWShareServiceListeners.h"
#include "app/service/adapters/BWDiscoveryReceiver.h"
#include "app/service/adapters/BWFileDownloader.h"
#include "app/service/adapters/JobHelperImpl.h"
#include "app/service/adapters/RemoteFileStoreImpl.h"
#include "app/service/adapters/ShareHistoryImpl.h"
#include "app/service/adapters/WatchDogImpl.h"
#include "app/service/network/BWNetworkManager.h"
#include "app/service/network/BWNetworkUtils.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/transport/WatchDog.h"
#include "core/channel/wire/ContentItemsMessage.h"
#include "core/channel/wire/ContentMessage.h"
#include "core/common/JobHelper.h"
#include "core/common/JsonUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"

using platform::notify::Notification;
using sdk::channel::LocalUserManager;
using sdk::channel::ShareRecordPtr;
using sdk::channel::UserEventType;
using sdk::channel::UserManager;

namespace {

constexpr const char* kTag = "BWShareService";

std::mutex gDefaultMutex;
BWShareService::Options* gDefaultOptions = nullptr;
bool gDefaultMade = false;

}  // namespace

// --- construction ------------------------------------------------------------------------------

std::shared_ptr<BWShareService> BWShareService::defaultShareService() {
  // Lives for the whole process: never destroyed, also not at exit.
  static std::shared_ptr<BWShareService>* service = [] {
    Options options;
    {
      std::lock_guard<std::mutex> lock(gDefaultMutex);
      gDefaultMade = true;
      if (gDefaultOptions) options = std::move(*gDefaultOptions);
      delete gDefaultOptions;
      gDefaultOptions = nullptr;
    }
    return new std::shared_ptr<BWShareService>(create(std::move(options)));
  }();
  return *service;
}

bool BWShareService::configure(Options options) {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  if (gDefaultMade) return false;
  delete gDefaultOptions;
  gDefaultOptions = new Options(std::move(options));
  return true;
}

std::shared_ptr<BWShareService> BWShareService::create(Options options) {
  std::shared_ptr<BWShareService> service(new BWShareService(std::move(options)));
  service->init();
  return service;
}

BWShareService::BWShareService(Options options) : mOptions(std::move(options)) {}

BWShareService::~BWShareService() {
  mRegistrations.clear();
  if (mShareChannel) {
    UserManager::unregisterListener(mUserListener.get());
    mShareChannel->disconnect();
  }
}

void BWShareService::init() {
  // A peer that goes away while a reply is written must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  mDispatcher = mOptions.dispatcher ? mOptions.dispatcher : platform::dispatch::Dispatcher::shared();
  mCenter = mOptions.center ? mOptions.center : &platform::notify::NotificationCenter::defaultCenter();
  mQueue = mDispatcher->serialQueue(kQueueLabel);

  BWUserInfoPtr local = BWUserInfo::localUser();
  if (mOptions.installGlobals) {
    sdk::common::JobHelper::setJobHelper(
        std::make_shared<app::JobHelperImpl>(mOptions.dispatcher));
    LogMgr::addLogger(mOptions.logSink ? mOptions.logSink : new ConsoleLogger(LOG_WARN));
    mOptions.logSink = nullptr;
    LocalUserManager::printLocalUser(
        local->deviceId(), sdk::common::StringToWString(local->userName()), local->userIcon(),
        local->appId(), local->appVer(), kReleaseChannel,
        local->osVer(), local->osType(), local->screenWidth(),
        local->screenHeight(), local->deviceCategory(), local->deviceModel());
    BWUtils::installCorePathConversions();
    BWDiscoveryReceiver::install();
    BWFileDownloader::installAsCoreDownloader();
  }

  if (mOptions.fileStore == nullptr) {
    mOwnedFileStore = std::make_unique<app::RemoteFileStoreImpl>();
    mOptions.fileStore = mOwnedFileStore.get();
  }
  mShareHistory = mOptions.history ? mOptions.history
                                   : std::make_shared<app::ShareHistoryImpl>();
  mShareChannel = mOptions.channelFactory
                      ? mOptions.channelFactory(mShareHistory, mOptions.fileStore)
                      : std::make_unique<sdk::channel::ShareChannel>(mShareHistory,
                                                                     mOptions.fileStore);
  setKeepAirDrop(false);
  setIsConnectedCloud(false);

  // The watchdog: every accept error of the control port restarts the channel.
  if (mOptions.installGlobals) {
    sdk::channel::WatchDog::set(std::make_shared<app::WatchDogImpl>());
  }
  std::weak_ptr<BWShareService> weak = weak_from_this();
  mUserListener = std::make_unique<UserListener>(weak);
  mShareReceiveListener = std::make_unique<ShareReceiveListener>(weak);
  mShareChannel->addReceiveListener(mShareReceiveListener.get());
  mShareSendListener = std::make_unique<ShareSendListener>(weak);
  mShareChannel->addSendListener(mShareSendListener.get());
  mCloudRegister = std::make_shared<RegToCloudImpl>(weak);
  mShareChannel->setCloudRegister(mCloudRegister);
  if (mOptions.installGlobals) updateSysteminfo();
  observeNotifications();
}

void BWShareService::updateSysteminfo() {
  BWDatabaseAgent::databaseAgent().updateSchemaForVersion(BWUserInfo::localUser()->appVer(),
                                                          platform::UserDefaults::standard());
}

void BWShareService::observeNotifications() {
  std::weak_ptr<BWShareService> weak = weak_from_this();
  auto on = [this, weak](const char* name, std::function<void(BWShareService&,
                                                               const Notification&)> handler) {
    mRegistrations.push_back(mCenter->addObserver(name, [weak, handler](const Notification& n) {
      if (auto self = weak.lock()) handler(*self, n);
    }));
  };
  on(BWNetworkManager::kLocalNetworkChanged,
     [](BWShareService& s, const Notification&) { s.updateNetworkInfo(); });
  on(BWNetworkManager::kInternetChanged,
     [](BWShareService& s, const Notification&) { s.onInternetChanged(); });
  on(app::kWatchDogNotification,
     [](BWShareService& s, const Notification&) { s.handleWatchDogNotify(); });
  on(kAppBackgroundChanged, [](BWShareService& s, const Notification& n) {
    const bool* flag = std::any_cast<bool>(&n.object);
    if (flag) s.onAppEnterBackground(*flag);
  });
}

// --- start and stop ----------------------------------------------------------------------------

BWNetworkInfoPtr BWShareService::currentNetworkInfo() const {
  if (mOptions.currentNetworkInfo) return mOptions.currentNetworkInfo();
  return BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
}

bool BWShareService::startService() {
  BWNetworkInfoPtr info = networkInfo();
  const bool ok = info && BWNetworkManager::supportTarvolo(*info);
  if (ok) {
    doSwitchServer(true);
  } else {
    std::lock_guard<std::mutex> lock(mStateLock);
    mRunning = false;
    mLastStartError = "the current network does not support sharing";
  }
  ensureAirDrop();
  return ok;
}

void BWShareService::stopService() {
  doSwitchServer(false);
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mKeepAirDrop && mAirDrop) {
    mAirDrop->stopService();
    mAirDrop.reset();
  }
}

void BWShareService::stopAndWait() {
  stopService();
  waitForSwitches();
}

void BWShareService::waitForSwitches() {
  mQueue->sync([] {});
}

void BWShareService::whenSwitchesDone(std::function<void()> fn) { mQueue->async(std::move(fn)); }

bool BWShareService::isRunning() const {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mRunning;
}

bool BWShareService::targetServerEnabled() const {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mTargetServerEnabled;
}

std::string BWShareService::lastStartError() const {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mLastStartError;
}

bool BWShareService::keepAirDrop() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mKeepAirDrop;
}

void BWShareService::setKeepAirDrop(bool keep) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mKeepAirDrop = keep;
}

void BWShareService::doSwitchServer(bool wanted) {
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (wanted == mTargetServerEnabled) return;
    mTargetServerEnabled = wanted;
    if (wanted) mLastStartError.clear();
  }
  auto self = shared_from_this();
  mQueue->async([self] { self->switchBlock(); });
}

void BWShareService::switchBlock() {
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    wanted = mTargetServerEnabled;
    if (wanted == mRunning) return;
    mRunning = wanted;
  }
  if (wanted) {
    pauseBeforeStart();
    startShareChannel();
  } else {
    stopShareChannel();
  }
}

void BWShareService::restartBlock() {
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    // Only a channel that runs and is meant to run is restarted; a switch queued meanwhile
    // does the rest.
    if (!mRunning || !mTargetServerEnabled) return;
  }
  LogMgr::info(kTag, "restarting the share channel");
  stopShareChannel();
  pauseBeforeStart();
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (!mTargetServerEnabled) {
      mRunning = false;
      return;
    }
  }
  startShareChannel();
}

void BWShareService::pauseBeforeStart() {
  if (mOptions.sleep) {
    mOptions.sleep(kStartDelayMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartDelayMs));
  }
}

bool BWShareService::startShareChannel() {
  mShareChannel->start(LocalUserManager::getLocalIp());
  sdk::channel::MessageChannelPtr channel = mShareChannel->getMessageChannel();
  if (!channel || !channel->isServerRunning()) {
    const std::string reason = "cannot listen on the control port " +
                               std::to_string(sdk::channel::MessageChannel::kPort) +
                               " or start discovery";
    LogMgr::error(kTag, "start failed: %s", reason.c_str());
    mShareChannel->disconnect();
    {
      std::lock_guard<std::mutex> lock(mStateLock);
      mRunning = false;
      mTargetServerEnabled = false;
      mLastStartError = reason;
    }
    mCenter->postOn(mDispatcher->main(), Notification(kStartFailed, std::any(reason), this));
    return false;
  }
  UserManager::registerListener(mUserListener.get());
  postRunningChanged(true);
  if (BWNetworkUtils::isHotspotClient()) {
    BWUserInfoPtr user = buildFakeUserForHotspot();
    if (user && getLocalUserStatus() == sdk::channel::USER_STATUS_RECEIVE) connectUser(user);
  }
  return true;
}

void BWShareService::stopShareChannel() {
  BWUserInfoPtr placeholder;
  {
    std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
    if (!mHotspotDeviceId.empty()) {
      auto it = mRemoteUserMap.find(mHotspotDeviceId);
      if (it != mRemoteUserMap.end()) {
        placeholder = it->second;
        mRemoteUserMap.erase(it);
      }
      mHotspotDeviceId.clear();
    }
  }
  if (placeholder) {
    const int32_t offline = static_cast<int32_t>(UserEventType::Offline);
    callSendDelegate([placeholder, offline](BWShareServiceSendDelegate& d) {
      d.remoteUserChanged(placeholder, offline);
    });
    callReceiveDelegate([placeholder, offline](BWShareServiceReceiveDelegate& d) {
      d.remoteUserChanged(placeholder, offline);
    });
  }
  // Downloads under way stop first, keeping their partial files for a later resume.
  if (const auto& downloads = mShareChannel->getDownloadManager()) downloads->stop();
  mShareChannel->disconnect();
  UserManager::unregisterListener(mUserListener.get());
  postRunningChanged(false);
}

void BWShareService::postRunningChanged(bool running) {
  mCenter->postOn(mDispatcher->main(), Notification(kRunningChanged, std::any(running), this));
}

// --- role --------------------------------------------------------------------------------------

BWAirDropServicePtr BWShareService::ensureAirDrop() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mAirDrop) mAirDrop = std::make_shared<BWAirDropService>();
  return mAirDrop;
}

BWAirDropServicePtr BWShareService::airDrop() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mAirDrop;
}

void BWShareService::asSender() {
  BWUserInfo::localUser()->setStatus(sdk::channel::USER_STATUS_SEND);
  LocalUserManager::setStatus(sdk::channel::USER_STATUS_SEND);
  ensureAirDrop()->startServiceAsSender();
}

void BWShareService::asReceiver() {
  BWUserInfo::localUser()->setStatus(sdk::channel::USER_STATUS_RECEIVE);
  LocalUserManager::setStatus(sdk::channel::USER_STATUS_RECEIVE);
  LocalUserManager::setPresenceSsid(kReceiverPresenceSsid);
  LocalUserManager::onIpEvent(kReceiverBroadcastIp, true, true);
  ensureAirDrop()->startServiceAsReceiver();
}

int32_t BWShareService::getLocalUserStatus() const { return BWUserInfo::localUser()->status(); }

// --- network -----------------------------------------------------------------------------------

void BWShareService::setupNetworkInfo(const BWNetworkInfoPtr& info) {
  if (!info) return;
  AppliedNetwork applied{info->SSID(), info->BSSID(), info->address(), info->netmask(),
                         info->gateway(), info->isInternetEnabled()};
  if (applied.internet && BWNetworkUtils::isPrivateWifi(applied.address)) applied.internet = false;
  {
    std::lock_guard<std::mutex> lock(mNetworkLock);
    mNetworkInfo = info;
    mAppliedNetwork = applied;
  }
  mShareChannel->setupNetworkInfo(applied.ssid, applied.bssid, applied.address, applied.netmask,
                                  applied.gateway, applied.internet);
}

BWNetworkInfoPtr BWShareService::networkInfo() const {
  std::lock_guard<std::mutex> lock(mNetworkLock);
  return mNetworkInfo;
}

void BWShareService::updateNetworkInfo() {
  BWNetworkInfoPtr info = currentNetworkInfo();
  const bool supported = info && BWNetworkManager::supportTarvolo(*info);
  if (!supported) {
    LogMgr::info(kTag, "local network not supported: sharing stops");
    stopService();
    return;
  }
  AppliedNetwork now{info->SSID(), info->BSSID(), info->address(), info->netmask(),
                     info->gateway(), false};
  bool same = false;
  {
    std::lock_guard<std::mutex> lock(mNetworkLock);
    if (mAppliedNetwork) {
      AppliedNetwork before = *mAppliedNetwork;
      before.internet = false;
      same = before == now;
    }
  }
  if (same) {
    // Nothing of the local network changed: whatever runs keeps running.
    if (keepAirDrop() && !targetServerEnabled()) startService();
    return;
  }
  setupNetworkInfo(info);
  if (!keepAirDrop()) {
    stopService();
    return;
  }
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    restart = mTargetServerEnabled;
  }
  if (restart) {
    auto self = shared_from_this();
    mQueue->async([self] { self->restartBlock(); });
  } else {
    startService();
  }
}

void BWShareService::onInternetChanged() { setupNetworkInfo(currentNetworkInfo()); }

void BWShareService::handleWatchDogNotify() {
  auto self = shared_from_this();
  mQueue->async([self] { self->restartBlock(); });
}

void BWShareService::onAppEnterBackground(bool background) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (background) {
    if (isRunning()) {
      stopService();
      setKeepAirDrop(true);
    }
  } else if (mKeepAirDrop) {
    startService();
  }
}

// --- users -------------------------------------------------------------------------------------

std::vector<BWUserInfoPtr> BWShareService::remoteUsers() const {
  std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
  std::vector<BWUserInfoPtr> users;
  users.reserve(mRemoteUserMap.size());
  for (const auto& [id, user] : mRemoteUserMap) users.push_back(user);
  return users;
}

BWUserInfoPtr BWShareService::remoteUserWithDeviceId(const std::string& deviceId) const {
  std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
  auto it = mRemoteUserMap.find(deviceId);
  return it == mRemoteUserMap.end() ? nullptr : it->second;
}

void BWShareService::setSendDelegate(const std::shared_ptr<BWShareServiceSendDelegate>& delegate) {
  {
    std::lock_guard<std::mutex> lock(mDelegateLock);
    mSendDelegate = delegate;
  }
  if (!delegate) return;
  // The new observer hears about the users already known.
  std::vector<BWUserInfoPtr> known;
  if (auto airDrop = this->airDrop()) known = airDrop->availableUsers();
  std::list<sdk::channel::UserInfo> online;
  UserManager::getOnlineUserCopies(online);
  for (const sdk::channel::UserInfo& cppUser : online) {
    if (cppUser.status == sdk::channel::USER_STATUS_SEND) continue;
    BWUserInfoPtr user = BWUserInfo::initWithCppUser(cppUser);
    if (!user->deviceId().empty() && user->isOnline()) known.push_back(user);
  }
  const int32_t event = static_cast<int32_t>(UserEventType::Online);
  for (const BWUserInfoPtr& user : known) {
    callSendDelegate([user, event](BWShareServiceSendDelegate& d) { d.remoteUserChanged(user, event); });
  }
}

void BWShareService::setReceiveDelegate(
    const std::shared_ptr<BWShareServiceReceiveDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  mReceiveDelegate = delegate;
}

std::shared_ptr<BWShareServiceSendDelegate> BWShareService::sendDelegate() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mSendDelegate.lock();
}

std::shared_ptr<BWShareServiceReceiveDelegate> BWShareService::receiveDelegate() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mReceiveDelegate.lock();
}

void BWShareService::setCloudRegisterListener(
    const std::shared_ptr<CloudRegisterListener>& listener) {
  bool connected = false;
  {
    std::lock_guard<std::mutex> lock(mDelegateLock);
    mCloudRegisterListener = listener;
    connected = mIsConnectedCloud;
  }
  if (listener) listener->onOnlineCloudConnected(connected);
}

std::shared_ptr<CloudRegisterListener> BWShareService::cloudRegisterListener() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mCloudRegisterListener;
}

bool BWShareService::isConnectedCloud() const {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  return mIsConnectedCloud;
}

void BWShareService::setIsConnectedCloud(bool connected) {
  std::lock_guard<std::mutex> lock(mDelegateLock);
  mIsConnectedCloud = connected;
}

void BWShareService::mainAsync(std::function<void()> fn) { mDispatcher->main().async(std::move(fn)); }

void BWShareService::callSendDelegate(std::function<void(BWShareServiceSendDelegate&)> fn) {
  auto self = shared_from_this();
  mainAsync([self, fn = std::move(fn)] {
    if (auto delegate = self->sendDelegate()) fn(*delegate);
  });
}

void BWShareService::callReceiveDelegate(std::function<void(BWShareServiceReceiveDelegate&)> fn) {
  auto self = shared_from_this();
  mainAsync([self, fn = std::move(fn)] {
    if (auto delegate = self->receiveDelegate()) fn(*delegate);
  });
}

void BWShareService::onCoreUserChanged(UserEventType event, const sdk::channel::UserInfo& cppUser) {
  BWUserInfoPtr user;
  bool save = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
    auto it = mRemoteUserMap.find(cppUser.id);
    if (it != mRemoteUserMap.end()) {
      user = it->second;
      save = user->updateWithCppUser(cppUser);
    } else {
      BWUserInfoPtr placeholder = findHotspotUserByNameWithIconWithOsType(
          sdk::common::WStringToString(cppUser.name), cppUser.icon, cppUser.osType);
      if (placeholder) {
        // The real device behind the joined hotspot replaces its placeholder.
        save = placeholder->updateWithCppUser(cppUser);
        mRemoteUserMap.erase(kHotspotDeviceId);
        mRemoteUserMap[placeholder->deviceId()] = placeholder;
        mHotspotDeviceId = placeholder->deviceId();
        user = placeholder;
      } else {
        user = BWUserInfo::initWithCppUser(cppUser);
        save = true;
      }
    }
    if (user->deviceId().empty()) return;
    switch (event) {
      case UserEventType::Offline:
      case UserEventType::Kickoff:
      case UserEventType::Disconnect:
        user->setOnline(false);
        break;
      case UserEventType::Online:
      case UserEventType::Connect:
        user->setOnline(true);
        mRemoteUserMap[user->deviceId()] = user;
        break;
    }
  }
  // The observers hear of the user before the row is written: the write waits for the disk,
  // and a user coming online should not wait for it.
  const int32_t code = static_cast<int32_t>(event);
  callSendDelegate([user, code](BWShareServiceSendDelegate& d) { d.remoteUserChanged(user, code); });
  callReceiveDelegate(
      [user, code](BWShareServiceReceiveDelegate& d) { d.remoteUserChanged(user, code); });
  if (save) BWUserAgent().save(*user);
}

bool BWShareService::connectUser(const BWUserInfoPtr& user) {
  if (!user) return false;
  if (auto peer = user->peer()) {
    ensureAirDrop()->connectToPeer(peer);
    return false;
  }
  const std::string address = user->hostAddress();
  if (address.empty()) return false;
  return mShareChannel->connectToServer(address, BWUserInfo::localUser()->hostAddress());
}

void BWShareService::acceptUserWithValue(const BWUserInfoPtr& user, bool accept) {
  if (!user) return;
  if (!mShareChannel->getMessageChannel()) {
    LogMgr::warn(kTag, "answer to %s dropped: sharing is stopped", user->deviceId().c_str());
    return;
  }
  mShareChannel->acceptUser(user->deviceId(), accept);
}

BWUserInfoPtr BWShareService::findHotspotUserByNameWithIconWithOsType(
    const std::string& name, int32_t icon, const std::string& osType) const {
  std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
  for (const auto& [id, user] : mRemoteUserMap) {
    if (user->userName() == name && user->userIcon() == icon && user->osType() == osType) {
      return user;
    }
  }
  return nullptr;
}

std::string BWShareService::hotspotDeviceId() const {
  std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
  return mHotspotDeviceId;
}

void BWShareService::setHotspotDeviceId(const std::string& deviceId) {
  std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
  mHotspotDeviceId = deviceId;
}

BWUserInfoPtr BWShareService::buildFakeUserForHotspot() {
  std::optional<BWBrindlowWifiInfo> info = BWNetworkUtils::brindlowWifiInfo();
  if (!info) return nullptr;
  std::string osType;
  std::string category;
  const std::string mode = info->workMode;
  if (mode == "A" || mode == "B" || mode == "F") {
    osType = "android";
    category = "phone";
  } else if (mode == "E") {
    osType = "windows";
    category = "pc";
  } else {
    return nullptr;
  }
  BWUserInfoPtr user;
  {
    std::lock_guard<std::recursive_mutex> lock(mRemoteUserLock);
    const std::string name = info->userName.value_or("");
    const auto icon = static_cast<int32_t>(info->iconIndex);
    user = findHotspotUserByNameWithIconWithOsType(name, icon, osType);
    if (user) {
      user->setOnline(true);
      user->setHostAddress(info->serverAddress());
    } else {
      user = std::make_shared<BWUserInfo>();
      user->setDeviceId(kHotspotDeviceId);
      user->setHostAddress(info->serverAddress());
      user->setUserName(name);
      user->setUserIcon(icon);
      user->setOsType(osType);
      user->setDeviceCategory(category);
      user->setStatus(sdk::channel::USER_STATUS_RECEIVE);
      user->setOnline(true);
      mRemoteUserMap[kHotspotDeviceId] = user;
    }
    mHotspotDeviceId = user->deviceId();
  }
  const int32_t online = static_cast<int32_t>(UserEventType::Online);
  callSendDelegate([user, online](BWShareServiceSendDelegate& d) { d.remoteUserChanged(user, online); });
  return user;
}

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

void BWShareService::cancelReceiveTaskByRecord(const BWRecordPtr& record) {
  if (!record || !record->getRecord()) return;
  mShareChannel->cancelReceiveTaskByRecord(BWRecord::rawRecordUniqueIdOfRecord(*record));
  if (auto airDrop = this->airDrop()) airDrop->cancelReceiveTaskByRecord(record);
}

void BWShareService::finishReceiveShareRecordReceiveResultWithErrorIsThumbnail(
    const ShareRecordPtr& record, bool success, int32_t errorCode, bool thumbnail) {
  if (!record) return;
  // A failed thumbnail changes nothing: the file itself may still arrive.
  if (!success && thumbnail) return;
  BWRecordPtr view = BWRecord::initWitchRecievedShareRecordPtr(record);
  if (!success) view->setErrorCode(errorCode);
  if (!thumbnail) {
    mShareHistory->updateStatus(sdk::channel::SHARE_TYPE_RECEIVE, record, success,
                                static_cast<sdk::channel::ErrorCode>(success ? -1 : errorCode));
  }
  if (record->mRecordType == sdk::channel::kRecordTypeItem && success && !thumbnail) {
    BWReceivedItemPtr item = view->receivedItem();
    if (item) {
      BWItemRowPtr row = BWContentAgent().contentItemByIdWithContentTypeAndSourceId(
          item->mediaId(), item->contentType(), BWRecord::deviceIdOfRecord(*view));
      if (!row || !row->itemExist) BWReceivedContentAgent().save(*item);
      const std::string itemId = item->mediaId();
      const std::string path = item->filePath();
      callReceiveDelegate([view, itemId, path](BWShareServiceReceiveDelegate& d) {
        d.shareRecordItemCompleteRawItemIdItemPath(view, itemId, path);
      });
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

void BWShareService::clearSharerecordOnCompletion(std::function<void(bool)> completion) {
  auto self = shared_from_this();
  mDispatcher->global().async([self, completion = std::move(completion)] {
    const bool items = BWContentAgent().deleteAll();
    const bool history = BWShareRecordAgent().deleteAll();
    const bool collections = BWContainerAgent().deleteAll();
    const bool all = items && history && collections;
    if (completion) self->mainAsync([completion, all] { completion(all); });
  });
}

// --- accessors ---------------------------------------------------------------------------------

sdk::channel::IShareReceiveListener* BWShareService::shareReceiveListener() const {
  return mShareReceiveListener.get();
}

sdk::channel::IShareSendListener* BWShareService::shareSendListener() const {
  return mShareSendListener.get();
}

sdk::channel::IUserListener* BWShareService::userListener() const { return mUserListener.get(); }
