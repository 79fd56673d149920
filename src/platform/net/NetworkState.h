// The device's network state at one moment: every interface with its kind and IPv4 address,
// the joined Wi-Fi network, the device's own hotspot, and whether there is a default route.
//
// What counts as what:
// - the own hotspot: a wireless interface in access-point mode, or an interface a setting
//   marks as the device's hotspot, that is up and has an IPv4 address;
// - the local network: a wireless interface joined to a network, or a wired or virtual LAN
//   interface (Ethernet, veth, bridge, VLAN, ...), that is up with carrier and has an IPv4
//   address. A wired LAN has no network name unless a setting declares one;
// - cellular: a point-to-point or raw-IP modem interface (ppp, wwan) with an IPv4 address;
// - the internet: an IPv4 default route in the main table. Nothing is probed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace platform::net {

// One IPv4 address of an interface, as dotted texts. `broadcast` holds the broadcast address
// or, on a point-to-point link, the peer's address; texts the interface lacks stay empty.
struct Ipv4Address {
  std::string interfaceName;
  std::string address;
  std::string netmask;
  std::string broadcast;

  bool operator==(const Ipv4Address&) const = default;
};

enum class LinkKind {
  Loopback,
  Wired,     // a physical Ethernet device
  Wireless,  // an 802.11 interface
  Virtual,   // a virtual LAN device: veth, bridge, VLAN, macvlan, bond, dummy, ...
  Cellular,  // ppp or a raw-IP modem
  Tunnel,    // VPN and other tunnels: never the local network
};

const char* linkKindName(LinkKind kind);

struct NetworkInterface {
  std::string name;
  unsigned index = 0;
  LinkKind kind = LinkKind::Wired;
  bool up = false;       // administratively up
  bool running = false;  // has carrier
  bool accessPoint = false;  // serves a network of its own (AP mode, or declared so)
  std::optional<Ipv4Address> ipv4;  // the last IPv4 address listed for the interface
  std::string ssid;   // the joined (or served) network's name; empty when none
  std::string bssid;  // "aa:bb:cc:dd:ee:ff"; empty when unknown
  bool defaultRoute = false;  // an IPv4 default route leaves through this interface

  bool operator==(const NetworkInterface&) const = default;
};

struct NetworkSnapshot {
  std::vector<NetworkInterface> interfaces;  // by interface index
  std::vector<Ipv4Address> addresses;        // every IPv4 address, in the system's order
  bool internet = false;                     // an IPv4 default route exists

  const NetworkInterface* find(const std::string& name) const;
  // The device's own hotspot; null when there is none.
  const NetworkInterface* ownHotspot() const;
  // The interface that stands for the local network; null when there is none. Of several,
  // the one carrying the default route, then one whose address is not link-local, then
  // wireless before wired before virtual, then the lowest index.
  const NetworkInterface* localNetwork() const;
  // A cellular interface with an address; null when there is none.
  const NetworkInterface* cellular() const;
};

// What the rest of the program sees of a snapshot; two snapshots with equal summaries are the
// same network state, so a re-read that yields an equal summary is no change.
struct NetworkSummary {
  enum class Kind { None, OwnHotspot, LocalNetwork, Cellular };
  Kind kind = Kind::None;
  std::string interfaceName;
  std::string address;
  std::string netmask;
  std::string gateway;  // the chosen address's broadcast or point-to-point peer address
  std::string ssid;
  std::string bssid;
  bool wired = false;  // the local network is a wired or virtual LAN
  bool internet = false;

  bool operator==(const NetworkSummary&) const = default;
  std::string description() const;
};

NetworkSummary summarize(const NetworkSnapshot& snapshot);

// Declared facts about interfaces that the system cannot tell (or that a test in a network
// namespace wants to pretend): a network name and BSSID, or that the interface is this
// device's own hotspot. Applied by the system reader on top of what it finds.
struct InterfaceOverride {
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
  bool ownHotspot = false;

  bool operator==(const InterfaceOverride&) const = default;
};

struct NetworkOverrides {
  std::map<std::string, InterfaceOverride> interfaces;  // by interface name

  // The user-defaults key holding the overrides: an object keyed by interface name whose
  // values are objects with "ssid" and "bssid" (texts) and "hotspot" (a flag).
  static constexpr const char* kDefaultsKey = "network.interfaces";
  static NetworkOverrides fromDefaults(const UserDefaults& defaults);
  // Stores the overrides under kDefaultsKey; false when the store could not be written.
  bool saveTo(UserDefaults& defaults) const;

  void apply(NetworkSnapshot& snapshot) const;
  bool empty() const { return interfaces.empty(); }
  bool operator==(const NetworkOverrides&) const = default;
};

}  // namespace platform::net
