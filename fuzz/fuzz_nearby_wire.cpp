// The nearby transport's wire as a receiver and a sender read it: a discovery beacon, and
// the frames of a session connection (the first frame an accepting side reads, an
// invitation with its context or a stream header; then the frames of a connected session,
// as either side reads them).
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/multipeer/ADFinder.h"
#include "platform/multipeer/NearbyBeacon.h"
#include "platform/multipeer/SessionFrames.h"

namespace nearby = platform::multipeer;
using fuzz::check;

namespace {

void beacon(const uint8_t* data, size_t size) {
  std::string reason;
  const auto read = nearby::decode(reinterpret_cast<const char*>(data), size, &reason);
  if (!read) {
    check(!reason.empty(), "a refused beacon says why");
    return;
  }
  check(nearby::isInstanceId(read->instance), "a beacon names an instance");
  if (read->kind == nearby::NearbyBeacon::Kind::Hello) {
    check(!read->name.empty(), "a hello names its peer");
    check(read->port >= 1 && read->port <= 65535, "a hello gives a port");
    check(read->info.size() <= nearby::kMaxInfoEntries, "a hello's info is bounded");
    fuzz::checkDisplayable(read->name);
  }
  // What this device would send of the same beacon reads back as it.
  const std::string text = nearby::encode(*read);
  if (text.empty()) return;
  check(text.size() <= nearby::kMaxBeaconBytes, "a written beacon fits a datagram");
  const auto again = nearby::decode(text.data(), text.size(), &reason);
  check(again && *again == *read, "a written beacon reads back", text);
}

// The frames of one connection, read as the session's reader reads them: a header, then
// the body of the length it gives. False once the connection would be dropped.
void connection(const uint8_t* data, size_t size) {
  std::size_t at = 0;
  bool first = true;
  while (size - at >= nearby::kSessionFrameHeader) {
    std::string reason;
    const auto header = nearby::decodeSessionHeader(data + at, &reason);
    if (!header) {
      check(!reason.empty(), "a refused frame says why");
      return;
    }
    check(header->bodyLength <= nearby::kMaxSessionFrameBody, "a frame's body is bounded");
    at += nearby::kSessionFrameHeader;
    if (size - at < header->bodyLength) return;  // the connection ends inside the body
    const std::vector<uint8_t> body(data + at, data + at + header->bodyLength);
    at += header->bodyLength;
    if (first) {
      first = false;
      if (header->kind == nearby::SessionFrameKind::Invite) {
        const auto invite = nearby::decodeInvite(body, &reason);
        if (!invite) return;
        check(nearby::isInstanceId(invite->instance) && nearby::isInstanceId(invite->session),
              "an invitation names its instance and session");
        check(invite->port != 0 && !invite->name.empty(), "an invitation gives port and name");
        // The invitation written again is the frame that was read.
        const std::vector<uint8_t> written = nearby::encodeInvite(*invite);
        check(written.size() == nearby::kSessionFrameHeader + body.size() &&
                  std::equal(written.begin() + nearby::kSessionFrameHeader, written.end(),
                             body.begin()),
              "a written invitation is the one read");
        // Its context becomes the peer's info.
        (void)infoFromContext(invite->context);
      } else if (header->kind == nearby::SessionFrameKind::Stream) {
        const auto stream = nearby::decodeStreamHeader(body, &reason);
        if (!stream) return;
        check(nearby::isInstanceId(stream->session), "a stream names its session");
        check(stream->name.size() <= nearby::kMaxStreamNameBytes, "a stream name is bounded");
        const std::vector<uint8_t> written = nearby::encodeStreamHeader(*stream);
        const std::vector<uint8_t> writtenBody(written.begin() + nearby::kSessionFrameHeader,
                                               written.end());
        check(nearby::decodeStreamHeader(writtenBody, &reason) == stream,
              "a written stream header reads back");
        return;  // raw bytes follow
      } else {
        return;  // a connection begins with an invitation or a stream
      }
      continue;
    }
    // A connected session's frames.
    if (header->kind == nearby::SessionFrameKind::Invite ||
        header->kind == nearby::SessionFrameKind::Stream) {
      return;
    }
    if (header->kind != nearby::SessionFrameKind::Data) {
      check(body.empty(), "only data frames carry a body after the first");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  beacon(data, size);
  connection(data, size);
  return 0;
}
