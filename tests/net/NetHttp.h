// Raw HTTP from inside a namespace: connections to an address of the link, requests written
// byte for byte, and replies read until the server closes or falls silent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "fixtures/Poll.h"

namespace brindlow::test {

// A connection to ip:port, tried until the wait is over (the server may still be starting);
// -1 when none could be made.
inline int connectTo(const std::string& ip, int port, std::chrono::milliseconds wait) {
  int connected = -1;
  testing_support::waitUntil(
      [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          connected = fd;
          return true;
        }
        ::close(fd);
        return false;
      },
      wait, {}, std::chrono::milliseconds(50));
  return connected;
}

inline bool sendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What arrives until the peer closes (closed set) or nothing came for `quiet`.
inline std::string readReply(int fd, std::chrono::milliseconds quiet, bool* closed = nullptr) {
  std::string out;
  char buffer[65536];
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// One request on a connection of its own; the reply as read until the server closed it or
// fell silent for `quiet`.
inline std::string exchange(const std::string& ip, int port, const std::string& request,
                            std::chrono::milliseconds quiet = std::chrono::seconds(10),
                            bool* closed = nullptr) {
  const int fd = connectTo(ip, port, std::chrono::seconds(10));
  if (fd < 0) return {};
  sendAll(fd, request);
  std::string reply = readReply(fd, quiet, closed);
  ::close(fd);
  return reply;
}

// The status of the first reply in the text; -1 when it holds none.
inline int statusOf(const std::string& reply) {
  if (reply.compare(0, 5, "HTTP/") != 0) return -1;
  const std::size_t space = reply.find(' ');
  return space == std::string::npos ? -1 : std::atoi(reply.c_str() + space + 1);
}

// The value of a header of the first reply; empty when absent.
inline std::string headerOf(const std::string& reply, const std::string& name) {
  const std::size_t end = reply.find("\r\n\r\n");
  std::size_t at = reply.find("\r\n");
  while (at != std::string::npos && at < end) {
    const std::size_t next = reply.find("\r\n", at + 2);
    const std::string line = reply.substr(at + 2, next - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
    at = next;
  }
  return {};
}

}  // namespace brindlow::test
