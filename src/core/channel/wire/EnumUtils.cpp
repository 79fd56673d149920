/*
 * Maps the type byte of a packet header to the word Packet::toString prints.
 */
#include "core/channel/wire/EnumUtils.h"

namespace sdk::channel {

std::string EnumUtils::ConvertPacketType(char type) {
  switch (type) {
    case 0:
      return "HEARTBEAT";
    case 1:
      return "GENERAL";
    default:
      return "";
  }
}

}  // namespace sdk::channel
