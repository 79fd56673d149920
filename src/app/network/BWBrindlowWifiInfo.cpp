/*
 * Turns a decoded subnet index into address texts, so index 2 gives the server address
 * 192.168.173.1.
 */
#include "app/network/BWBrindlowWifiInfo.h"

std::string BWBrindlowWifiInfo::subnet() const {
  switch (subnetIndex) {
    case 1:
      return "192.168.1";
    case 2:
      return "192.168.173";
    case 3:
      return "192.168.137";
    default:
      return "192.168.43";
  }
}

std::string BWBrindlowWifiInfo::serverAddress() const { return subnet() + ".1"; }
