// A bare TCP end for channel tests: speaks the packet framing by hand on a POSIX socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace brindlow::test {

// Frames packets by hand over a blocking TCP socket whose descriptor the object owns alone, with
// -1 standing for no connection. Reading goes through one path: fill appends whatever one recv
// delivers to a shared buffer, and read cuts whole packets off its front, so neither split nor
// merged packets matter. Once fill has seen the stream end, it stays ended, though packets already
// buffered can still be read.
class RawPeer {
 public:
  explicit RawPeer(int fd = -1) : mFd(fd) {}
  RawPeer(RawPeer&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
  RawPeer& operator=(RawPeer&& other) noexcept {
    // The swap hands the old descriptor to the other object, whose destructor closes it.
    std::swap(mFd, other.mFd);
    return *this;
  }
  ~RawPeer() {
    if (mFd >= 0) ::close(mFd);
  }

  // A connection to the port at the address, from the local address `from` when given.
  static RawPeer connectTo(int port, const char* address = "127.0.0.1",
                           const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      // Binding has to come before connect, which would otherwise pick the source address itself.
      // The port stays 0, so the system chooses a free one.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd);
        return RawPeer();
      }
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
      ::close(fd);
      return RawPeer();
    }
    return RawPeer(fd);
  }

  bool valid() const { return mFd >= 0; }
  int localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

  // One general packet with the body.
  bool sendBody(const std::string& body) const {
    std::string bytes(6, '\0');
    bytes[0] = 1;
    bytes[1] = 1;
    const uint32_t length = static_cast<uint32_t>(body.size());
    // The length goes out lowest byte first: a body of 300 bytes (0x12c) gives 2c 01 00 00.
    for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    bytes += body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the test process.
    return ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  struct Packet {
    int type;
    std::string body;
  };
  // The next packet; nothing on time-out or when the connection ended.
  std::optional<Packet> read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is looked at before the socket, so a packet that came along with an earlier one
      // is returned even with a time-out of zero.
      if (mBuffer.size() >= 6) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
          // The cast to unsigned char prevents sign extension: a byte 0x80 would otherwise set all
          // the higher bits of the length.
          length |= static_cast<uint32_t>(static_cast<unsigned char>(mBuffer[2 + i])) << (8 * i);
        }
        if (mBuffer.size() >= 6 + length) {
          Packet packet{mBuffer[1], mBuffer.substr(6, length)};
          mBuffer.erase(0, 6 + length);
          return packet;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // The next general packet, skipping heartbeats.
  std::optional<std::string> readBody(std::chrono::milliseconds timeout) {
    for (;;) {
      // Each pass gets the full time-out again, so a skipped packet restarts the wait.
      auto packet = read(timeout);
      if (!packet) return std::nullopt;
      if (packet->type == 1) return packet->body;
    }
  }
  // True when the other side closed the connection within the time-out.
  bool ended(std::chrono::milliseconds timeout) {
    // One deadline covers all passes, so a peer that keeps sending cannot prolong the wait.
    // Whatever arrives or was buffered is discarded, so read wanted packets first.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) mBuffer.clear();
    return mEnded;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (mEnded) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left counts as elapsed. A negative value must not reach poll, which
    // would then wait without limit.
    if (left.count() <= 0) return false;
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(mFd, chunk, sizeof(chunk), 0);
    // Zero is an orderly close; an error such as a reset counts as the end too.
    if (n <= 0) {
      mEnded = true;
      return false;
    }
    mBuffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int mFd = -1;
  bool mEnded = false;
  std::string mBuffer;
};

// A listening socket on 0.0.0.0 (any free port unless given).
class RawServer {
 public:
  explicit RawServer(int backlog = 8, int port = 0) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(mFd, backlog);
    // With port 0 the system picks the port at bind, so the real number has to be read back.
    socklen_t length = sizeof(address);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
  }
  ~RawServer() { close(); }
  void close() {
    if (mFd >= 0) ::close(mFd);
    // Resetting the descriptor makes a second close, or the destructor after it, do nothing.
    mFd = -1;
  }
  int port() const { return mPort; }
  RawPeer accept(std::chrono::milliseconds timeout) {
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return RawPeer();
    // A failed accept gives -1, so the caller sees the same invalid peer as after a time-out.
    return RawPeer(::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int mFd = -1;
  int mPort = 0;
};

}  // namespace brindlow::test
