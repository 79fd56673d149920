// Receives discovery datagrams: the sender's address and the datagram's text wrapped
// in a general packet.
#pragma once

#include <memory>
#include <string>

namespace sdk::channel {

class Packet;

class DiscoveryPacketListener {
 public:
  virtual ~DiscoveryPacketListener() = default;
  virtual void onPacket(const std::string& ip, std::shared_ptr<Packet> packet) = 0;
};

}  // namespace sdk::channel
