#include "platform/http/ConnectionGuard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Poll.h"
#include "fixtures/RawHttp.h"
#include "platform/http/HttpServer.h"

using namespace platform::http;
using namespace std::chrono_literals;

namespace {

using testing_support::connectLoopback;
using testing_support::rawExchange;
using testing_support::readUntilClosed;

// Whether the server ended the connection: it reads as closed (or reset) within the wait.
// The wait only bounds a failing test; a passing one returns when the server acts.
bool endedByServer(int fd, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Whether the connection is still open: nothing to read, no end.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

std::unique_ptr<Exchange> served(Request&) {
  return respond(Response::data(200, "served\n", "text/plain"));
}

// A body that falls below the minimum rate over a window loses its connection; one that
// keeps up (however slowly, in pieces) is received whole.
TEST(ConnectionGuard, ABodyBelowTheMinimumRateIsCutAndOneKeepingUpIsNot) {
  Server server(served);
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.headerTimeoutSeconds = 0;
  options.minimumBodyRate = 100;
  options.bodyRateWindow = 1000ms;
  ASSERT_TRUE(server.start(options));

  // One byte, then nothing: the next window ends the connection.
  int slow = connectLoopback(server.port());
  ASSERT_GE(slow, 0);
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nA";
  send(slow, head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(endedByServer(slow)) << "a body of one byte kept its connection";
  close(slow);
  EXPECT_EQ(server.guardCounters().slowBodies, 1u);

  // 1,000 bytes every fifth of a second: well above 100 bytes a second.
  int steady = connectLoopback(server.port());
  ASSERT_GE(steady, 0);
  const std::string start =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n";
  send(steady, start.data(), start.size(), MSG_NOSIGNAL);
  const std::string piece(1000, 'b');
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    send(steady, piece.data(), piece.size(), MSG_NOSIGNAL);
  }
  const std::string reply = readUntilClosed(steady);
  close(steady);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_EQ(server.guardCounters().slowBodies, 1u);
}

// At the limit a newcomer gets in: the connections idle the longest are closed for it. The
// connections beyond the limit are kept for preferred clients, whom ordinary newcomers never
// push out.
TEST(ConnectionGuard, AtTheLimitTheIdlestMakeRoomAndPreferredClientsKeepTheirShare) {
  Server server(served);
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.threads = 2;
  options.connectionLimit = 4;
  options.reservedConnections = 2;
  options.connectionsPerAddress = 0;
  options.headerTimeoutSeconds = 0;
  options.isPreferredClient = [](const std::string& address) { return address == "127.0.0.3"; };
  ASSERT_TRUE(server.start(options));

  // Four ordinary clients that begin a request and say no more, each idle a little less
  // long than the one before.
  std::vector<int> ordinary;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    int fd = connectLoopback(server.port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    ordinary.push_back(fd);
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return server.currentConnections() == static_cast<unsigned>(i + 1); }));
  }
  // The reserve takes two preferred clients beyond the limit: nobody is closed for them.
  std::vector<int> preferred;
  for (int i = 0; i < 2; ++i) {
    int fd = connectLoopback(server.port(), "127.0.0.3");
    ASSERT_GE(fd, 0);
    preferred.push_back(fd);
  }
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.currentConnections() == 6u; }));
  EXPECT_EQ(server.guardCounters().madeRoom, 0u);
  for (int fd : ordinary) EXPECT_TRUE(stillOpen(fd));

  // An ordinary newcomer is served: the idlest ordinary connections made room for it.
  int newcomer = connectLoopback(server.port(), "127.0.0.4");
  ASSERT_GE(newcomer, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  send(newcomer, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string reply = readUntilClosed(newcomer);
  close(newcomer);
  EXPECT_NE(reply.find("served"), std::string::npos) << reply;
  EXPECT_TRUE(endedByServer(ordinary[0])) << "the idlest connection was kept";
  EXPECT_TRUE(stillOpen(ordinary[3])) << "the most recent connection was closed";
  for (int fd : preferred) EXPECT_TRUE(stillOpen(fd)) << "a preferred client was pushed out";
  EXPECT_GE(server.guardCounters().madeRoom, 1u);

  // A preferred client is served on its own share.
  const std::string answer = [&] {
    int fd = connectLoopback(server.port(), "127.0.0.3");
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text = readUntilClosed(fd);
    close(fd);
    return text;
  }();
  EXPECT_NE(answer.find("served"), std::string::npos) << answer;
  for (int fd : preferred) EXPECT_TRUE(stillOpen(fd));
  for (int fd : ordinary) close(fd);
  for (int fd : preferred) close(fd);
}

}  // namespace
