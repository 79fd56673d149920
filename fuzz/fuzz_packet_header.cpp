// Peer bytes through the header parser and the stream framer of the pipe.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/channel/wire/Packet.h"
#include "core/channel/wire/PacketFramer.h"

using sdk::channel::GeneralPacket;
using sdk::channel::Packet;
using sdk::channel::PacketFramer;
using sdk::channel::PacketPtr;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Invariants of any packet the parser or the framer hands out.
void checkPacket(const PacketPtr& packet) {
  check(packet->getVersion() == 1);
  check(packet->getLength() <= Packet::kMaxBodyLength);
  if (packet->getType() == Packet::kTypeGeneral) {
    const char* body = packet->getBodyBuffer();
    check(body != nullptr);
    check(body[packet->getLength()] == '\0');
  } else {
    check(packet->getType() == Packet::kTypeHeartbeat);
    check(packet->getBodyBuffer() == nullptr);
  }
  // Writing the header back gives a header that parses to the same packet kind.
  char header[Packet::kHeaderSize] = {};
  packet->writeHeader(header);
  PacketPtr again = Packet::createFromHeader(header);
  check(again && again->getType() == packet->getType() &&
        again->getLength() == packet->getLength());
  (void)packet->toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size >= Packet::kHeaderSize) {
    PacketPtr packet = Packet::createFromHeader(bytes);
    if (packet) checkPacket(packet);
  }

  // The whole input as a received stream, read in chunks whose size the input picks.
  std::size_t chunk = size > 0 ? static_cast<std::size_t>(data[0] % 23) + 1 : 1;
  PacketFramer framer;
  std::size_t offset = 0;
  bool failed = false;
  while (offset < size && !failed) {
    std::size_t end = offset + chunk < size ? offset + chunk : size;
    while (offset < end) {
      PacketFramer::Step step = framer.feed(bytes + offset, end - offset);
      check(step.consumed <= end - offset);
      offset += step.consumed;
      if (step.header) checkPacket(step.header);
      if (step.completed) {
        checkPacket(step.completed);
        check(step.completed->getType() == Packet::kTypeGeneral);
        auto* general = static_cast<GeneralPacket*>(step.completed.get());
        check(general->getBody().size() <= general->getLength());
      }
      if (step.badHeader) {
        failed = true;
        check(framer.state() == PacketFramer::State::Failed);
        break;
      }
      check(step.consumed > 0 || step.header || step.completed);
    }
  }
  check(framer.have() <= framer.need() || framer.state() == PacketFramer::State::Failed);
  return 0;
}
