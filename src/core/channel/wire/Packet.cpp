/*
 * Builds packets and converts their 6-byte header to and from bytes. A sender makes a packet with
 * its body and calls writeHeader; a receiver passes the header to createFromHeader and, for a
 * general packet, fills the buffer it gets. The stored length describes that buffer, except for
 * heartbeats, which may carry a length without one.
 */
#include "core/channel/wire/Packet.h"

#include <boost/format.hpp>
#include <cstring>
#include <new>

#include "core/channel/wire/EnumUtils.h"
#include "core/common/Log.h"

namespace sdk::channel {

Packet::Packet(int type) : mType(static_cast<char>(type)) {}

Packet::~Packet() = default;

std::string Packet::toString() const {
  // The version is widened because a uint8_t would be printed as a character.
  return (boost::format("Packet [version = %1% type= %2% length=%3%]") %
          static_cast<unsigned>(mVersion) % EnumUtils::ConvertPacketType(mType) % mLength)
      .str();
}

void Packet::allocateBody(std::size_t length) {
  // The bytes are left uninitialized apart from the terminator, so the body must be filled before
  // it is read.
  mBody = std::make_unique_for_overwrite<char[]>(length + 1);
  mBody[length] = '\0';
  mLength = length;
}

void Packet::writeHeader(char* header) const {
  if (!BW_ASSERT(header, "a packet header is written into a buffer")) {
    return;
  }
  header[0] = static_cast<char>(mVersion);
  header[1] = mType;
  if (mLength != 0) {
    auto length = static_cast<uint32_t>(mLength);
    // Lowest byte first: a length of 300 (0x12c) is written as 2c 01 00 00.
    for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
}

PacketPtr Packet::createFromHeader(const char* header) {
  if (!header) return nullptr;
  // Read as unsigned, since a byte of 0x80 or more in a signed char would spread its sign bit over
  // the length.
  const auto* bytes = reinterpret_cast<const unsigned char*>(header);
  if (bytes[0] != kVersion) return nullptr;
  uint32_t length = static_cast<uint32_t>(bytes[2]) | (static_cast<uint32_t>(bytes[3]) << 8) |
                    (static_cast<uint32_t>(bytes[4]) << 16) |
                    (static_cast<uint32_t>(bytes[5]) << 24);
  // Tested before any body is allocated, so a header cannot ask for more than the limit.
  if (length > kMaxBodyLength) return nullptr;
  try {
    switch (static_cast<char>(bytes[1])) {
      case kTypeGeneral:
        return std::make_shared<GeneralPacket>(static_cast<std::size_t>(length));
      case kTypeHeartbeat: {
        auto heartbeat = std::make_shared<HeartbeatPacket>();
        heartbeat->setLength(length);
        return heartbeat;
      }
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

GeneralPacket::GeneralPacket(std::size_t length) : Packet(kTypeGeneral) { allocateBody(length); }

GeneralPacket::GeneralPacket(const std::string& body) : Packet(kTypeGeneral) {
  allocateBody(body.size());
  if (!body.empty()) std::memcpy(getBodyBuffer(), body.data(), body.size());
}

GeneralPacket::~GeneralPacket() = default;

std::string GeneralPacket::getBody() const {
  const char* body = getBodyBuffer();
  if (!body) return {};
  // strnlen stops at the length if no 0 byte comes earlier; "ab", 0, "c" gives "ab" while
  // getLength stays 4.
  return std::string(body, strnlen(body, getLength()));
}

std::string GeneralPacket::toString() const {
  return (boost::format("GeneralPacket [type = GeneralPacket, length = %1%, body = %2%]") %
          getLength() % getBody())
      .str();
}

HeartbeatPacket::HeartbeatPacket() : Packet(kTypeHeartbeat) {}

HeartbeatPacket::~HeartbeatPacket() = default;

}  // namespace sdk::channel
