/*
 * Cuts a byte stream into packets with a small state machine that survives any split between
 * calls. A header leads to a body, to a skipped span or straight to the next header, and a refused
 * header ends the work for good. The caller must call feed again with the unconsumed rest, since
 * it returns early after a header or body.
 */
#include "core/channel/wire/PacketFramer.h"

#include <algorithm>
#include <cstring>

namespace sdk::channel {

// With a 3-byte body and one byte of the next header in a 10-byte chunk, the first call consumes 6
// and reports the header, the second consumes 3 and reports the packet, and the third keeps the
// last byte.
PacketFramer::Step PacketFramer::feed(const char* data, std::size_t size) {
  Step step;
  if (!data) size = 0;
  while (step.consumed < size) {
    const char* at = data + step.consumed;
    std::size_t left = size - step.consumed;
    switch (mState) {
      case State::Failed:
        // Nothing is consumed here, so a caller looping until its data is used up must also stop
        // on failure.
        return step;
      case State::Header: {
        std::size_t take = std::min(left, Packet::kHeaderSize - mHeaderHave);
        std::memcpy(mHeader + mHeaderHave, at, take);
        mHeaderHave += take;
        step.consumed += take;
        if (mHeaderHave < Packet::kHeaderSize) break;
        mHeaderHave = 0;
        PacketPtr packet = Packet::createFromHeader(mHeader);
        if (!packet) {
          mState = State::Failed;
          step.badHeader = true;
          return step;
        }
        step.header = packet;
        if (packet->getType() == Packet::kTypeGeneral) {
          // Completed at once, because the Body state would wait for a byte that belongs to the
          // next header.
          if (packet->getLength() == 0) {
            step.completed = packet;
          } else {
            // step.header shares this object, so its body is still unfilled when the caller sees
            // it.
            mPacket = packet;
            mBodyHave = 0;
            mState = State::Body;
          }
        } else if (packet->getLength() > 0) {
          mSkipTotal = mSkipLeft = packet->getLength();
          mState = State::Skip;
        }
        return step;
      }
      case State::Body: {
        std::size_t take = std::min(left, mPacket->getLength() - mBodyHave);
        std::memcpy(mPacket->getBodyBuffer() + mBodyHave, at, take);
        mBodyHave += take;
        step.consumed += take;
        if (mBodyHave < mPacket->getLength()) break;
        step.completed = std::move(mPacket);
        mPacket.reset();
        mBodyHave = 0;
        mState = State::Header;
        return step;
      }
      case State::Skip: {
        std::size_t take = std::min(left, mSkipLeft);
        mSkipLeft -= take;
        step.consumed += take;
        if (mSkipLeft == 0) {
          mSkipTotal = 0;
          mState = State::Header;
        }
        // Leaves only the switch: the loop goes on to a following header in the same call.
        break;
      }
    }
  }
  return step;
}

std::size_t PacketFramer::have() const {
  switch (mState) {
    case State::Header:
      return mHeaderHave;
    case State::Body:
      return mBodyHave;
    case State::Skip:
      // Counts upward like the other states: 10 announced with 4 left gives 6.
      return mSkipTotal - mSkipLeft;
    case State::Failed:
      return 0;
  }
  return 0;
}

std::size_t PacketFramer::need() const {
  switch (mState) {
    case State::Header:
      return Packet::kHeaderSize;
    case State::Body:
      return mPacket ? mPacket->getLength() : 0;
    case State::Skip:
      return mSkipTotal;
    case State::Failed:
      return 0;
  }
  return 0;
}

}  // namespace sdk::channel
