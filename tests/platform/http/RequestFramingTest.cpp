#include "platform/http/RequestFraming.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "fixtures/RawHttp.h"

using namespace platform::http;

namespace {

using testing_support::connectLoopback;
using testing_support::readOneReply;
using testing_support::readUntilClosed;

// The replies in what a server sent: a second status line for one request would be read as
// the answer to whatever the client sends next.
size_t statusLines(const std::string& reply) {
  size_t replies = 0;
  for (size_t at = 0; (at = reply.find("HTTP/1.", at)) != std::string::npos; ++at) {
    if (at == 0 || reply[at - 1] == '\n') ++replies;
  }
  return replies;
}

// A server on loopback whose handler counts the requests it ran and answers with their path.
struct CountingServer {
  CountingServer() {
    ServerOptions options;
    options.bindAddress = "127.0.0.1";
    started = server.start(options);
  }
  std::atomic<int> handled{0};
  Server server{[this](Request& request) {
    ++handled;
    return respond(Response::data(200, "handled " + request.path() + "\n", "text/plain"));
  }};
  bool started = false;
};

// Requests whose body could be delimited two ways are answered at once, before a handler
// runs, and their connection is closed: what followed in the same stream (a second request
// hidden in the first one's body) is never read as a request.
TEST(RequestFraming, AnAmbiguousMessageIsRefusedAndItsConnectionClosed) {
  CountingServer counting;
  ASSERT_TRUE(counting.started);
  std::atomic<int>& handled = counting.handled;
  Server& server = counting.server;

  const std::string smuggled =
      "POST /delete HTTP/1.1\r\nHost: x\r\nContent-Length: 18\r\n\r\npath=/victim1.txt";
  struct Case {
    const char* what;
    std::string request;
    int status;  // 0: served as usual
  };
  const Case cases[] = {
      {"both Content-Length and chunked",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n" +
           smuggled,
       400},
      {"chunked before Content-Length",
       "POST /list HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
       "0\r\n\r\n" +
           smuggled,
       400},
      {"two differing lengths",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 48\r\n\r\nabc" +
           smuggled,
       400},
      {"an unknown coding",
       "POST /list HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\nabc", 501},
      {"a coding before chunked",
       "POST /list HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"chunked twice",
       "POST /list HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked"
       "\r\n\r\n0\r\n\r\n",
       400},
      {"chunked in HTTP/1.0",
       "POST /list HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"a folded line", "GET /list HTTP/1.1\r\nHost: x\r\nX-Note: one\r\n two\r\n\r\n", 400},
      {"a folded framing field",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n 5\r\n\r\nabcde", 400},
      {"a folded line with spaces",
       "GET /list HTTP/1.1\r\nHost: x\r\nX-Note: one\r\n\ttwo three\r\n\r\n", 400},
      // A length that is not digits alone is in doubt too (a signed number, a list, a
      // number no 64 bits hold): read otherwise by someone else, it frames another body.
      {"a signed length",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: +38\r\n\r\n" + smuggled, 400},
      {"a negative length",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n" + smuggled, 400},
      {"a list of lengths",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 1,1\r\n\r\nabc" + smuggled, 400},
      {"a length in hexadecimal",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 0x26\r\n\r\n" + smuggled, 400},
      {"a length with a space inside",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 3 8\r\n\r\n" + smuggled, 400},
      {"an empty length", "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n" + smuggled,
       400},
      {"a length beyond 64 bits",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n" +
           smuggled,
       413},
      {"a signed length beside chunked",
       "POST /list HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: +5\r\n\r\n"
       "0\r\n\r\n" +
           smuggled,
       400},
      {"a length folded over two lines",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n 8\r\n\r\nabc" + smuggled, 400},
      {"a second length given as a list",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3,48\r\n\r\nabc" +
           smuggled,
       400},
      // What is fine stays fine.
      {"lines ended by LF alone",
       "POST /list HTTP/1.1\nHost: x\nContent-Length: 3\nConnection: close\n\nabc", 0},
      {"an empty line before the request line",
       "\r\nGET /list HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 0},
      {"spaces before a length",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length:   3\r\nConnection: close\r\n\r\nabc", 0},
      {"one length given twice alike",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n"
       "Connection: close\r\n\r\nabc",
       0},
      {"chunked alone",
       "POST /list HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       0},
      {"spaces around a value",
       "GET /list HTTP/1.1\r\nHost: x\r\nX-Note:    one   \r\nX-Empty:\r\nConnection: "
       "close\r\n\r\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = handled.load();
    int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.request.size()));
    // The server ends the connection by itself: nothing here closes it.
    const std::string reply = readUntilClosed(fd);
    close(fd);
    EXPECT_EQ(statusLines(reply), 1u) << reply;
    if (c.status == 0) {
      EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
      EXPECT_EQ(handled.load(), before + 1);
      continue;
    }
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("handled"), std::string::npos) << "a handler ran: " << reply;
    EXPECT_EQ(handled.load(), before) << "a handler ran";
  }
}

// A connection kept alive is held to the same framing on every request, not on its first
// alone: the second request here comes after the first one's reply, or right behind the
// first one in the same write (pipelined), which the server reads before it has answered.
TEST(RequestFraming, ALaterRequestOfAKeptAliveConnectionIsRefusedOnce) {
  CountingServer counting;
  ASSERT_TRUE(counting.started);
  std::atomic<int>& handled = counting.handled;
  Server& server = counting.server;

  const std::string first = "GET /first HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a signed length",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: +38\r\n\r\n" + smuggled, 400},
      {"a list of lengths",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 1,1\r\n\r\nabc" + smuggled, 400},
      {"a length beyond 64 bits",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n" +
           smuggled,
       413},
      {"two differing lengths",
       "POST /list HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 48\r\n\r\nabc" +
           smuggled,
       400},
  };
  for (const bool pipelined : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pipelined ? ", pipelined" : ", after the first reply"));
      const int before = handled.load();
      int fd = connectLoopback(server.port());
      ASSERT_GE(fd, 0);
      std::string replies;
      if (pipelined) {
        const std::string both = first + c.request;
        ASSERT_EQ(send(fd, both.data(), both.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(both.size()));
      } else {
        ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(first.size()));
        replies = readOneReply(fd);
        ASSERT_EQ(replies.rfind("HTTP/1.1 200", 0), 0u) << replies;
        ASSERT_EQ(replies.find("Connection: close"), std::string::npos) << "not kept alive";
        ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.request.size()));
      }
      replies += readUntilClosed(fd);
      close(fd);
      EXPECT_EQ(statusLines(replies), 2u) << replies;
      const size_t second = replies.find("HTTP/1.", 1);
      ASSERT_NE(second, std::string::npos) << replies;
      EXPECT_EQ(replies.rfind("HTTP/1.1 200", 0), 0u) << replies;
      EXPECT_EQ(replies.compare(second, 12, "HTTP/1.1 " + std::to_string(c.status)), 0) << replies;
      EXPECT_NE(replies.find("Connection: close", second), std::string::npos) << replies;
      EXPECT_EQ(replies.find("handled /smuggled"), std::string::npos) << replies;
      EXPECT_EQ(handled.load(), before + 1) << "only the first request is handled";
    }
  }
}

TEST(RequestFraming, FieldNamesAreTokens) {
  for (const char* name : {"Host", "X-A", "a!#$%&'*+-.^_`|~z", "0"})
    EXPECT_TRUE(isToken(name)) << name;
  for (const char* name : {"", "X A", "X:A", "X\tA", "X(A)", "\xc3\xa9"}) {
    EXPECT_FALSE(isToken(name)) << name;
  }
}

}  // namespace
