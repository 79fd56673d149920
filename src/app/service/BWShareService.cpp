// The sharing service's construction (the process's service, the core's process-wide
// services, the channel and its listeners, the notifications observed), its role as
// sender or receiver, and its accessors. Switching the channel on and off, the network,
// the users and sending live in the BWShareService*.cpp files beside this one.
#include "app/service/BWShareService.h"
#include "platform/multipeer/NearbyTransport.h"

#include <cstdlib>

#include <signal.h>

#include "app/adapters/BWControlPortWatch.h"
#include "app/adapters/BWDiscoveryReceiver.h"
#include "app/adapters/BWFileDownloader.h"
#include "app/adapters/JobHelperImpl.h"
#include "app/adapters/RemoteFileStoreImpl.h"
#include "app/adapters/ShareHistoryImpl.h"
#include "app/adapters/WatchDogImpl.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/service/BWShareServiceListeners.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/transport/WatchDog.h"
#include "core/common/JobHelper.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"

using platform::notify::Notification;
using sdk::channel::LocalUserManager;
using sdk::channel::UserManager;

namespace {

// Guards the two variables below. gDefaultMade goes from false to true once and is not reset, so
// it marks the moment after which configure refuses.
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
      // Taken and freed under the lock, while create runs after the lock is released, so building
      // the service never holds gDefaultMutex. Without an earlier configure the defaults of
      // Options apply.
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
  // Tested under the same lock that first use takes to set the flag, so options are either picked
  // up by the service or refused with false, never accepted and then lost.
  if (gDefaultMade) return false;
  // A second call before first use replaces the options of the first.
  delete gDefaultOptions;
  gDefaultOptions = new Options(std::move(options));
  return true;
}

// Construction takes two steps because init calls weak_from_this, which yields an empty pointer
// until a shared_ptr owns the object. From inside the constructor every listener and observer
// would hold a dead reference.
std::shared_ptr<BWShareService> BWShareService::create(Options options) {
  std::shared_ptr<BWShareService> service(new BWShareService(std::move(options)));
  service->init();
  return service;
}

BWShareService::BWShareService(Options options) : mOptions(std::move(options)) {}

BWShareService::~BWShareService() {
  // The observers' weak references can no longer be locked by now, so a notification arriving
  // during destruction finds no service and does nothing.
  mRegistrations.clear();
  if (mShareChannel) {
    // The registry knows the listener by raw pointer, so it has to let go before the member that
    // owns the listener is destroyed.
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
  // With installGlobals off, job helper, logger, core local user and watchdog stay as the process
  // has them, so a second service can exist beside the default one without replacing them.
  if (mOptions.installGlobals) {
    sdk::common::JobHelper::setJobHelper(
        std::make_shared<app::JobHelperImpl>(mOptions.dispatcher));
    if (!mOptions.logInstalled) {
      LogMgr::addLogger(mOptions.logSink ? mOptions.logSink : new ConsoleLogger(LOG_WARN));
    }
    // The log manager owns the sink once it is added; the options keep no second pointer to it.
    mOptions.logSink = nullptr;
    LocalUserManager::printLocalUser(
        local->deviceId(), sdk::common::StringToWString(local->userName()), local->userIcon(),
        local->appId(), local->appVer(), kReleaseChannel,
        local->osVer(), local->osType(), local->screenWidth(),
        local->screenHeight(), local->deviceCategory(), local->deviceModel());
    BWUtils::installCorePathConversions();
    BWDiscoveryReceiver::install();
    app::BWControlPortWatch::install();
    BWFileDownloader::installAsCoreDownloader();
  }

  // From here on mOptions.fileStore is set in both cases. The owned store is a member declared
  // before the channel that borrows it, so it is destroyed after it.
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
  // The service owns these listeners, so a strong reference in them would form a cycle and keep it
  // alive for ever.
  std::weak_ptr<BWShareService> weak = weak_from_this();
  mUserListener = std::make_unique<UserListener>(weak);
  mShareReceiveListener = std::make_unique<ShareReceiveListener>(weak);
  mShareChannel->addReceiveListener(mShareReceiveListener.get());
  mShareSendListener = std::make_unique<ShareSendListener>(weak);
  mShareChannel->addSendListener(mShareSendListener.get());
  mCloudRegister = std::make_shared<RegToCloudImpl>(weak);
  mShareChannel->setCloudRegister(mCloudRegister);
  if (mOptions.installGlobals) updateSysteminfo();
  // Comes last, so that a handler finds the channel and the listeners already in place.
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
    // Locking the weak reference keeps the service alive for the whole handler call; once it is
    // gone the notification is ignored.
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
    // The pointer form of any_cast gives null instead of throwing when the object holds something
    // other than a bool; such a notification is skipped.
    const bool* flag = std::any_cast<bool>(&n.object);
    if (flag) s.onAppEnterBackground(*flag);
  });
}
// --- role --------------------------------------------------------------------------------------

