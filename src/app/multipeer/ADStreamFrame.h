// The frames of a multipeer byte stream: a 4-byte signed object id, a 4-byte signed payload
// length (0 to 10240), a 1-byte type, the payload and the trailer byte 0x0A; integers
// little-endian. A frame is payload + 10 bytes long.
//
// The assembler takes the bytes of a stream in pieces of any size (a frame may end in the
// middle of a read) and hands each complete frame's payload straight from its one buffer.
// A length outside 0..10240 cannot be held by that buffer, and a trailer other than 0x0A
// means the stream is out of step: either is fatal for the stream (conforming peers always
// write 0x0A), and the assembler refuses everything after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class ADFrameType : std::uint8_t { Data = 0, Error = 1, End = 2, Cancel = 3 };

inline constexpr std::int32_t kADMaxPayload = 10240;
inline constexpr std::size_t kADHeaderSize = 9;
inline constexpr std::size_t kADFrameOverhead = 10;
inline constexpr std::uint8_t kADTrailer = 0x0A;

// Writes the header (id, length, type) into the first nine bytes of `frame` and the trailer
// after `length` payload bytes that are already in place at frame + 9; returns the frame's
// size. `frame` must hold length + 10 bytes.
std::size_t finishADFrame(std::uint8_t* frame, std::int32_t id, std::int32_t length,
                          std::uint8_t type);

// A whole frame, for tests and small frames.
std::vector<std::uint8_t> makeADFrame(std::int32_t id, std::uint8_t type,
                                      const std::vector<std::uint8_t>& payload = {});

class ADFrameAssembler {
 public:
  // id, type, payload (valid during the call only), payload length.
  using Handler =
      std::function<void(std::int32_t id, std::uint8_t type, const std::uint8_t*, std::int32_t)>;

  ADFrameAssembler();

  // Feeds bytes; each frame completed by them goes to the handler, in order. False when the
  // stream is broken (see above): *why says how, and every later feed is refused.
  bool feed(const std::uint8_t* data, std::size_t size, const Handler& handler, std::string* why);
  bool broken() const { return mBroken; }

 private:
  std::vector<std::uint8_t> mPacket;  // header, payload and trailer of the frame being read
  std::size_t mHeaderSize = 0;        // header bytes collected, 0..9
  std::size_t mContentSize = 0;       // payload-and-trailer bytes collected, 0..length + 1
  std::int32_t mLength = 0;
  bool mBroken = false;
};
