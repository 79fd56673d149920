/*
 * Keeps the connection state behind one mutex and records what changed. The public setters take
 * the lock and hand over to the Locked variants, which expect it to be held already; this lets
 * applyNetworkState() run several of them in one critical section, since the mutex is not
 * recursive. A mark is raised where a stored value is replaced by a different one, and
 * takeChanges() hands the marks on together with the address. Readers therefore see either the
 * state before a reading or the state after it, within one call.
 */
#include "app/network/BWNetworkInfo.h"

using Lock = std::lock_guard<std::mutex>;
using platform::net::NetworkSummary;

// The value is copied while the lock is held, so a returned string stays intact when another
// thread writes. Two getter calls in a row may still fall on either side of an update.
#define BW_LOCKED_GETTER(type, name, field) \
  type BWNetworkInfo::name() const {        \
    Lock lock(mMutex);                      \
    return field;                           \
  }

BW_LOCKED_GETTER(bool, isWifiEnabled, mWifiEnabled)
BW_LOCKED_GETTER(bool, isInternetEnabled, mInternetEnabled)
BW_LOCKED_GETTER(bool, isHotspotEnabled, mHotspotEnabled)
BW_LOCKED_GETTER(bool, isCellularEnabled, mCellularEnabled)
BW_LOCKED_GETTER(bool, isWiredNetwork, mWiredNetwork)
BW_LOCKED_GETTER(bool, wifiChanged, mWifiChanged)
BW_LOCKED_GETTER(bool, celluarChanged, mCelluarChanged)
BW_LOCKED_GETTER(bool, internetChanged, mInternetChanged)
BW_LOCKED_GETTER(std::string, address, mAddress)
BW_LOCKED_GETTER(std::string, netmask, mNetmask)
BW_LOCKED_GETTER(std::string, gateway, mGateway)
BW_LOCKED_GETTER(std::string, SSID, mSSID)
BW_LOCKED_GETTER(std::string, BSSID, mBSSID)

#undef BW_LOCKED_GETTER

void BWNetworkInfo::setWifiEnabled(bool enabled) {
  Lock lock(mMutex);
  setWifiEnabledLocked(enabled);
}

void BWNetworkInfo::setHotspotEnabled(bool enabled) {
  Lock lock(mMutex);
  setHotspotEnabledLocked(enabled);
}

void BWNetworkInfo::setCellularEnabled(bool enabled) {
  Lock lock(mMutex);
  setCellularEnabledLocked(enabled);
}

void BWNetworkInfo::setInternetEnabled(bool enabled) {
  Lock lock(mMutex);
  setInternetEnabledLocked(enabled);
}

void BWNetworkInfo::setWiredNetwork(bool wired) {
  Lock lock(mMutex);
  if (mWiredNetwork == wired) return;
  mWiredNetwork = wired;
  mWifiChanged = true;
}

void BWNetworkInfo::assignAddress(const std::optional<BWNetAddress>& address) {
  Lock lock(mMutex);
  assignAddressLocked(address);
}

void BWNetworkInfo::assignHotspot(const std::optional<BWHotspot>& hotspot) {
  Lock lock(mMutex);
  assignHotspotLocked(hotspot);
}

void BWNetworkInfo::setWifiEnabledLocked(bool enabled) {
  // Marks record that something happened, not the net difference: switching off and on again
  // before an announcement leaves the mark set.
  if (mWifiEnabled == enabled) return;
  mWifiEnabled = enabled;
  mWifiChanged = true;
}

void BWNetworkInfo::setHotspotEnabledLocked(bool enabled) {
  if (mHotspotEnabled == enabled) return;
  mHotspotEnabled = enabled;
  mWifiChanged = true;
}

void BWNetworkInfo::setCellularEnabledLocked(bool enabled) {
  if (mCellularEnabled == enabled) return;
  mCellularEnabled = enabled;
  mCelluarChanged = true;
}

void BWNetworkInfo::setInternetEnabledLocked(bool enabled) {
  if (mInternetEnabled == enabled) return;
  mInternetEnabled = enabled;
  mInternetChanged = true;
}

