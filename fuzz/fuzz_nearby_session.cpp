// The frames a nearby peer sends on a live session, read by a running node as it reads any
// peer's (TCP over IPv6 loopback: the node listens on a free port, and nothing leaves the
// machine): the first frame of a connection (an invitation, or a stream's header naming a
// session), then the frames of the session; or, when the node invited the peer, the peer's
// answer and what follows it.
//
// The first byte of an input says who invites: even, the peer (its connection opens with the
// input's first frame; the node accepts an invitation unless its context begins with 'n');
// odd, the node (the peer reads the node's invitation first, and the input's frames are its
// answer and what follows). The rest is what the peer writes on the session's connection. A
// line "%%" may part off the bytes of a stream connection, opened once an invitation of the
// peer is answered and before the session's other frames are sent.
//
// Checked against what the frames say: the session is connected exactly when the node
// accepted an invitation or heard the peer accept its own; it delivers the data frames'
// bodies, in order, up to the frame that ends it (bye, a frame of another kind, a bad header,
// the end of the connection); it ends once, reported after everything else of it, and the
// node keeps no session afterwards. The node's invitation is what it was asked to send, and a
// stream handed over carries exactly the bytes that followed its header.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "fixtures/RawHttp.h"
#include "platform/multipeer/NearbyBeacon.h"
#include "platform/multipeer/NearbySession.h"
#include "platform/multipeer/SessionFrames.h"

namespace nearby = platform::multipeer;
using fuzz::check;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kNodeInstance = "0123456789abcdef0123456789abcdef";
constexpr const char* kNodeName = "Fuzz Node";
constexpr const char* kPeerInstance = "fedcba9876543210fedcba9876543210";

// What the node told of the session of an input, and the stream it handed over.
class Heard {
 public:
  Heard() { check(::pipe2(mStreamWake, O_CLOEXEC) == 0, "a pipe opens"); }

  nearby::NearbySession::Handlers handlers() {
    nearby::NearbySession::Handlers h;
    h.stateChanged = [this](nearby::NearbySession::State state) {
      std::lock_guard lock(mMutex);
      check(!mEnded, "nothing of a session is heard after its end");
      if (state == nearby::NearbySession::State::Connected) {
        check(!mConnected, "a session connects once");
        mConnected = true;
      } else {
        check(state == nearby::NearbySession::State::NotConnected, "a session connects or ends");
        mEnded = true;
        mChanged.notify_all();
      }
    };
    h.data = [this](Bytes data) {
      std::lock_guard lock(mMutex);
      check(mConnected && !mEnded, "data comes while the session is connected");
      mData.push_back(std::move(data));
    };
    h.stream = [this](const std::string&, std::unique_ptr<nearby::NearbyByteStream> stream) {
      std::lock_guard lock(mMutex);
      check(mConnected && !mEnded, "a stream comes while its session is connected");
      check(!mStream, "one stream per input");
      mStream = std::move(stream);
      const char one = 1;
      check(::write(mStreamWake[1], &one, 1) == 1, "a wake-up is written");
    };
    return h;
  }

  // The first invitation of an input is taken; another (a stream connection that opens with
  // one) is declined.
  bool take() {
    std::lock_guard lock(mMutex);
    return !std::exchange(mTaken, true);
  }

  void reset() {
    std::lock_guard lock(mMutex);
    mTaken = mConnected = mEnded = false;
    mData.clear();
    mStream.reset();
    char buffer[16];
    pollfd p{mStreamWake[0], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && ::read(mStreamWake[0], buffer, sizeof buffer) > 0) {
    }
  }
  // Waits for the session's end (a hang here is a session that never ends).
  void awaitEnd() {
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [this] { return mEnded; });
  }
  int streamWake() const { return mStreamWake[0]; }
  std::unique_ptr<nearby::NearbyByteStream> takeStream() {
    std::lock_guard lock(mMutex);
    return std::move(mStream);
  }
  bool connected() {
    std::lock_guard lock(mMutex);
    return mConnected;
  }
  bool ended() {
    std::lock_guard lock(mMutex);
    return mEnded;
  }
  std::vector<Bytes> data() {
    std::lock_guard lock(mMutex);
    return mData;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mTaken = false;
  bool mConnected = false;
  bool mEnded = false;
  std::vector<Bytes> mData;
  std::unique_ptr<nearby::NearbyByteStream> mStream;
  int mStreamWake[2] = {-1, -1};
};

