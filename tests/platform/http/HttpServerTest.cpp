#include "platform/http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <thread>

#include "fixtures/Poll.h"
#include "fixtures/ProcessMemory.h"
#include "fixtures/RawHttp.h"
#include "platform/http/HttpUtil.h"

using namespace platform::http;

namespace {

using testing_support::connectLoopback;
using testing_support::rawExchange;
using testing_support::readUntilClosed;
using testing_support::residentKiB;
using testing_support::threadCount;

TEST(HttpRange, SingleRangesAreHonouredAndOthersIgnored) {
  struct Case {
    const char* header;
    uint64_t total;
    RangeKind kind;
    uint64_t start, length;
  };
  const Case cases[] = {
      {"bytes=1000-", 5000, RangeKind::Satisfiable, 1000, 4000},
      {"bytes=0-0", 5000, RangeKind::Satisfiable, 0, 1},
      {"bytes=10-19", 5000, RangeKind::Satisfiable, 10, 10},
      {"bytes=4990-9999", 5000, RangeKind::Satisfiable, 4990, 10},
      {"bytes=-100", 5000, RangeKind::Satisfiable, 4900, 100},
      {"bytes=-9000", 5000, RangeKind::Satisfiable, 0, 5000},
      {"BYTES = 5-", 10, RangeKind::None, 0, 0},
      {"bytes=5000-", 5000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", 5000, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 5000, RangeKind::None, 0, 0},
      {"bytes=9-3", 5000, RangeKind::None, 0, 0},
      {"bytes=x-", 5000, RangeKind::None, 0, 0},
      {"items=0-1", 5000, RangeKind::None, 0, 0},
      {"bytes=99999999999999999999-", 5000, RangeKind::None, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange range;
    EXPECT_EQ(parseRange(c.header, c.total, range), c.kind) << c.header;
    if (c.kind == RangeKind::Satisfiable) {
      EXPECT_EQ(range.start, c.start) << c.header;
      EXPECT_EQ(range.length, c.length) << c.header;
    }
  }
  EXPECT_EQ(contentRangeValue({1000, 4000}, 5000), "bytes 1000-4999/5000");
}

// A body made on the fly; remembers how far it was read and whether it was closed.
class CountingSource : public BodySource {
 public:
  explicit CountingSource(uint64_t total) : mTotal(total) {}
  long read(uint64_t position, char* buffer, size_t max) override {
    if (position >= mTotal) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(max, mTotal - position));
    std::memset(buffer, 'a' + static_cast<int>(position % 26), n);
    mRead = position + n;
    return static_cast<long>(n);
  }
  void close() override { ++mClosed; }
  uint64_t mTotal;
  std::atomic<uint64_t> mRead{0};
  std::atomic<int> mClosed{0};
};

TEST(HttpServer, StreamsBodiesAndClosesTheirSourcesOnceWhateverHappens) {
  auto whole = std::make_shared<CountingSource>(3 * 1024 * 1024);
  auto dropped = std::make_shared<CountingSource>(64ull * 1024 * 1024);
  Server server([&](Request& request) -> std::unique_ptr<Exchange> {
    if (request.path() == "/whole") {
      return respond(Response::stream(200, whole->mTotal, whole, "application/octet-stream"));
    }
    if (request.path() == "/dropped") {
      return respond(Response::stream(200, dropped->mTotal, dropped, "application/octet-stream"));
    }
    if (request.path() == "/echo") {
      return withBody(16, [](const std::string& body) { return Response::data(200, body, "text/plain"); });
    }
    return respond(Response::data(200, request.method() + " " + request.path() + " " +
                                           request.queryValue("q"), "text/plain"));
  });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  std::string error;
  ASSERT_TRUE(server.start(options, &error)) << error;
  uint16_t port = server.port();
  ASSERT_NE(port, 0);

  std::string reply = rawExchange(port, "GET /whole HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("Content-Length: 3145728"), std::string::npos);
  EXPECT_GT(reply.size(), 3145728u);
  EXPECT_EQ(whole->mClosed.load(), 1);

  // A client that leaves after the first bytes: the source is closed before the end.
  int fd = connectLoopback(port);
  std::string request = "GET /dropped HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[4096];
  ASSERT_GT(recv(fd, buffer, sizeof buffer, 0), 0);
  close(fd);
  EXPECT_TRUE(testing_support::waitUntil([&] { return dropped->mClosed.load() != 0; }));
  EXPECT_EQ(dropped->mClosed.load(), 1);
  EXPECT_LT(dropped->mRead.load(), dropped->mTotal);

  // Any method name; decoded path and query; bodies bounded.
  EXPECT_NE(rawExchange(port, "PROPFIND /a%20b?q=x%2By HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                .find("PROPFIND /a b x+y"),
            std::string::npos);
  EXPECT_NE(rawExchange(port, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
                .find("\r\n\r\nhello"),
            std::string::npos);
  EXPECT_NE(rawExchange(port, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\nConnection: close\r\n\r\n" +
                               std::string(40, 'x'))
                .find("413"),
            std::string::npos);
  server.stop();
  EXPECT_FALSE(server.isRunning());
  EXPECT_EQ(server.port(), 0);
}

// Each connection's memory is kept small (it is taken per connection); what browsers and
// peers send must still fit: a long query and a cookie of browser size.
TEST(HttpServer, ARequestWithBrowserSizedHeadersIsServed) {
  Server server([](Request& request) {
    return respond(Response::data(
        200, std::to_string(request.queryValue("q").size()) + " " +
                 std::to_string(request.header("Cookie").size()),
        "text/plain"));
  });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(server.start(options));
  const std::string reply =
      rawExchange(server.port(), "GET /x?q=" + std::string(2048, 'q') +
                                     " HTTP/1.0\r\nHost: x\r\nCookie: " +
                                     std::string(8192, 'c') + "\r\n\r\n");
  EXPECT_LT(reply.find(" 200 "), reply.find("\r\n")) << reply.substr(0, 80);
  EXPECT_NE(reply.find("\r\n\r\n2048 8192"), std::string::npos);
  server.stop();
}

// A connection opened elsewhere (one end of a socket pair) is served like an accepted one,
// as from the address given; a server that is not running closes it.
TEST(HttpServer, AConnectionHandedOverIsServed) {
  Server server([](Request& request) {
    return respond(
        Response::data(200, request.remoteAddress() + " " + request.path(), "text/plain"));
  });
  int stopped[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopped), 0);
  EXPECT_FALSE(server.addConnection(stopped[0], "10.1.2.3"));
  EXPECT_EQ(testing_support::readUntilClosed(stopped[1]), "");
  close(stopped[1]);

  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(server.start(options));
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  ASSERT_TRUE(server.addConnection(ends[0], "10.1.2.3"));
  const std::string request = "GET /over HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(ends[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const std::string reply = testing_support::readUntilClosed(ends[1]);
  close(ends[1]);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\n\r\n10.1.2.3 /over"), std::string::npos) << reply;
  server.stop();
}

// A NUL decoded from the path or an argument would end the C string the library hands on
// ("/a.txt%00.jpg" would reach the handler as "/a.txt"): such requests never reach it.
TEST(HttpServer, ANulDecodedFromThePathOrAnArgumentIsRefusedBeforeTheHandler) {
  std::atomic<int> handled{0};
  Server server([&](Request& request) {
    ++handled;
    return respond(Response::data(200, "path=" + request.path() + " q=" + request.queryValue("q"),
                                  "text/plain"));
  });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(server.start(options));
  for (const char* target : {"/a.txt%00.jpg", "/download?path=/hello.txt%00.jpg", "/x?q%00=1",
                             "/%00", "/x?q=%00"}) {
    std::string reply = rawExchange(server.port(), std::string("PUT ") + target +
                                                     " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                                                     "Connection: close\r\n\r\nabc");
    EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << target << ": " << reply;
  }
  EXPECT_EQ(handled.load(), 0);
  // On one connection, the request after a refused one is served as usual.
  std::string reply = rawExchange(server.port(),
                                "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /a%2500b?q=%41 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("path=/a%00b q=A"), std::string::npos) << reply;
  EXPECT_EQ(handled.load(), 1);
}

// One address holding many connections that never finish their headers: the others are
// still served at once; that address gets only its share, and loses even that once its
// connections are past the header deadline, however they trickle bytes.
TEST(HttpServer, OneAddressCannotHoldTheServerFromTheOthers) {
  Server server([](Request&) { return respond(Response::data(200, "served", "text/plain")); });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.connectionLimit = 200;
  options.connectionsPerAddress = 20;
  // Three hundred connections of one address that send half a request head each.
  const auto holdIdle = [](uint16_t port) {
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
      int fd = connectLoopback(port, "127.0.0.2");
      EXPECT_GE(fd, 0);
      const char partial[] = "GET / HTTP/1.1\r\nHost: x\r\n";
      send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
      idle.push_back(fd);
    }
    return idle;
  };

  {
    // With a header deadline no wait here comes near, the other address is served while
    // this one's connections are all held: not by one of them timing out.
    Server patient([](Request&) { return respond(Response::data(200, "served", "text/plain")); });
    ServerOptions held = options;
    held.headerTimeoutSeconds = 3600;
    ASSERT_TRUE(patient.start(held));
    const std::vector<int> idle = holdIdle(patient.port());
    const std::string reply =
        rawExchange(patient.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(reply.find("served"), std::string::npos);
    EXPECT_LE(patient.currentConnections(), 21u);
    for (int fd : idle) close(fd);
  }

  // A header deadline is no idle time-out: a byte every half second does not keep it (a
  // deadline that did would keep them for ever, the trickle never stops before they go).
  options.headerTimeoutSeconds = 2;
  ASSERT_TRUE(server.start(options));
  const std::vector<int> idle = holdIdle(server.port());
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (int fd : idle) send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      usleep(500000);
    }
  });
  // Every one of them is ended by the server: those past the address's share at once, the
  // others at the deadline (what the server sent before is read and dropped).
  const auto endedByServer = [](int fd) {
    char buffer[512];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
  };
  const bool allEnded = testing_support::waitUntil(
      [&] { return std::all_of(idle.begin(), idle.end(), endedByServer); },
      testing_support::kPollLimit, {}, std::chrono::milliseconds(100));
  trickling = false;
  trickle.join();
  EXPECT_TRUE(allEnded) << "connections outlived the header deadline";
  EXPECT_TRUE(testing_support::waitUntil([&] { return server.currentConnections() == 0; }))
      << "the server still counts connections it ended";
  for (int fd : idle) close(fd);

  // A connection that is past its headers is not cut, however slowly its body comes.
  int fd = connectLoopback(server.port());
  const char head[] = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";
  send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
  for (int i = 0; i < 5; ++i) {
    usleep(700000);
    send(fd, "b", 1, MSG_NOSIGNAL);
  }
  std::string slow = readUntilClosed(fd);
  close(fd);
  EXPECT_NE(slow.find("served"), std::string::npos);
}

// A thousand clients at once are answered, or refused by closing, with the server's threads
// and memory staying fixed; past the connection limit clients are closed (the idlest first),
// never served half.
TEST(HttpServer, AThousandConcurrentClientsAreAnsweredOrRefusedCleanly) {
  constexpr int kClients = 1000;
  struct Case {
    unsigned limit;
    bool allAnswered;
  };
  for (const Case c : {Case{1024, true}, Case{100, false}}) {
    Server server([](Request&) { return respond(Response::data(200, std::string(2000, 'r'), "text/plain")); });
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.threads = 4;
    options.connectionLimit = c.limit;
    options.connectionsPerAddress = 0;  // every client here comes from one address
    ASSERT_TRUE(server.start(options));
    long threadsBefore = threadCount();
    long memoryBefore = residentKiB();

    std::vector<int> sockets;
    for (int i = 0; i < kClients; ++i) {
      int fd = connectLoopback(server.port());
      ASSERT_GE(fd, 0);
      sockets.push_back(fd);
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int fd : sockets) send(fd, request.data(), request.size(), MSG_NOSIGNAL);

    long peakThreads = threadCount();
    long peakMemory = residentKiB();
    unsigned peakConnections = 0;
    testing_support::Drained drained =
        testing_support::drainAll(sockets, std::chrono::seconds(60), [&] {
          peakThreads = std::max(peakThreads, threadCount());
          peakConnections = std::max(peakConnections, server.currentConnections());
          peakMemory = std::max(peakMemory, residentKiB());
        });
    const std::vector<std::string>& replies = drained.replies;
    const int open = kClients - drained.ended;
    EXPECT_EQ(open, 0) << "clients left hanging";
    int answered = 0;
    int refused = 0;
    for (int i = 0; i < kClients; ++i) {
      close(sockets[i]);
      if (replies[i].empty()) {
        ++refused;
      } else {
        // An answer is always whole.
        EXPECT_EQ(replies[i].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_EQ(replies[i].size() - replies[i].find("\r\n\r\n") - 4, 2000u);
        ++answered;
      }
    }
    EXPECT_EQ(answered + refused, kClients);
    if (c.allAnswered) {
      EXPECT_EQ(answered, kClients);
    }
    // The library holds at most the limit, the reserve for peers, and the room to see
    // newcomers (those being closed to make room for them included); the screen holds, beside
    // it, the connections waiting for that room, which the guard counts and cuts at the same
    // limit. A connection cut to make room is counted on both sides until the library's worker
    // has closed it, so the two together stay within twice the ceiling, never with the clients.
    EXPECT_LE(peakConnections, 2 * server.connectionCeiling());
    EXPECT_LE(peakThreads, threadsBefore + 2) << "threads grew with the clients";
    EXPECT_LT(peakMemory - memoryBefore, 160 * 1024) << "memory grew with the clients";
    server.stop();
  }
}

// With the 1,024 files a desktop session lets a program open, the connection ceiling stays
// within them: slow clients holding every connection they can get never make the server
// unable to accept, and a new client is answered while they hold on, long before the header
// deadline would cut any of them.
TEST(HttpServer, WithFewDescriptorsANewClientIsAnsweredWhileSlowClientsHoldOn) {
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 4096) {
    GTEST_SKIP() << "the attack needs more descriptors than the hard limit allows";
  }
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  Server server([](Request&) { return respond(Response::data(200, "served\n", "text/plain")); });
  ServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.connectionsPerAddress = 0;  // every client here comes from one address
  options.headerTimeoutSeconds = 60;
  // The desktop's limit holds for the server's process until the end of the test.
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  ASSERT_TRUE(server.start(options));
  EXPECT_LE(server.connectionCeiling(), 512u);

  // The clients live in a process of their own, with descriptors enough: 1,500 that send
  // half a request and wait, then one that asks and reports what it got.
  int report[2];
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
  const uint16_t port = server.port();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (setrlimit(RLIMIT_NOFILE, &saved) != 0) _exit(4);
    std::vector<int> slow;
    for (int i = 0; i < 1500; ++i) {
      const int fd = connectLoopback(port);
      if (fd < 0) _exit(2);
      send(fd, "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ", 33, MSG_NOSIGNAL);
      slow.push_back(fd);
    }
    // A client closed at once, the server being full, asks again a moment later, as
    // browsers do.
    std::string reply;
    testing_support::waitUntil(
        [&] {
          reply = rawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
          return !reply.empty();
        },
        testing_support::kPollLimit, {}, std::chrono::milliseconds(200));
    const std::string line = reply.substr(0, reply.find('\r'));
    if (write(report[1], line.data(), line.size()) < 0) _exit(3);
    _exit(0);
  }
  close(report[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("HTTP/1.1 200 OK", reply);
  // Nobody had to be cut for its headers for the new client to get in.
  EXPECT_EQ(0u, server.guardCounters().headerDeadlines);
  server.stop();
}

}  // namespace
