// A decoded network name of the program's hotspots.
//
// A hotspot opened by the program on another device is named
//   <work mode A-F><3 to 6 index characters, no "-">-<owner's name in Base64, or "unknown">
// and the index characters tell where the owner's server listens (the subnet), the owner's
// icon and how to find the network's password. Index characters take their values from the
// 62-character alphabet 0-9, a-z, A-Z.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct BWBrindlowWifiInfo {
  std::string workMode;  // the first character of the name, "A" to "F"
  uint32_t subnetIndex = 0;    // 0 to 3
  uint32_t passwordIndex = 0;  // 0 to 3
  uint32_t iconIndex = 0;      // the owner's icon
  std::optional<std::string> userName;  // empty when the name part is not Base64 of UTF-8
  std::optional<std::string> password;  // empty when the name carries none

  // The owner's subnet: index 1 "192.168.1", 2 "192.168.173", 3 "192.168.137", otherwise
  // "192.168.43".
  std::string subnet() const;
  // The owner's address: the subnet's ".1".
  std::string serverAddress() const;

  bool operator==(const BWBrindlowWifiInfo&) const = default;
};
