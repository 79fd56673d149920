// Splits a received byte stream into packets.
#pragma once

#include <cstddef>

#include "core/channel/wire/Packet.h"

namespace sdk::channel {

// Incremental reader of the packet stream: feed it the bytes as they arrive, in any
// chunking, and it reports each header and each complete general packet.
//
// A heartbeat header that announces a body is still a heartbeat; the announced bytes
// (at most the length limit) are read and dropped so the stream stays in step.
// After a refused header the framer consumes nothing more.
class PacketFramer {
 public:
  enum class State {
    Header,    // collecting the 6 header bytes
    Body,      // filling a general packet's body
    Skip,      // dropping the bytes a heartbeat header announced
    Failed,    // a header was refused
  };

  // What one call of feed() found. At most one header and one finished packet: feed
  // stops right after a header (with its packet when the body is empty) or a body.
  struct Step {
    std::size_t consumed = 0;
    PacketPtr header;      // the packet of a header completed in this step
    PacketPtr completed;   // a general packet whose body is complete
    bool badHeader = false;
  };

  Step feed(const char* data, std::size_t size);

  State state() const { return mState; }
  // Bytes gathered of the current header, body or skipped span, and how many it needs.
  std::size_t have() const;
  std::size_t need() const;

 private:
  State mState = State::Header;
  char mHeader[Packet::kHeaderSize] = {};
  std::size_t mHeaderHave = 0;
  PacketPtr mPacket;
  std::size_t mBodyHave = 0;
  std::size_t mSkipLeft = 0;
  std::size_t mSkipTotal = 0;
};

}  // namespace sdk::channel
