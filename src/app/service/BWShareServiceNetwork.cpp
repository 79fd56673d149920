// The sharing service's network: the local network state handed to the core, and what a
// changed network, or a changed internet reachability, does to sharing.
#include "app/network/BWNetworkManager.h"
#include "app/network/BWNetworkUtils.h"
#include "app/service/BWShareService.h"
#include "app/service/BWShareServiceInternal.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"

using bw_share_service_internal::kTag;

// --- network -----------------------------------------------------------------------------------
BWNetworkInfoPtr BWShareService::currentNetworkInfo() const {
  if (mOptions.currentNetworkInfo) return mOptions.currentNetworkInfo();
  return BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
}

void BWShareService::setupNetworkInfo(const BWNetworkInfoPtr& info) {
  if (!info) return;
  AppliedNetwork applied{info->SSID(), info->BSSID(), info->address(), info->netmask(),
                         info->gateway(), info->isInternetEnabled()};
  // An address that counts as private Wi-Fi overrides the reported internet state, so the core is
  // told there is none.
  if (applied.internet && BWNetworkUtils::isPrivateWifi(applied.address)) applied.internet = false;
  {
    // Both fields change under one lock, so they always describe the same network. The lock is
    // released before the core is called.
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
  // Missing network information counts as unsupported and also stops sharing.
  if (!supported) {
    LogMgr::info(kTag, "local network not supported: sharing stops");
    stopService();
    return;
  }
  // Internet is set to false on both sides of the comparison, so only the five local values
  // decide. If just the reachability went from true to false, the networks still count as the same
  // and nothing restarts.
  AppliedNetwork now{info->SSID(), info->BSSID(), info->address(), info->netmask(),
                     info->gateway(), false};
  bool same = false;
  {
    std::lock_guard<std::mutex> lock(mNetworkLock);
    // Before any network has been applied there is nothing to compare, so the first one always
    // counts as changed.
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
  // The core gets the new network first, so that a start or restart below works with the new
  // values.
  setupNetworkInfo(info);
  if (!keepAirDrop()) {
    stopService();
    return;
  }
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    // The flag is copied under the lock and acted on after its release, so the lock is not held
    // while the service starts.
    restart = mTargetServerEnabled;
  }
  if (restart) {
    // The captured pointer keeps the service alive until the queued restart has run.
    auto self = shared_from_this();
    mQueue->async([self] { self->restartBlock(); });
  } else {
    startService();
  }
}

// This only hands the state over again and neither starts nor stops sharing; missing information
// is ignored.
void BWShareService::onInternetChanged() { setupNetworkInfo(currentNetworkInfo()); }
