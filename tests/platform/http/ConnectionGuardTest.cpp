#include "platform/http/ConnectionGuard.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
using testing_support::endedByServer;
using testing_support::rawExchange;
using testing_support::readUntilClosed;
using testing_support::stillOpen;

// A loopback server whose room is made only by the connection limit: no bound per address,
// no header deadline.
ServerOptions atTheLimit(unsigned threads, unsigned connectionLimit, unsigned reserved) {
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.threads = threads;
  options.connectionLimit = connectionLimit;
  options.reservedConnections = reserved;
  options.connectionsPerAddress = 0;
  options.headerTimeoutSeconds = 0;
  return options;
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
  ServerOptions options = atTheLimit(2, 4, 2);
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

// The server's end of a loopback TCP connection, its client's end beside it.
struct TcpPair {
  int client = -1;
  int server = -1;
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// A socket listening on a free loopback port, closed with the test.
struct LoopbackListener {
  int fd = -1;
  uint16_t port = 0;
  LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd >= 0) close(fd);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
};

std::unique_ptr<TcpPair> tcpPair(int listener, uint16_t port) {
  auto pair = std::make_unique<TcpPair>();
  pair->client = connectLoopback(port);
  pair->server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return pair;
}

// Room is made of the connections idle the longest by what their clients owe: a request that
// waited in the backlog before the server took it (whole, its bytes long in the socket) is
// idle only since the server holds it, and a connection whose request the server is
// answering is not idle at all. A loaded machine, slow to accept, otherwise closed a
// browser's whole request for clients that trickle a byte now and then.
TEST(ConnectionGuard, ClientsIdleLongestMakeRoomNotRequestsTheServerHasYetToAnswer) {
  const LoopbackListener listening;
  ASSERT_NE(listening.port, 0);
  const int listener = listening.fd;
  const uint16_t port = listening.port;

  GuardOptions options;
  options.connectionLimit = 4;
  ConnectionGuard guard(options);
  auto say = [](const TcpPair& pair, const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              send(pair.client, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  };
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The browser's request and one client's head arrive first, then wait; 1.5 s later two
  // clients trickle a byte each (idleness counts by whole seconds).
  auto browser = tcpPair(listener, port);
  auto answered = tcpPair(listener, port);
  say(*browser, request);
  say(*answered, request);
  std::this_thread::sleep_for(1500ms);
  auto trickler1 = tcpPair(listener, port);
  auto trickler2 = tcpPair(listener, port);
  say(*trickler1, "G");
  say(*trickler2, "G");
  GuardedConnection t1, a, t2, b, newcomer;
  t1.fd = trickler1->server;
  a.fd = answered->server;
  t2.fd = trickler2->server;
  b.fd = browser->server;
  guard.opened(&t1);
  guard.opened(&a);
  guard.requestBegins(&a, false);  // the server is answering it
  guard.opened(&t2);
  std::this_thread::sleep_for(1100ms);
  // The server takes the browser's connection from its backlog only now, and then a
  // newcomer beyond the limit: two connections go.
  guard.opened(&b);
  auto late = tcpPair(listener, port);
  newcomer.fd = late->server;
  guard.opened(&newcomer);
  EXPECT_TRUE(t1.cut && t2.cut) << "a client idle for over a second was kept";
  EXPECT_FALSE(b.cut) << "the request that waited in the backlog was closed unanswered";
  EXPECT_FALSE(a.cut) << "a request the server was answering was closed";
  EXPECT_FALSE(newcomer.cut);
  for (GuardedConnection* c : {&t1, &a, &t2, &b, &newcomer}) guard.closed(c);
}

// A connection reaches the library with its first head in, and on a loaded machine the
// library's worker may take seconds to read it: the server owes it meanwhile, as it did while
// the head waited in the screen. Counted idle from its hand-over instead, a browser's whole
// request was closed when room was made for clients that trickle their heads.
TEST(ConnectionGuard, AHeadHandedToTheLibraryIsOwedAReplyUntilItIsRead) {
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;  // the worker is in the handler of /hold
  bool releaseHold = false;
  std::map<std::string, int> asked;  // the guard's questions by client address
  std::string takenFirst;            // of the two whole requests, the one the library took first
  bool hookHeld = false;             // the worker waits as it takes the other
  bool releaseHook = false;
  Server server([&](Request& request) {
    if (request.path() == "/hold") {
      std::unique_lock<std::mutex> locked(lock);
      holding = true;
      changed.notify_all();
      changed.wait(locked, [&] { return releaseHold; });
    }
    return respond(Response::data(200, "served\n", "text/plain"));
  });
  const std::string browserB = "127.0.0.4";
  const std::string browserH = "127.0.0.5";
  ServerOptions options = atTheLimit(1, 3, 1);
  options.minimumBodyRate = 0;
  // Asked as the screen takes a connection, then as the library takes it: the test's hold
  // on the worker between taking one whole request and reading it.
  options.isPreferredClient = [&](const std::string& address) {
    std::unique_lock<std::mutex> locked(lock);
    const int times = ++asked[address];
    if ((address == browserB || address == browserH) && times == 2) {
      if (takenFirst.empty()) {
        takenFirst = address;
      } else {
        hookHeld = true;
        changed.notify_all();
        changed.wait(locked, [&] { return releaseHook; });
      }
    }
    changed.notify_all();
    return address == "127.0.0.6";
  };
  ASSERT_TRUE(server.start(options));
  // Whatever fails, the handler and the hook let the worker go before the server stops.
  struct Releaser {
    std::function<void()> release;
    ~Releaser() { release(); }
  } releaser{[&] {
    {
      std::lock_guard<std::mutex> locked(lock);
      releaseHold = releaseHook = true;
    }
    changed.notify_all();
  }};
  auto waitFor = [&](const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> locked(lock);
    return changed.wait_for(locked, testing_support::kPollLimit, condition);
  };
  auto say = [](int fd, const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  };
  const std::string whole = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  // A preferred client's request holds the library's one worker while two browsers' whole
  // requests are handed to it.
  const int x = connectLoopback(server.port(), "127.0.0.6");
  say(x, "GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return holding; }));
  const int b = connectLoopback(server.port(), browserB.c_str());
  const int h = connectLoopback(server.port(), browserH.c_str());
  say(b, whole);
  say(h, whole);
  // Handed over: the screen took both and neither waits in it any more (the library counts
  // a connection once its worker has taken it, so only the held one).
  ASSERT_TRUE(testing_support::waitUntil([&] {
    {
      std::lock_guard<std::mutex> locked(lock);
      if (asked[browserB] != 1 || asked[browserH] != 1) return false;
    }
    return server.currentConnections() == 1;
  })) << "connections held: "
      << server.currentConnections();
  // Two clients begin their heads and say no more for now.
  const int t1 = connectLoopback(server.port(), "127.0.0.2");
  const int t2 = connectLoopback(server.port(), "127.0.0.2");
  say(t1, "GET / HTTP/1.1\r\n");
  say(t2, "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(waitFor([&] { return asked["127.0.0.2"] == 2; }));
  {
    std::lock_guard<std::mutex> locked(lock);
    releaseHold = true;
  }
  changed.notify_all();
  ASSERT_TRUE(waitFor([&] { return hookHeld; }));
  const int first = takenFirst == browserB ? b : h;
  const int second = first == b ? h : b;
  pollfd nothingYet{first, POLLIN, 0};
  ASSERT_EQ(0, poll(&nothingYet, 1, 0)) << "the worker read the first request before taking "
                                           "the second: this test's hold did not come between";

  // The taken request waits past a second; then the two clients trickle a byte each, and a
  // newcomer beyond the limit comes: two ordinary connections go.
  std::this_thread::sleep_for(1100ms);
  say(t1, "H");
  say(t2, "H");
  const int newcomer = connectLoopback(server.port(), "127.0.0.3");
  EXPECT_TRUE(endedByServer(t1) && endedByServer(t2)) << "a client that owes its head was kept";
  releaser.release();
  EXPECT_NE(readUntilClosed(first).find("served"), std::string::npos)
      << "the request the library had taken was closed unanswered";
  EXPECT_NE(readUntilClosed(second).find("served"), std::string::npos);
  for (int fd : {t1, t2, x, b, h, newcomer}) close(fd);
}

// A server overrun by whole requests owes a reply to nearly every connection it holds, so
// when room is made they are alike in idleness: the address holding the most gives one
// first, not the connection that moved the fewest bytes (a browser's short request) nor one
// a few milliseconds old whose first bytes are still on their way. An attack of 64
// connections from each of its addresses otherwise closed a browser's one, again and again.
TEST(ConnectionGuard, AmongConnectionsAlikeInIdlenessTheAddressHoldingMostGivesOneFirst) {
  const LoopbackListener listening;
  ASSERT_NE(listening.port, 0);
  const int listener = listening.fd;
  const uint16_t port = listening.port;
  const std::string shortRequest = "GET / HTTP/1.1\r\n\r\n";
  const std::string longHead =
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
      "boundary=x\r\nContent-Length: 100000000\r\n\r\n-";

  struct Case {
    const char* browser;
    bool owedAndOldest;  // else: just accepted, nothing received yet
  };
  for (const Case& c : {Case{"a short request the server owes, held longest", true},
                        Case{"a connection whose first bytes have not come", false}}) {
    SCOPED_TRACE(c.browser);
    GuardOptions options;
    options.connectionLimit = 4;
    ConnectionGuard guard(options);
    std::vector<std::unique_ptr<TcpPair>> pairs;
    GuardedConnection browser, crowd[3], newcomer;
    auto open = [&](GuardedConnection& connection, const char* from, const std::string& bytes,
                    bool owed) {
      pairs.push_back(tcpPair(listener, port));
      if (!bytes.empty()) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(pairs.back()->client, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      }
      connection.fd = pairs.back()->server;
      connection.remoteAddress = from;
      guard.opened(&connection);
      if (owed) guard.requestBegins(&connection, false);
    };
    if (c.owedAndOldest) open(browser, "10.0.0.4", shortRequest, true);
    for (GuardedConnection& one : crowd) open(one, "10.0.0.2", longHead, true);
    if (!c.owedAndOldest) {
      open(browser, "10.0.0.4", "", false);
      // Long enough for its age to show in milliseconds.
      std::this_thread::sleep_for(20ms);
    }
    open(newcomer, "10.0.0.3", "", false);
    EXPECT_FALSE(browser.cut) << "the browser's connection went for the crowd's";
    EXPECT_EQ(2, crowd[0].cut + crowd[1].cut + crowd[2].cut);
    EXPECT_FALSE(newcomer.cut);
    for (GuardedConnection* one : {&browser, &crowd[0], &crowd[1], &crowd[2], &newcomer}) {
      guard.closed(one);
    }
  }
}

}  // namespace
