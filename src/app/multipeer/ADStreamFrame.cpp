/*
 * Builds outgoing frames in place and cuts an incoming byte stream back into frames. The assembler
 * collects the header first, then payload and trailer as one run, in a buffer that the next frame
 * overwrites. Its counters carry a half-read frame over to the next call, so pieces must be fed in
 * stream order.
 */
#include "app/multipeer/ADStreamFrame.h"

#include <algorithm>
#include <cstring>

namespace {

// Shifting an unsigned copy fixes the byte order whatever the machine's own: 10240 (0x2800)
// becomes 00 28 00 00.
void putInt32(std::uint8_t* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Builds up from the highest byte; FF FF FF FF comes back as -1, which feed refuses as a length.
std::int32_t getInt32(const std::uint8_t* in) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | in[i];
  return static_cast<std::int32_t>(bits);
}

}  // namespace

std::size_t finishADFrame(std::uint8_t* frame, std::int32_t id, std::int32_t length,
                          std::uint8_t type) {
  putInt32(frame, id);
  putInt32(frame + 4, length);
  frame[8] = type;
  frame[kADHeaderSize + static_cast<std::size_t>(length)] = kADTrailer;
  return static_cast<std::size_t>(length) + kADFrameOverhead;
}

std::vector<std::uint8_t> makeADFrame(std::int32_t id, std::uint8_t type,
                                      const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame(payload.size() + kADFrameOverhead);
  std::copy(payload.begin(), payload.end(), frame.begin() + kADHeaderSize);
  finishADFrame(frame.data(), id, static_cast<std::int32_t>(payload.size()), type);
  return frame;
}

ADFrameAssembler::ADFrameAssembler()
    : mPacket(static_cast<std::size_t>(kADMaxPayload) + kADFrameOverhead) {}

bool ADFrameAssembler::feed(const std::uint8_t* data, std::size_t size, const Handler& handler,
                            std::string* why) {
  if (mBroken) {
    *why = "the stream is already broken";
    return false;
  }
  while (size > 0) {
    // Skipped when an earlier piece completed the header; mLength was checked then.
    if (mHeaderSize < kADHeaderSize) {
      const std::size_t take = std::min(size, kADHeaderSize - mHeaderSize);
      std::memcpy(mPacket.data() + mHeaderSize, data, take);
      mHeaderSize += take;
      data += take;
      size -= take;
      if (mHeaderSize < kADHeaderSize) break;
      mLength = getInt32(mPacket.data() + 4);
      if (mLength < 0 || mLength > kADMaxPayload) {
        mBroken = true;
        *why = "a frame length of " + std::to_string(mLength);
        return false;
      }
    }
    // The trailer counts as content, so even an empty frame waits for one more byte; the largest
    // frame, 9 + 10241, fills the 10250-byte buffer exactly.
    const std::size_t want = static_cast<std::size_t>(mLength) + 1;
    const std::size_t take = std::min(size, want - mContentSize);
    std::memcpy(mPacket.data() + kADHeaderSize + mContentSize, data, take);
    mContentSize += take;
    data += take;
    size -= take;
    if (mContentSize < want) break;
    const std::uint8_t trailer = mPacket[kADHeaderSize + static_cast<std::size_t>(mLength)];
    if (trailer != kADTrailer) {
      mBroken = true;
      *why = "a frame trailer of " + std::to_string(trailer);
      return false;
    }
    // Only the counters are cleared: the bytes stay for the handler call, and the next pass writes
    // over them.
    mHeaderSize = 0;
    mContentSize = 0;
    handler(getInt32(mPacket.data()), mPacket[8], mPacket.data() + kADHeaderSize, mLength);
  }
  return true;
}
