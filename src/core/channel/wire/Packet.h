// Packets of the framed TCP transport.
//
// On the wire every packet is a 6-byte header followed by its body:
//   byte 0     version, always 1
//   byte 1     type: 0 heartbeat, 1 general
//   bytes 2-5  body length, unsigned 32-bit little-endian, at most 4194304
// General bodies carry the JSON text of one control message; heartbeats carry nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sdk::channel {

class Packet;
using PacketPtr = std::shared_ptr<Packet>;

class Packet {
 public:
  static constexpr std::size_t kHeaderSize = 6;
  static constexpr std::size_t kMaxBodyLength = 4194304;
  static constexpr uint8_t kVersion = 1;
  static constexpr char kTypeHeartbeat = 0;
  static constexpr char kTypeGeneral = 1;

  // Version 1, the given type, length 0, no body.
  explicit Packet(int type);
  virtual ~Packet();
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // "Packet [version = 1 type= HEARTBEAT length=0]"
  virtual std::string toString() const;

  uint8_t getVersion() const { return mVersion; }
  char getType() const { return mType; }
  std::size_t getLength() const { return mLength; }
  // The body bytes (length of them, followed by one 0 byte), or null without a body.
  char* getBodyBuffer() { return mBody.get(); }
  const char* getBodyBuffer() const { return mBody.get(); }

  // Writes the header into the caller's zeroed 6-byte buffer. A zero length leaves bytes
  // 2 to 5 untouched. Null is a failed precondition and writes nothing.
  void writeHeader(char* header) const;

  // The packet a received header stands for, or null when the version is not 1, the
  // length exceeds 4194304 or the type is unknown (checked in that order), or the body
  // cannot be allocated. A general packet comes with a body buffer of the announced
  // length for the caller to fill; a heartbeat keeps the announced length but has no body.
  static PacketPtr createFromHeader(const char* header);

 protected:
  void allocateBody(std::size_t length);
  void setLength(std::size_t length) { mLength = length; }

 private:
  uint8_t mVersion = kVersion;
  char mType;
  std::size_t mLength = 0;
  std::unique_ptr<char[]> mBody;
};

class GeneralPacket : public Packet {
 public:
  // A body buffer of length bytes (left for the reader to fill) plus a terminating 0.
  explicit GeneralPacket(std::size_t length);
  // A copy of the text as the body.
  explicit GeneralPacket(const std::string& body);
  ~GeneralPacket() override;

  // The body read as a NUL-terminated text: it stops at the first 0 byte.
  std::string getBody() const;
  // "GeneralPacket [type = GeneralPacket, length = 3, body = abc]"
  std::string toString() const override;
};

class HeartbeatPacket : public Packet {
 public:
  HeartbeatPacket();
  ~HeartbeatPacket() override;

 private:
  friend class Packet;
};

}  // namespace sdk::channel
