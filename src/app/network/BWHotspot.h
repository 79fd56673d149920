// The joined Wi-Fi network, and one IPv4 address of an interface.
#pragma once

#include <string>

struct BWHotspot {
  std::string SSID;
  std::string BSSID;

  bool operator==(const BWHotspot&) const = default;
  // "BWHotspot[SSID=..., BSSID=...]".
  std::string description() const;
};

struct BWNetAddress {
  std::string name;     // the interface's name (its address label), such as eth0
  std::string address;  // dotted IPv4 texts; a value the interface lacks is empty
  std::string netmask;
  std::string gateway;  // the interface's broadcast or point-to-point peer address

  bool operator==(const BWNetAddress&) const = default;
  // "BWNetAddress[name=..., ip=..., netmask=..., gatewary=...]".
  std::string description() const;
};
