// Reads the network state of the namespace the calling thread lives in: addresses from
// getifaddrs, links and the default route from rtnetlink, Wi-Fi mode, network name and BSSID
// from nl80211. What cannot be read is left out (a machine without Wi-Fi support simply has
// no wireless interface); nothing here throws.
#pragma once

#include <string>
#include <vector>

#include "platform/net/NetworkState.h"

namespace platform::net {

// Every IPv4 address of every interface, in the order the system lists them. The interface
// name is the address's label (usually the interface's name).
std::vector<Ipv4Address> listIpv4Addresses();

// Where a datagram to every host of one interface's subnet goes.
struct DirectedBroadcast {
  std::string interfaceName;  // the address's label, as in Ipv4Address
  std::string address;        // the interface's own address
  std::string broadcast;      // the subnet's broadcast address

  bool operator==(const DirectedBroadcast&) const = default;
};

// The subnet broadcast address of every IPv4 address whose interface is up, has carrier and
// can broadcast (neither loopback nor point-to-point), in the system's order, each broadcast
// address once. Subnets without one (/31, /32) and link-local addresses (169.254.x.y) are left
// out. Read afresh at each call: interfaces come and go.
std::vector<DirectedBroadcast> listDirectedBroadcasts();

// The whole state now, with the overrides applied.
NetworkSnapshot readSystemNetwork(const NetworkOverrides& overrides = {});

}  // namespace platform::net
