// Reads the network state of the namespace the calling thread lives in: addresses from
// getifaddrs, links and the default route from rtnetlink, Wi-Fi mode, network name and BSSID
// from nl80211. What cannot be read is left out (a machine without Wi-Fi support simply has
// no wireless interface); nothing here throws.
#pragma once

#include <vector>

#include "platform/net/NetworkState.h"

namespace platform::net {

// Every IPv4 address of every interface, in the order the system lists them. The interface
// name is the address's label (usually the interface's name).
std::vector<Ipv4Address> listIpv4Addresses();

// The whole state now, with the overrides applied.
NetworkSnapshot readSystemNetwork(const NetworkOverrides& overrides = {});

}  // namespace platform::net
