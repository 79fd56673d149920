#include "platform/http/ConnectionScreen.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/Poll.h"
#include "fixtures/RawHttp.h"

using namespace platform::http;

namespace {

using testing_support::connectLoopback;

uint16_t localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A connection whose head passed while the library held all it may waits for its room, and
// gets it when a connection closes. A newcomer whose head passed just after a close took the
// room that close had made (a head that finds room goes in at once), and the screen, finding
// none left for the one waiting, was not woken by the closes that came after: it waited until
// its client gave up (a thousand clients at once at a connection limit of 100 left 84 of them
// unanswered for a minute).
TEST(ConnectionScreen, AHeadWaitingForTheLibrarysRoomGetsItAtTheNextClose) {
  GuardOptions guardOptions;
  guardOptions.connectionLimit = 8;
  std::mutex lock;
  std::condition_variable changed;
  unsigned opened = 0;
  unsigned openToHold = 0;   // the connection whose opening waits for the test
  unsigned openToClose = 0;  // the connection whose opening a close in the library meets
  bool held = false;
  bool release = false;
  ConnectionScreen* screenOf = nullptr;
  // Asked on the screen's thread as it takes each connection: the test's hook into the
  // moment between two connections of one batch.
  guardOptions.isPreferredClient = [&](const std::string& address) {
    std::unique_lock<std::mutex> locked(lock);
    const unsigned number = ++opened;
    if (number == openToHold) {
      held = true;
      changed.notify_all();
      changed.wait(locked, [&] { return release; });
    } else if (number == openToClose) {
      screenOf->handedClosed(address);
    }
    return false;
  };
  ConnectionGuard guard(guardOptions);
  const unsigned room = guard.hardLimit();
  ConnectionScreen screen(guard, ScreenOptions{});
  screenOf = &screen;
  std::vector<int> handed;
  std::vector<uint16_t> handedPorts;
  sockaddr_storage loopback{};
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&loopback);
  ipv4->sin_family = AF_INET;
  ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(screen.listen(&loopback, 0, nullptr));
  ASSERT_TRUE(screen.start([&](int fd, const sockaddr* peer, socklen_t) {
    std::lock_guard<std::mutex> locked(lock);
    handed.push_back(fd);
    handedPorts.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(peer)->sin_port));
    return true;
  }));
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  auto handedCount = [&] {
    std::lock_guard<std::mutex> locked(lock);
    return handed.size();
  };
  std::vector<int> clients;
  auto client = [&] {
    const int fd = connectLoopback(screen.port());
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    return fd;
  };

  // The library is given all it may hold.
  for (unsigned i = 0; i < room; ++i) send(client(), head.data(), head.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(testing_support::waitUntil([&] { return handedCount() == room; }));

  // The first waits; while the screen takes it, the second comes whole, and as the screen
  // takes the second, the library closes one connection.
  {
    std::lock_guard<std::mutex> locked(lock);
    openToHold = room + 1;
    openToClose = room + 2;
  }
  const int first = client();
  {
    std::unique_lock<std::mutex> locked(lock);
    ASSERT_TRUE(changed.wait_for(locked, testing_support::kPollLimit, [&] { return held; }));
  }
  send(first, head.data(), head.size(), MSG_NOSIGNAL);
  const int second = client();
  send(second, head.data(), head.size(), MSG_NOSIGNAL);
  {
    std::lock_guard<std::mutex> locked(lock);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(testing_support::waitUntil([&] { return handedCount() == room + 1; }))
      << "the room a close made was given to no one";
  // The next close makes room for the other.
  screen.handedClosed("127.0.0.1");
  EXPECT_TRUE(testing_support::waitUntil([&] { return handedCount() == room + 2; }))
      << "a connection whose head passed was left waiting after room was made";
  {
    std::lock_guard<std::mutex> locked(lock);
    std::vector<uint16_t> last(handedPorts.begin() + room, handedPorts.end());
    std::sort(last.begin(), last.end());
    std::vector<uint16_t> both{localPort(first), localPort(second)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(last, both);
  }
  screen.stop();
  for (int fd : handed) close(fd);
  for (int fd : clients) close(fd);
}

}  // namespace