BWAirDropServicePtr BWShareService::ensureAirDrop() {
  // Makes the test and the creation one step: two threads asking at once get the same object.
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (mAirDrop) return mAirDrop;
  // A copy, because the object can be dropped and made again later, and mOptions must still hold
  // the original settings then.
  BWAirDropService::Options options = mOptions.airDrop;
  // Only the presence of the variables counts, not their value: BRINDLOW_UNDER_TEST=0 still
  // selects the in-process network, unless BRINDLOW_IN_NETNS is set too.
  if (!options.transport && std::getenv("BRINDLOW_UNDER_TEST") && !std::getenv("BRINDLOW_IN_NETNS")) {
    auto network = platform::multipeer::FakeNearbyNetwork::create();
    options.transport = [network] { return network->makeTransport(); };
  }
  if (!options.center) options.center = mCenter;
  if (!options.main) {
    std::weak_ptr<BWShareService> weak = weak_from_this();
    options.main = [weak](std::function<void()> task) {
      if (auto self = weak.lock()) self->mainAsync(std::move(task));
    };
  }
  if (!options.after) {
    auto dispatcher = mDispatcher;
    // Holds the dispatcher, not the service, so a delayed task still runs after the service has
    // gone.
    options.after = [dispatcher](std::chrono::milliseconds delay, std::function<void()> task) {
      dispatcher->main().after(delay, std::move(task));
    };
  }
  // Set unconditionally, unlike the settings above: both transports share one history and report
  // through the same listeners.
  options.history = mShareHistory;
  options.sendListener = shareSendListener();
  options.receiveListener = shareReceiveListener();
  std::weak_ptr<BWShareService> weak = weak_from_this();
  // Calls the observers directly on the reporting thread, sender's first, without the queueing of
  // callSendDelegate and callReceiveDelegate.
  options.remoteUserChanged = [weak](const BWUserInfoPtr& user, int32_t code) {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->sendDelegate()) delegate->remoteUserChanged(user, code);
    if (auto delegate = self->receiveDelegate()) delegate->remoteUserChanged(user, code);
  };
  mAirDrop = BWAirDropService::create(std::move(options));
  return mAirDrop;
}

BWAirDropServicePtr BWShareService::browseNearby() {
  BWAirDropServicePtr airDrop = ensureAirDrop();
  // Runs outside mLock on a local reference, so the object survives the call even if another
  // thread drops mAirDrop meanwhile.
  airDrop->startServiceAsSender();
  return airDrop;
}

// Null until a role or browseNearby has created the object; asking here does not create it.
BWAirDropServicePtr BWShareService::airDrop() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mAirDrop;
}

void BWShareService::asSender() {
  // The status is kept twice, in the application's local user and in the core's, and both must
  // change together; getLocalUserStatus reads only the first.
  BWUserInfo::localUser()->setStatus(sdk::channel::USER_STATUS_SEND);
  LocalUserManager::setStatus(sdk::channel::USER_STATUS_SEND);
  ensureAirDrop()->startServiceAsSender();
}

void BWShareService::asReceiver() {
  BWUserInfo::localUser()->setStatus(sdk::channel::USER_STATUS_RECEIVE);
  LocalUserManager::setStatus(sdk::channel::USER_STATUS_RECEIVE);
  LocalUserManager::setPresenceSsid(kReceiverPresenceSsid);
  // The limited broadcast address stands in here for an address of the device's own.
  LocalUserManager::onIpEvent(kReceiverBroadcastIp, true, true);
  ensureAirDrop()->startServiceAsReceiver();
}

int32_t BWShareService::getLocalUserStatus() const { return BWUserInfo::localUser()->status(); }
// --- accessors ---------------------------------------------------------------------------------

sdk::channel::IShareReceiveListener* BWShareService::shareReceiveListener() const {
  // Borrowed: the service keeps ownership, so the pointer must not be deleted or used after the
  // service has gone. The same holds for the two accessors below.
  return mShareReceiveListener.get();
}

sdk::channel::IShareSendListener* BWShareService::shareSendListener() const {
  return mShareSendListener.get();
}

sdk::channel::IUserListener* BWShareService::userListener() const { return mUserListener.get(); }
