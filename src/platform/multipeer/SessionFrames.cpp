/*
 * Turns session frames into bytes and back. The encoders build a body and wrap it with
 * encodeSessionFrame(). On the receiving side decodeSessionHeader() comes first and bounds the
 * body length by kind, then decodeInvite() or decodeStreamHeader() takes the complete body apart.
 * Decoders report bad input by returning nullopt with a text in `reason`, which must not be null.
 */
#include "platform/multipeer/SessionFrames.h"

#include <random>

#include "platform/multipeer/NearbyBeacon.h"

namespace platform::multipeer {

namespace {

// Most significant byte first: 300 is written as 00 00 01 2c.
void putLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// `length` excludes the kind byte. An invitation needs at least 67 bytes and a stream header 33 to
// 287, so a stream name has at least one byte.
bool bodyAllowed(SessionFrameKind kind, std::size_t length) {
  switch (kind) {
    case SessionFrameKind::Accept:
    case SessionFrameKind::Decline:
    case SessionFrameKind::Bye:
    case SessionFrameKind::Heartbeat:
      return length == 0;
    case SessionFrameKind::Invite:
      return length >= 32 + 2 + 32 + 1 && length <= kMaxSessionFrameBody;
    case SessionFrameKind::Data:
      return length <= kMaxSessionFrameBody;
    case SessionFrameKind::Stream:
      return length > 32 && length <= 32 + kMaxStreamNameBytes;
  }
  return false;
}

}  // namespace

std::vector<std::uint8_t> encodeSessionFrame(SessionFrameKind kind,
                                             const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out;
  out.reserve(kSessionFrameHeader + body.size());
  // The length counts the kind byte too: a heartbeat has length 1 and takes five bytes, 00 00 00
  // 01 06.
  putLength(out, static_cast<std::uint32_t>(body.size() + 1));
  out.push_back(static_cast<std::uint8_t>(kind));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The instance and session ids must be exactly 32 characters each: no length is written for them,
// and decodeInvite() reads the fields at fixed offsets.
std::vector<std::uint8_t> encodeInvite(const InviteBody& invite) {
  std::vector<std::uint8_t> body(invite.instance.begin(), invite.instance.end());
  // High byte first: port 8080 (0x1f90) becomes 1f 90.
  body.push_back(static_cast<std::uint8_t>(invite.port >> 8));
  body.push_back(static_cast<std::uint8_t>(invite.port & 0xff));
  body.insert(body.end(), invite.session.begin(), invite.session.end());
  // The name's length has a single byte, so a longer name is cut to its first 255 bytes.
  const std::size_t nameLength = std::min<std::size_t>(invite.name.size(), 255);
  body.push_back(static_cast<std::uint8_t>(nameLength));
  body.insert(body.end(), invite.name.begin(), invite.name.begin() + static_cast<long>(nameLength));
  body.insert(body.end(), invite.context.begin(), invite.context.end());
  return encodeSessionFrame(SessionFrameKind::Invite, body);
}

std::vector<std::uint8_t> encodeStreamHeader(const StreamBody& stream) {
  std::vector<std::uint8_t> body(stream.session.begin(), stream.session.end());
  body.insert(body.end(), stream.name.begin(), stream.name.end());
  return encodeSessionFrame(SessionFrameKind::Stream, body);
}

// `header` must point to five readable bytes.
std::optional<SessionFrameHeader> decodeSessionHeader(const std::uint8_t* header,
                                                      std::string* reason) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | header[i];
  const std::uint8_t kind = header[4];
  // Checked before the casts below, so only declared kinds reach bodyAllowed().
  if (kind < 1 || kind > 7) {
    *reason = "unknown frame kind " + std::to_string(kind);
    return std::nullopt;
  }
  // Zero must be ruled out first: the length is unsigned, so subtracting 1 from it would wrap to
  // 4294967295.
  if (length == 0 || !bodyAllowed(static_cast<SessionFrameKind>(kind), length - 1)) {
    *reason = "frame of kind " + std::to_string(kind) + " with a length of " +
              std::to_string(length);
    return std::nullopt;
  }
  return SessionFrameHeader{static_cast<SessionFrameKind>(kind), length - 1};
}

std::optional<InviteBody> decodeInvite(const std::vector<std::uint8_t>& body,
                                       std::string* reason) {
  InviteBody invite;
  // Guards the fixed-offset reads below, the last of which is the name length at index 66.
  if (body.size() < 32 + 2 + 32 + 1) {
    *reason = "invitation too short";
    return std::nullopt;
  }
  invite.instance.assign(body.begin(), body.begin() + 32);
  invite.port = static_cast<std::uint16_t>((body[32] << 8) | body[33]);
  invite.session.assign(body.begin() + 34, body.begin() + 66);
  const std::size_t nameLength = body[66];
  if (!isInstanceId(invite.instance) || !isInstanceId(invite.session) || invite.port == 0) {
    *reason = "invitation with a bad instance, session or port";
    return std::nullopt;
  }
  // A name of 10 bytes needs a body of at least 77; with exactly 77 the context is empty. An empty
  // name is refused.
  if (67 + nameLength > body.size() || nameLength == 0) {
    *reason = "invitation with a bad name length";
    return std::nullopt;
  }
  invite.name.assign(body.begin() + 67, body.begin() + 67 + static_cast<long>(nameLength));
  invite.context.assign(body.begin() + 67 + static_cast<long>(nameLength), body.end());
  return invite;
}

std::optional<StreamBody> decodeStreamHeader(const std::vector<std::uint8_t>& body,
                                             std::string* reason) {
  // At least one byte of name must follow the id; the upper limit on the name is enforced by
  // decodeSessionHeader(), not here.
  if (body.size() <= 32) {
    *reason = "stream header too short";
    return std::nullopt;
  }
  StreamBody stream;
  stream.session.assign(body.begin(), body.begin() + 32);
  stream.name.assign(body.begin() + 32, body.end());
  if (!isInstanceId(stream.session)) {
    *reason = "stream header with a bad session id";
    return std::nullopt;
  }
  return stream;
}

std::string newSessionId() {
  // One generator per thread, seeded on its first call, so concurrent callers need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static const char* const kHex = "0123456789abcdef";
  std::string id;
  // The low four bits pick one of 16 digits, giving 128 random bits over the whole id.
  for (int i = 0; i < 32; ++i) id.push_back(kHex[random() & 15]);
  return id;
}

}  // namespace platform::multipeer
