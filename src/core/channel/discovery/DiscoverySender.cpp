/*
 * Turns a text into one UDP datagram and reports the outcome as a SendResult. The public send
 * methods differ in how they choose the socket's broadcast option and whether they hand back an
 * error number; all end in the private send. That method checks the address prefix, the stop flag,
 * the test guard and the argument ranges, in that order, before it opens a socket. No socket
 * outlives its call, so a sender carries just the stop flag from one send to the next, while the
 * send counter is shared by the whole process.
 */
#include "core/channel/discovery/DiscoverySender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::channel {

namespace {
const char* const kTag = "DiscoverySender";
std::atomic<unsigned long long> gSendTag{0};

// Parses a dotted IPv4 address; false for anything else.
bool parseIpv4(const std::string& text, in_addr* out) {
  // inet_pton returns 1 only for a complete dotted address, so a host name fails here instead of
  // being looked up.
  return ::inet_pton(AF_INET, text.c_str(), out) == 1;
}

// Closes the descriptor when it goes out of scope.
struct SocketCloser {
  int fd;
  ~SocketCloser() {
    // A descriptor of -1, from a socket call that failed, is left alone.
    if (fd >= 0) ::close(fd);
  }
};

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and "0" count as off; other text, even "false", counts as on.
  return value && *value && std::strcmp(value, "0") != 0;
}
}  // namespace

DiscoverySender::DiscoverySender() = default;

DiscoverySender::~DiscoverySender() { LogMgr::debug(kTag, "DiscoverySender::~DiscoverySender"); }

void DiscoverySender::stop() { mStopped = true; }

void DiscoverySender::resume() { mStopped = false; }

bool DiscoverySender::isStopped() const { return mStopped; }

bool DiscoverySender::underTestOutsideNetns() {
  return envSet("BRINDLOW_UNDER_TEST") && !envSet("BRINDLOW_IN_NETNS");
}

bool DiscoverySender::destinationAllowed(const std::string& address, bool broadcast) {
  if (!underTestOutsideNetns()) return true;
  if (broadcast || address == kBroadcastAddress) return false;
  in_addr v4{};
  return parseIpv4(address, &v4) && (ntohl(v4.s_addr) >> 24) == 127;
}

unsigned long long DiscoverySender::sendCount() { return gSendTag.load(); }

DiscoverySender::SendResult DiscoverySender::sendDiscoveryBroadcast(const std::string& text,
                                                                    int port) {
  return send(kBroadcastAddress, port, text, true, nullptr);
}

DiscoverySender::SendResult DiscoverySender::sendDiscoveryBroadcastTo(const std::string& address,
                                                                      int port,
                                                                      const std::string& text,
                                                                      int* error) {
  return send(address, port, text, true, error);
}

DiscoverySender::SendResult DiscoverySender::sendDiscoveryDatagram(const std::string& address,
                                                                   int port,
                                                                   const std::string& text,
                                                                   int* error) {
  return send(address, port, text, address == kBroadcastAddress, error);
}

DiscoverySender::SendResult DiscoverySender::send(const std::string& address, int port,
                                                  const std::string& text, bool broadcast,
                                                  int* error) {
  using sdk::common::StartsWith;
  // Cleared before the first check, so each early return below leaves 0 and not a number from the
  // caller's previous send.
  if (error) *error = 0;
  // Tested before the stop flag, so these addresses give Skipped even on a stopped sender.
  if (StartsWith(address, "0.", true) || StartsWith(address, "169.254", true)) {
    return SendResult::Skipped;
  }
  if (mStopped) return SendResult::Refused;
  if (!destinationAllowed(address, broadcast)) {
    LogMgr::error(kTag,
                  "refusing to send a discovery datagram to %s: a test outside a network "
                  "namespace never broadcasts or leaves loopback",
                  address.c_str());
    return SendResult::Refused;
  }
  // The range check must precede the cast to uint16_t below, which would turn 65536 into port 0. A
  // text of kMaxTextBytes still passes, since its zero byte brings the payload to exactly 65507.
  if (port < 1 || port > 65535 || text.size() > kMaxTextBytes) return SendResult::Failed;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (!parseIpv4(address, &target.sin_addr)) {
    LogMgr::debug(kTag, "not an IPv4 address: %s", address.c_str());
    return SendResult::Failed;
  }
  // From here on every return closes the socket through the destructor.
  SocketCloser socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) {
    if (error) *error = errno;
    LogMgr::debug(kTag, "socket: %s", std::strerror(errno));
    return SendResult::Failed;
  }
  if (broadcast) {
    int on = 1;
    ::setsockopt(socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));  // failure ignored
  }
  // Bounds a blocking sendto to 200,000 microseconds, a fifth of a second, so that a full send
  // buffer cannot hold the calling thread for long.
  timeval timeout{0, 200000};
  ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

  // The text and its terminating zero byte.
  std::vector<char> payload(text.begin(), text.end());
  payload.push_back('\0');
  // Counted before the system call, so a send that sendto rejects has taken a number too.
  gSendTag.fetch_add(1);
  const ssize_t sent = ::sendto(socket.fd, payload.data(), payload.size(), 0,
                                reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  if (sent != static_cast<ssize_t>(payload.size())) {
    // errno has a meaning only when sendto returned -1; a short count is reported as 0. It is
    // saved first because later calls may overwrite it.
    const int failure = sent < 0 ? errno : 0;
    if (error) *error = failure;
    // The caller decides what a failure is worth telling (discovery warns once per
    // route and reason); here it is only traced.
    LogMgr::debug(kTag, "send to %s:%d failed: %s", address.c_str(), port,
                  failure ? std::strerror(failure) : "short send");
    return SendResult::Failed;
  }
  return SendResult::Sent;
}

const char* toString(DiscoverySender::SendResult result) {
  switch (result) {
    case DiscoverySender::SendResult::Sent:
      return "sent";
    case DiscoverySender::SendResult::Skipped:
      return "skipped";
    case DiscoverySender::SendResult::Refused:
      return "refused";
    case DiscoverySender::SendResult::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration; without a default label, a compiler can warn
  // when a new enumerator has no case.
  return "";
}

}  // namespace sdk::channel
