// The frames of a nearby session's TCP connection: a 4-byte length (big-endian, counting
// the kind byte and the body), a 1-byte kind and the body.
//
//   invite     inviter's instance id (32 hex digits), its listening port (2 bytes,
//              big-endian), a session id (32 hex digits), the display name (1 length byte
//              and UTF-8), then the context bytes to the end
//   accept, decline, bye, heartbeat    no body
//   data       the bytes of one reliable message
//   stream     the first frame of a stream connection: session id (32 hex digits), then the
//              stream name to the end; raw bytes follow it
//
// A connection's first frame is invite or stream; everything read here comes from the
// network and is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::multipeer {

enum class SessionFrameKind : std::uint8_t {
  Invite = 1,
  Accept = 2,
  Decline = 3,
  Data = 4,
  Bye = 5,
  Heartbeat = 6,
  Stream = 7,
};

inline constexpr std::size_t kSessionFrameHeader = 5;
// The largest body of any frame: a reliable message or an invitation's context must fit.
inline constexpr std::size_t kMaxSessionFrameBody = 1 << 20;
inline constexpr std::size_t kMaxStreamNameBytes = 255;

struct SessionFrame {
  SessionFrameKind kind = SessionFrameKind::Heartbeat;
  std::vector<std::uint8_t> body;
};

struct InviteBody {
  std::string instance;
  std::uint16_t port = 0;
  std::string session;
  std::string name;
  std::vector<std::uint8_t> context;

  bool operator==(const InviteBody&) const = default;
};

struct StreamBody {
  std::string session;
  std::string name;

  bool operator==(const StreamBody&) const = default;
};

// The bytes of one frame on the wire.
std::vector<std::uint8_t> encodeSessionFrame(SessionFrameKind kind,
                                             const std::vector<std::uint8_t>& body = {});
std::vector<std::uint8_t> encodeInvite(const InviteBody& invite);
std::vector<std::uint8_t> encodeStreamHeader(const StreamBody& stream);

// The kind and body length of a 5-byte header; nullopt with *reason set for an unknown kind
// or a length outside what that kind may carry.
struct SessionFrameHeader {
  SessionFrameKind kind;
  std::size_t bodyLength;
};
std::optional<SessionFrameHeader> decodeSessionHeader(const std::uint8_t* header,
                                                      std::string* reason);

std::optional<InviteBody> decodeInvite(const std::vector<std::uint8_t>& body,
                                       std::string* reason);
std::optional<StreamBody> decodeStreamHeader(const std::vector<std::uint8_t>& body,
                                             std::string* reason);

// A new random session id: 32 lowercase hex digits.
std::string newSessionId();

}  // namespace platform::multipeer
