/*
 * Builds one-line texts of a network and of an address, leaving empty fields blank.
 */
#include "app/network/BWHotspot.h"

std::string BWHotspot::description() const {
  return "BWHotspot[SSID=" + SSID + ", BSSID=" + BSSID + "]";
}

std::string BWNetAddress::description() const {
  return "BWNetAddress[name=" + name + ", ip=" + address + ", netmask=" + netmask +
         ", gatewary=" + gateway + "]";
}