Heard gHeard;

std::shared_ptr<nearby::NearbyNode>& node() {
  static std::shared_ptr<nearby::NearbyNode> made;
  return made;
}

// The length of the whole first frame of the bytes (header and body); none when they do not
// hold a whole frame with a good header.
std::optional<std::size_t> firstFrameLength(std::string_view bytes) {
  if (bytes.size() < nearby::kSessionFrameHeader) return std::nullopt;
  std::string reason;
  const auto header =
      nearby::decodeSessionHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), &reason);
  if (!header || bytes.size() - nearby::kSessionFrameHeader < header->bodyLength) {
    return std::nullopt;
  }
  return nearby::kSessionFrameHeader + header->bodyLength;
}

struct Frame {
  nearby::SessionFrameKind kind;
  Bytes body;
};

// The frames of the bytes up to the first that cannot be read whole.
std::vector<Frame> framesOf(std::string_view bytes) {
  std::vector<Frame> frames;
  while (const auto length = firstFrameLength(bytes)) {
    std::string reason;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    frames.push_back({nearby::decodeSessionHeader(raw, &reason)->kind,
                      Bytes(raw + nearby::kSessionFrameHeader, raw + *length)});
    bytes.remove_prefix(*length);
  }
  return frames;
}

// The bodies of the data frames a connected session delivers: up to the frame that ends it.
std::vector<Bytes> dataDelivered(const std::vector<Frame>& frames, std::size_t from) {
  std::vector<Bytes> data;
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (frames[i].kind == nearby::SessionFrameKind::Data) {
      data.push_back(frames[i].body);
    } else if (frames[i].kind != nearby::SessionFrameKind::Heartbeat) {
      break;
    }
  }
  return data;
}

int connectToNode() {
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(node()->port());
  to.sin6_addr = in6addr_loopback;
  // Tens of thousands of connections a minute to one port: now and then the system refuses
  // one whose port pair is still waiting out an earlier connection's close. Another port
  // serves; a node that refuses them all is a finding.
  for (int attempt = 0;; ++attempt) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "a socket opens");
    const int error =
        testing_support::connectThroughSignals(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (error == 0) return fd;
    ::close(fd);
    check(attempt < 3 && (error == ECONNREFUSED || error == EADDRNOTAVAIL || error == ECONNRESET),
          "the node takes a connection", std::strerror(error));
  }
}