void BWNetworkInfo::assignAddressLocked(const std::optional<BWNetAddress>& address) {
  // Stored ahead of the early returns and without a mark, so the same address moving from eth0 to
  // wlan0 updates the name quietly.
  mInterfaceName = address ? address->name : std::string();
  if (!address || address->address.empty()) {
    // An empty mAddress stands for having no address. The netmask and gateway are stored only
    // along with a non-empty address, so they are empty here too.
    if (mAddress.empty()) return;
    mAddress.clear();
    mNetmask.clear();
    mGateway.clear();
    mWifiChanged = true;
    return;
  }
  if (mAddress == address->address && mNetmask == address->netmask &&
      mGateway == address->gateway) {
    return;
  }
  mAddress = address->address;
  mNetmask = address->netmask;
  mGateway = address->gateway;
  mWifiChanged = true;
}

void BWNetworkInfo::assignHotspotLocked(const std::optional<BWHotspot>& hotspot) {
  if (!hotspot || hotspot->SSID.empty()) {
    // The BSSID is stored only with a non-empty SSID, so testing the SSID covers both.
    if (mSSID.empty()) return;
    mSSID.clear();
    mBSSID.clear();
    mWifiChanged = true;
    return;
  }
  if (mSSID == hotspot->SSID) {
    mBSSID = hotspot->BSSID;
    return;
  }
  mSSID = hotspot->SSID;
  mBSSID = hotspot->BSSID;
  mWifiChanged = true;
}

void BWNetworkInfo::applyNetworkState(const NetworkSummary& summary) {
  Lock lock(mMutex);
  // The kind holds a single value, so at most one of the hotspot, Wi-Fi and cellular flags is on
  // afterwards.
  const bool hotspot = summary.kind == NetworkSummary::Kind::OwnHotspot;
  const bool lan = summary.kind == NetworkSummary::Kind::LocalNetwork;
  setHotspotEnabledLocked(hotspot);
  setWifiEnabledLocked(lan);
  setCellularEnabledLocked(summary.kind == NetworkSummary::Kind::Cellular);
  const bool wired = lan && summary.wired;
  if (mWiredNetwork != wired) {
    mWiredNetwork = wired;
    mWifiChanged = true;
  }
  // Only a local-network reading touches the name. After a spell on cellular, returning to the
  // same SSID is marked through the Wi-Fi flag, not through the name.
  if (lan) {
    assignHotspotLocked(summary.ssid.empty()
                            ? std::nullopt
                            : std::optional<BWHotspot>(BWHotspot{summary.ssid, summary.bssid}));
  }
  if (summary.kind == NetworkSummary::Kind::None) {
    assignAddressLocked(std::nullopt);
  } else {
    assignAddressLocked(
        BWNetAddress{summary.interfaceName, summary.address, summary.netmask, summary.gateway});
  }
  setInternetEnabledLocked(summary.internet);
}

std::string BWNetworkInfo::interfaceName() const {
  Lock lock(mMutex);
  return mInterfaceName;
}

std::string BWNetworkInfo::networkName() const {
  Lock lock(mMutex);
  if (!mSSID.empty()) return mSSID;
  return mWifiEnabled && mWiredNetwork ? mInterfaceName : std::string();
}

bool BWNetworkInfo::hasValidWifi() const {
  Lock lock(mMutex);
  if (!mWifiEnabled || (mSSID.empty() && !mWiredNetwork)) return false;
  if (mAddress.size() < 7) return false;
  return mAddress.rfind("0.", 0) != 0 && mAddress.rfind("169.254", 0) != 0;
}

BWNetworkInfo::Changes BWNetworkInfo::takeChanges() {
  Lock lock(mMutex);
  // Marks and address are copied under the same lock that clears the marks, so the address belongs
  // to the announced state and a later change waits for the next call.
  Changes changes{mWifiChanged, mInternetChanged, mAddress};
  mWifiChanged = false;
  mInternetChanged = false;
  return changes;
}

std::string BWNetworkInfo::description() const {
  Lock lock(mMutex);
  const auto yes = [](bool v) { return v ? "Yes" : "No"; };
  return "BWNetworkInfo[address=" + mAddress + ", SSID=" + mSSID + ", wifi=" + yes(mWifiEnabled) +
         ", celluar=" + yes(mCellularEnabled) + ", internet=" + yes(mInternetEnabled) +
         ", hotspot=" + yes(mHotspotEnabled) + "]";
}
