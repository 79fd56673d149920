/*
 * Carries each reading of the network from the source to the observers. A snapshot is summarized,
 * applied to the shared info under mMutex, and followed by a block queued on the main loop, which
 * takes the marks and announces them without holding mMutex. The source's listener and the queued
 * blocks hold only weak references, so neither keeps the manager alive.
 */
#include "app/network/BWNetworkManager.h"

#include "app/foundation/database/BWUserInfo.h"
#include "app/network/BWNetworkUtils.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"

using platform::net::NetworkSnapshot;

namespace {
constexpr const char* kTag = "BWNetworkManager";
}

std::shared_ptr<BWNetworkManager> BWNetworkManager::create(Options options) {
  // The constructor is private, which rules out make_shared, and weak_from_this() works only when
  // a shared_ptr owns the object.
  return std::shared_ptr<BWNetworkManager>(new BWNetworkManager(std::move(options)));
}

std::shared_ptr<BWNetworkManager> BWNetworkManager::defaultNetworkManager() {
  static const std::shared_ptr<BWNetworkManager> manager = [] {
    BWUserInfo::setHotspotClientTest([] { return BWNetworkUtils::isHotspotClient(); });
    Options options;
    options.source = std::make_shared<platform::net::NetworkWatcher>(
        [] { return BWNetworkUtils::readSnapshot(); },
        std::make_unique<platform::net::NetlinkEventSource>());
    return create(std::move(options));
  }();
  return manager;
}

bool BWNetworkManager::supportTarvolo(const BWNetworkInfo& info) {
  return (info.isWifiEnabled() && info.hasValidWifi()) || info.isHotspotEnabled();
}

BWNetworkManager::BWNetworkManager(Options options) : mOptions(std::move(options)) {
  // Filling the defaults here spares later code the tests for empty. The dispatcher alone stays as
  // given and is looked up at each announcement.
  if (!mOptions.source) mOptions.source = std::make_shared<platform::net::NetworkWatcher>();
  if (!mOptions.center) mOptions.center = &platform::notify::NotificationCenter::defaultCenter();
  if (!mOptions.setHostAddress) {
    mOptions.setHostAddress = [](const std::string& address) {
      BWUserInfo::localUser()->setHostAddress(address);
    };
  }
}

BWNetworkManager::~BWNetworkManager() { mOptions.source->stop(); }

void BWNetworkManager::apply(const NetworkSnapshot& snapshot) {
  const platform::net::NetworkSummary summary = platform::net::summarize(snapshot);
  mInfo->applyNetworkState(summary);
  LogMgr::debug(kTag, "network: %s", summary.description().c_str());
  checkAndSendNotification();
}

void BWNetworkManager::updateNetworkInfo() {
  std::lock_guard<std::mutex> lock(mMutex);
  apply(mOptions.source->read());
}

bool BWNetworkManager::startNotification() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mWatching) return true;
  // Read before the watch starts, so the info is current even when start() fails.
  apply(mOptions.source->read());
  std::weak_ptr<BWNetworkManager> weak = weak_from_this();
  // mMutex is held during start(), so a report from the watcher's thread waits until mWatching is
  // set instead of being dropped. The source must not call the listener on this thread from within
  // start(), because the mutex is not recursive.
  mWatching = mOptions.source->start([weak](const NetworkSnapshot& snapshot) {
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> selfLock(self->mMutex);
      // A report that was waiting for the lock while stopNotification() cleared the flag is
      // dropped here.
      if (self->mWatching) self->apply(snapshot);
    }
  });
  if (!mWatching) LogMgr::warn(kTag, "cannot watch network changes");
  return mWatching;
}

void BWNetworkManager::stopNotification() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mWatching) return;
    mWatching = false;
  }
  // Outside the lock: the watcher's thread may be waiting for it in its listener.
  mOptions.source->stop();
}

bool BWNetworkManager::isWatching() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWatching;
}

void BWNetworkManager::checkAndSendNotification() {
  auto dispatcher = mOptions.dispatcher ? mOptions.dispatcher : platform::dispatch::Dispatcher::shared();
  std::weak_ptr<BWNetworkManager> weak = weak_from_this();
  // Queued after every reading, changed or not. When several blocks pile up, the first takes all
  // the marks and the others find none.
  dispatcher->main().async([weak] {
    if (auto self = weak.lock()) self->announce();
  });
}

void BWNetworkManager::announce() {
  const BWNetworkInfo::Changes changes = mInfo->takeChanges();
  using platform::notify::Notification;
  if (changes.localNetwork) {
    // Set before the post, so observers already find the new address. When both marks are set, the
    // same address is handed over twice.
    mOptions.setHostAddress(changes.address);
    LogMgr::info(kTag, "local network changed: %s", mInfo->description().c_str());
    mOptions.center->post(Notification(kLocalNetworkChanged, mInfo));
  }
  if (changes.internet) {
    mOptions.setHostAddress(changes.address);
    mOptions.center->post(Notification(kInternetChanged, mInfo));
  }
}