// Sends the stream connection's bytes; when the node hands the stream over, it carries the
// bytes after its header.
void streamConnection(std::string_view bytes) {
  const int fd = connectToNode();
  std::string ignored;
  const bool closed = fuzz::converse(fd, bytes, true, &ignored, nullptr, gHeard.streamWake());
  if (!closed) {
    std::unique_ptr<nearby::NearbyByteStream> stream = gHeard.takeStream();
    check(stream != nullptr, "a stream was handed over");
    std::string carried;
    char buffer[4096];
    for (;;) {
      const ssize_t n = stream->read(buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        check(errno == EAGAIN, "a stream reads", std::strerror(errno));
        pollfd p{stream->fd(), POLLIN, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      carried.append(buffer, static_cast<std::size_t>(n));
    }
    const auto header = firstFrameLength(bytes);
    check(header.has_value() && carried == bytes.substr(*header),
          "a stream carries the bytes after its header");
  }
  ::close(fd);
}

// The peer invites: its first frame alone, then (once answered) the stream, then the rest.
void peerInvites(std::string_view session, std::optional<std::string_view> stream) {
  const std::vector<Frame> frames = framesOf(session);
  bool accepted = false;
  if (!frames.empty() && frames[0].kind == nearby::SessionFrameKind::Invite) {
    std::string reason;
    const auto invite = nearby::decodeInvite(frames[0].body, &reason);
    accepted = invite && invite->instance != kNodeInstance &&
               (invite->context.empty() || invite->context[0] != 'n');
  }
  const int fd = connectToNode();
  std::string received;
  const auto first = firstFrameLength(session);
  if (first) {
    // Its answer (accept or decline) is a frame header; a refused connection closes.
    fuzz::converse(fd, session.substr(0, *first), false, &received, [](const std::string& got) {
      return got.size() >= nearby::kSessionFrameHeader;
    });
    if (stream && accepted) streamConnection(*stream);
    session.remove_prefix(*first);
  }
  fuzz::converse(fd, session, true, &received);
  ::close(fd);
  if (accepted) {
    gHeard.awaitEnd();
    check(gHeard.data() == dataDelivered(frames, 1), "a session delivers its data frames");
  } else {
    check(!gHeard.connected(), "a refused invitation connects nothing");
  }
}

// The node invites the peer, which reads the invitation and answers with the input's frames.
void nodeInvites(std::string_view session) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof at;
  check(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0,
        "the peer listens");
  nearby::NearbyPeer peer;
  peer.instance = kPeerInstance;
  peer.name = "Fuzz Peer";
  peer.port = ntohs(at.sin6_port);
  peer.address = "::1";
  const Bytes context = {'c', 't', 'x'};
  const auto invited = node()->invite(nearby::nearbyPeerIdOf(peer), context, gHeard.handlers());
  check(invited != nullptr, "the node invites");
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  check(fd >= 0, "the node connects");
  ::close(listener);

  std::string received;
  fuzz::converse(fd, "", false, &received,
                 [](const std::string& got) { return firstFrameLength(got).has_value(); });
  const auto frameLength = firstFrameLength(received);
  check(frameLength.has_value(), "the node sends its invitation");
  const std::vector<Frame> sent = framesOf(received.substr(0, *frameLength));
  std::string reason;
  const auto invite = nearby::decodeInvite(sent.at(0).body, &reason);
  check(sent[0].kind == nearby::SessionFrameKind::Invite && invite &&
            invite->instance == kNodeInstance && invite->port == node()->port() &&
            invite->session == invited->id() && invite->name == kNodeName &&
            invite->context == context,
        "the node's invitation is the one it was asked to send");

  fuzz::converse(fd, session, true, &received);
  ::close(fd);
  gHeard.awaitEnd();
  const std::vector<Frame> frames = framesOf(session);
  const bool accepted = !frames.empty() && frames[0].kind == nearby::SessionFrameKind::Accept;
  check(gHeard.connected() == accepted, "the session connects exactly when the peer accepts");
  const std::vector<Bytes> expected = accepted ? dataDelivered(frames, 1) : std::vector<Bytes>{};
  check(gHeard.data() == expected, "a session delivers its data frames");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  nearby::NearbySessionSettings settings;
  settings.instance = kNodeInstance;
  node() = nearby::NearbyNode::create(settings);
  check(node()->start(kNodeName,
                      [](const nearby::NearbyNode::Invitation& invitation,
                         const std::shared_ptr<nearby::NearbySession>& session) {
                        check(nearby::isInstanceId(invitation.peer->instance()),
                              "an invitation names its instance");
                        fuzz::checkDisplayable(invitation.peer->displayName());
                        if ((!invitation.context.empty() && invitation.context[0] == 'n') ||
                            !gHeard.take()) {
                          return false;
                        }
                        session->setHandlers(gHeard.handlers());
                        return true;
                      }),
        "the node listens");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  gHeard.reset();
  std::string_view session(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string_view> stream;
  if (const std::size_t apart = session.find("\n%%\n"); apart != std::string_view::npos) {
    stream = session.substr(apart + 4);
    session = session.substr(0, apart);
  }
  if (data[0] % 2 == 0) {
    peerInvites(session, stream);
  } else {
    nodeInvites(session);
  }
  check(node()->sessionCount() == 0, "an ended session is forgotten");
  return 0;
}
