// The device's network interfaces and joined network, the private address ranges that
// hotspots use, and the program's hotspot names (see BWBrindlowWifiInfo.h).
//
// On Linux "the interface of the own hotspot, else the Wi-Fi or LAN interface, else the
// cellular one" is decided by the platform's network state (platform/net): a wireless
// interface in access-point mode (or one a setting marks) is the own hotspot; a joined
// wireless interface or a wired or virtual LAN interface is the local network. The state is
// read through a replaceable reader, so tests can give their own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/network/BWBrindlowWifiInfo.h"
#include "app/network/BWHotspot.h"
#include "platform/net/NetworkState.h"

class BWNetworkUtils {
 public:
  using AddressMap = std::map<std::string, BWNetAddress>;
  using SnapshotReader = std::function<platform::net::NetworkSnapshot()>;

  // Every IPv4 address by interface name (address label); an interface with several keeps
  // the last one listed.
  static AddressMap getIpAddresses();
  // The own hotspot's address, else the local network's, else the cellular one's.
  static std::optional<BWNetAddress> getIPAddress();
  // The joined network's name; none when not on a named network.
  static std::optional<std::string> getSSID();
  // The joined network's name and BSSID; none when not on a named network.
  static std::optional<BWHotspot> getApInfo();

  // The same, from a state already read.
  static std::optional<BWNetAddress> ipAddressIn(const platform::net::NetworkSnapshot& snapshot);
  static std::optional<BWHotspot> apInfoIn(const platform::net::NetworkSnapshot& snapshot);

  // The index alphabet: 0-9, a-z, A-Z (a character's position is its value).
  static const std::string& charArray();
  // The position of the character in the alphabet, -1 when it is not in it.
  static int indexOfChar(char c);

  // Whether the network name is one of the program's hotspot names: one of the work-mode
  // letters (ABCDEF by default), 3 to 6 characters other than "-", "-", and a character that
  // is not white space.
  static bool isBrindlowWifi(const std::string& ssid);
  static bool isBrindlowWifiWithWorkType(const std::string& ssid, const std::string& letters);
  // The decoded name; none when the name is not a hotspot name.
  static std::optional<BWBrindlowWifiInfo> brindlowWifiInfoFromSSID(const std::string& ssid);
  // The decoded name of the joined network; none when not on one of the program's hotspots.
  static std::optional<BWBrindlowWifiInfo> brindlowWifiInfo();
  // The hotspot owner's address when on one of the program's hotspots, else "".
  static std::string getHotspotIp();
  static bool isHotspotClient();

  // Whether the dotted IPv4 address lies in one of the subnets hotspots use: 192.168.1.x,
  // 192.168.43.x, 172.20.10.x, 192.168.137.x, 192.168.173.x (whole octets compared).
  static bool isPrivateWifi(const std::string& address);
  // Whether it lies in 172.20.10.x, the subnet of a phone's own personal hotspot.
  static bool isIosPrivateWifi(const std::string& address);

  // The first call of the process stores the joined network's name, when there is one, as
  // the network the device started on (announced to peers); later calls do nothing.
  static void saveOriginWifiInfo();

  // The reader of the network state: the system's (with the overrides of the standard user
  // defaults) unless replaced; an empty function restores it.
  static void setSnapshotReader(SnapshotReader reader);
  static platform::net::NetworkSnapshot readSnapshot();

  // The fixed password of the program's hotspots (password index 1).
  static constexpr const char* kFixedPassword = "40917253";
};
