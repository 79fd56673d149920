// Frames of the control port written by hand, as a peer (or a hostile one) puts them on the
// wire: headers of any version, type and length, and messages framed as the program frames
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/channel/wire/Message.h"
#include "core/channel/wire/Packet.h"
#include "core/common/JsonUtils.h"

namespace brindlow::test {

// A packet header with any version, type and length.
inline std::string rawHeader(uint8_t version, uint8_t type, uint32_t length) {
  std::string h(sdk::channel::Packet::kHeaderSize, '\0');
  h[0] = static_cast<char>(version);
  h[1] = static_cast<char>(type);
  for (int i = 0; i < 4; ++i) {
    h[2 + static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
  return h;
}

// A general packet carrying the body, framed as the program frames it.
inline std::string frame(const std::string& body) {
  sdk::channel::GeneralPacket packet(body);
  char header[sdk::channel::Packet::kHeaderSize] = {};
  packet.writeHeader(header);
  return std::string(header, sizeof header) + body;
}

// A heartbeat: the six bytes a connecting peer says first.
inline std::string heartbeat() {
  sdk::channel::HeartbeatPacket packet;
  char header[sdk::channel::Packet::kHeaderSize] = {};
  packet.writeHeader(header);
  return std::string(header, sizeof header);
}

inline Json::Value messageJson(const sdk::channel::MessagePtr& message) {
  sdk::common::JsonPtr out;
  message->write(out);
  return *out;
}

inline std::string frameJson(const Json::Value& json) { return frame(jsonToString(json)); }

}  // namespace brindlow::test
