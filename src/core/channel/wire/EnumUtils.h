// Names of the channel's enumerated values, for logs.
#pragma once

#include <string>

namespace sdk::channel {

class EnumUtils {
 public:
  // 0 "HEARTBEAT", 1 "GENERAL", any other value an empty text.
  static std::string ConvertPacketType(char type);
};

}  // namespace sdk::channel
