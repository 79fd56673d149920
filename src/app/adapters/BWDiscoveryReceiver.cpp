/*
 * Receives UDP datagrams on a thread of its own and passes their text to a listener. start opens
 * the socket and a pipe; the thread blocks in poll on both until a datagram comes or stop writes
 * to the pipe. mLifecycleMutex covers descriptors and thread handle, mListenerLock the listener.
 * The thread takes only the second, so stop can join it while holding the first.
 */
#include "app/adapters/BWDiscoveryReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "core/channel/discovery/PeerDeviceDiscovery.h"
#include "core/channel/wire/Packet.h"
#include "core/common/Log.h"
#include "platform/net/SystemNetwork.h"

namespace {
const char* const kTag = "BWDiscoveryReceiver";
// Largest UDP payload over IPv4.
constexpr std::size_t kMaxDatagram = 65507;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

BWDiscoveryReceiver::BWDiscoveryReceiver(uint32_t port) : mPort(port) {}

BWDiscoveryReceiver::~BWDiscoveryReceiver() { stop(); }

void BWDiscoveryReceiver::install() {
  sdk::channel::DiscoveryReceiver::setPlatformFactory(
      [](int port) { return std::make_shared<BWDiscoveryReceiver>(static_cast<uint32_t>(port)); });
  using sdk::channel::PeerDeviceDiscovery;
  PeerDeviceDiscovery::setDirectedBroadcastSource([] {
    std::vector<PeerDeviceDiscovery::DirectedBroadcast> out;
    for (const auto& found : platform::net::listDirectedBroadcasts()) {
      out.push_back({found.interfaceName, found.broadcast});
    }
    return out;
  });
}

void BWDiscoveryReceiver::setCppReceiver(
    std::shared_ptr<sdk::channel::DiscoveryPacketListener> listener) {
  std::shared_ptr<sdk::channel::DiscoveryPacketListener> previous;
  {
    // Once this lock is won, no call to the old listener is running and none will follow.
    std::lock_guard lock(mListenerLock);
    previous.swap(mListener);
    mListener = std::move(listener);
  }
  // The previous listener is released here, outside the lock.
}

bool BWDiscoveryReceiver::start() {
  std::lock_guard lifecycle(mLifecycleMutex);
  if (mRunning) return true;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogMgr::warn(kTag, "socket: %s", std::strerror(errno));
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // A port changed by setPort while receiving takes effect only here, at the next start after a
  // stop.
  address.sin_port = htons(static_cast<uint16_t>(mPort.load()));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    LogMgr::warn(kTag, "cannot bind UDP port %u: %s", mPort.load(), std::strerror(errno));
    ::close(fd);
    return false;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogMgr::warn(kTag, "pipe: %s", std::strerror(errno));
    ::close(fd);
    return false;
  }
  try {
    // The descriptors go in as arguments because the members are set only after the thread exists;
    // a failed start leaves them at -1.
    mThread = std::thread(&BWDiscoveryReceiver::receiveThread, this, fd, wake[0]);
  } catch (const std::system_error& e) {
    LogMgr::error(kTag, "cannot start the receive thread: %s", e.what());
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
    return false;
  }
  mSocket = fd;
  mWakeFds[0] = wake[0];
  mWakeFds[1] = wake[1];
  mRunning = true;
  return true;
}

void BWDiscoveryReceiver::stop() {
  std::lock_guard lifecycle(mLifecycleMutex);
  if (mWakeFds[1] >= 0) {
    const char byte = 1;
    // The thread never reads this byte, so the pipe stays readable and the wake-up cannot be
    // missed, even between two polls.
    while (::write(mWakeFds[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // Joined before the closes: a closed descriptor's number could be reused while the thread still
  // polls it.
  if (mThread.joinable()) mThread.join();
  closeFd(mSocket);
  closeFd(mWakeFds[0]);
  closeFd(mWakeFds[1]);
  mRunning = false;
}

void BWDiscoveryReceiver::receiveThread(int socketFd, int wakeFd) {
  std::vector<char> buffer(kMaxDatagram + 1);
  for (;;) {
    pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogMgr::error(kTag, "poll: %s", std::strerror(errno));
      return;
    }
    // Checked before the socket, so a steady stream of datagrams cannot delay stop; those still
    // queued are dropped.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      continue;
    }
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    // poll may report a datagram that the kernel then discards, for a bad checksum say; a blocking
    // read would then wait where the pipe cannot wake it.
    const ssize_t n = ::recvfrom(socketFd, buffer.data(), kMaxDatagram, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;  // EAGAIN, or an ICMP error reported on the socket
    deliver(buffer.data(), static_cast<std::size_t>(n), from);
    ++mReceived;
  }
}

void BWDiscoveryReceiver::deliver(const char* data, std::size_t size, const sockaddr_in& from) {
  std::string text;
  if (!sdk::channel::DiscoveryReceiver::datagramText(data, size, &text)) return;
  char host[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &from.sin_addr, host, sizeof(host))) return;
  auto packet = std::make_shared<sdk::channel::GeneralPacket>(text);
  // Held through onPacket, so a listener must not call setCppReceiver from there, nor stop, which
  // would have the thread join itself.
  std::lock_guard lock(mListenerLock);
  if (!mListener) return;
  // An exception leaving the thread's function would end the process.
  try {
    mListener->onPacket(host, packet);
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "onPacket exception:%s", e.what());
  } catch (...) {
    LogMgr::error(kTag, "onPacket unknown exception");
  }
}
