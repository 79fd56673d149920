// What a device tells about itself in every online presence: its application, system and
// screen. One type for the presence that carries the facts, the core's user record that
// keeps them and the application's user that shows them, so the three cannot drift apart
// in names or integer types.
#pragma once

#include <cstdint>
#include <string>

namespace sdk::channel {

struct DeviceFacts {
  std::string appId;           // "app_id"
  int32_t appVer = 0;          // "app_ver"
  int32_t osVer = 0;           // "os_ver": the system's major version
  int32_t screenWidth = 0;     // "screen_width"
  int32_t screenHeight = 0;    // "screen_height"
  std::string osType;          // "os_type": "ios", "android", "windows", ...
  std::string deviceCategory;  // "device_category": "phone", "pc", ...
  std::string deviceModel;     // "device_model"
  std::string releaseChannel;  // "release_channel"

  bool operator==(const DeviceFacts&) const = default;
};

}  // namespace sdk::channel
