// How the device is connected right now: the chosen interface's IPv4 address, netmask and
// gateway (its broadcast or point-to-point peer address), the joined network's SSID and BSSID,
// and the flags Wi-Fi (on a local network), cellular, internet (a default route) and own
// hotspot; plus the marks that say what changed since the last announcement.
//
// On Linux a wired or virtual LAN counts as the local network: `wifiEnabled` is set for it,
// `wiredNetwork` tells it apart, and it has no network name unless a setting declares one.
//
// Every field is guarded by the object's lock, so the watcher's thread may update the info
// while the main thread and the sharing service read it. The change marks are cleared only
// by takeChanges() (the announcement on the main thread).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/network/BWHotspot.h"
#include "platform/net/NetworkState.h"

class BWNetworkInfo {
 public:
  BWNetworkInfo() = default;
  BWNetworkInfo(const BWNetworkInfo&) = delete;
  BWNetworkInfo& operator=(const BWNetworkInfo&) = delete;

  bool isWifiEnabled() const;
  bool isInternetEnabled() const;
  bool isHotspotEnabled() const;
  bool isCellularEnabled() const;
  bool isWiredNetwork() const;
  bool wifiChanged() const;
  bool celluarChanged() const;
  bool internetChanged() const;
  std::string address() const;
  std::string netmask() const;
  std::string gateway() const;
  std::string SSID() const;
  // The interface the address belongs to (eth0, wlan0); empty without an address.
  std::string interfaceName() const;
  // What to call the local network before a person: its declared name (SSID), else for a
  // wired LAN its interface's name; empty when neither.
  std::string networkName() const;
  std::string BSSID() const;

  // Each setter stores a different value and marks the change; the same value changes
  // nothing. A Wi-Fi or own-hotspot change is a local-network change (wifiChanged).
  void setWifiEnabled(bool enabled);
  void setHotspotEnabled(bool enabled);
  void setCellularEnabled(bool enabled);
  void setInternetEnabled(bool enabled);
  void setWiredNetwork(bool wired);
  // An address that differs from the stored one in address, netmask or gateway replaces it
  // and marks a local-network change; none clears a stored address and marks the change.
  void assignAddress(const std::optional<BWNetAddress>& address);
  // A network whose SSID differs from the stored one replaces SSID and BSSID and marks a
  // local-network change; the same SSID only takes the BSSID (moving between access points
  // of one network is no change). None clears a stored SSID and marks the change.
  void assignHotspot(const std::optional<BWHotspot>& hotspot);

  // Applies one reading of the network at once, under one lock: the own hotspot, else the
  // local network (with its name), else cellular, else nothing; the address of the chosen
  // interface; the internet flag. Each field marks a change only when it differs, so an
  // unchanged network marks nothing. Turning Wi-Fi off keeps SSID and BSSID.
  void applyNetworkState(const platform::net::NetworkSummary& summary);

  // True when on a local network that has a name (or is a wired LAN) and an address of at
  // least 7 characters that begins neither with "0." nor with "169.254".
  bool hasValidWifi() const;

  struct Changes {
    bool localNetwork = false;
    bool internet = false;
    std::string address;
  };
  // Reads and clears the local-network and internet marks.
  Changes takeChanges();

  // "BWNetworkInfo[address=..., SSID=..., wifi=Yes|No, celluar=..., internet=..., hotspot=...]".
  std::string description() const;

 private:
  void setWifiEnabledLocked(bool enabled);
  void setHotspotEnabledLocked(bool enabled);
  void setCellularEnabledLocked(bool enabled);
  void setInternetEnabledLocked(bool enabled);
  void assignAddressLocked(const std::optional<BWNetAddress>& address);
  void assignHotspotLocked(const std::optional<BWHotspot>& hotspot);

  mutable std::mutex mMutex;
  bool mWifiEnabled = false;
  bool mInternetEnabled = false;
  bool mHotspotEnabled = false;
  bool mCellularEnabled = false;
  bool mWiredNetwork = false;
  bool mWifiChanged = false;
  bool mCelluarChanged = false;
  bool mInternetChanged = false;
  std::string mAddress;
  std::string mNetmask;
  std::string mGateway;
  std::string mSSID;
  std::string mBSSID;
  std::string mInterfaceName;
};

using BWNetworkInfoPtr = std::shared_ptr<BWNetworkInfo>;
