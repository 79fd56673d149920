// A small HTTP server for download tests: loopback, ephemeral port, one thread per
// connection. It reads each request up to its blank line, keeps the request bytes, and
// answers with what the test's handler returns: the reply bytes in one or more pieces,
// optionally cut (the connection closed) after a number of bytes, or no answer at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/Poll.h"

namespace brindlow::test {

struct HttpReply {
  HttpReply() = default;
  explicit HttpReply(std::vector<std::string> replyPieces) : pieces(std::move(replyPieces)) {}
  static HttpReply silence() {
    HttpReply reply;
    reply.silent = true;
    return reply;
  }

  // Sent one after the other, with a short pause between pieces so that each arrives
  // in its own read.
  std::vector<std::string> pieces;
  // Close the connection after this many bytes of the joined pieces.
  std::optional<std::size_t> cutAfter;
  // Keep the connection open without answering until the server stops.
  bool silent = false;
  // Keep the connection open after the reply instead of closing it.
  bool keepOpen = false;
  std::chrono::milliseconds pause{20};
};

// The range start of a "Range: bytes=N-" line, 0 without one.
inline std::size_t rangeStart(const std::string& request) {
  const std::size_t at = request.find("\r\nRange: bytes=");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::stoull(request.substr(at + 15)));
}

// The Content-Length of a request head (any case of the name), 0 without one.
inline std::size_t contentLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// The body of a whole request (what follows the blank line).
inline std::string requestBody(const std::string& request) {
  const std::size_t at = request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : request.substr(at + 4);
}

// The query value of a key in the request line, empty when missing.
inline std::string queryValue(const std::string& request, const std::string& key) {
  const std::size_t lineEnd = request.find("\r\n");
  const std::string line = request.substr(0, lineEnd);
  for (const char* sep : {"?", "&"}) {
    const std::size_t at = line.find(sep + key + "=");
    if (at == std::string::npos) continue;
    const std::size_t from = at + key.size() + 2;
    const std::size_t end = line.find_first_of("& ", from);
    return line.substr(from, end - from);
  }
  return {};
}

// How the sender's web server answers a download of the content: a ranged request gets
// status 200 with the whole length and the body from the range start; with partial set,
// a proper 206 with Content-Range instead.
inline HttpReply serveContent(const std::string& request, const std::string& content,
                              bool partial = false) {
  const std::size_t start = std::min(rangeStart(request), content.size());
  std::string header;
  if (partial && request.find("\r\nRange: ") != std::string::npos) {
    header = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
             "Content-Range: bytes " + std::to_string(start) + "-" +
             std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) +
             "\r\nContent-Length: " + std::to_string(content.size() - start) + "\r\n\r\n";
  } else {
    header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
             std::to_string(content.size()) + "\r\n\r\n";
  }
  return HttpReply({header + content.substr(start)});
}

class TestHttpServer {
 public:
  using Handler = std::function<HttpReply(const std::string& request)>;

  explicit TestHttpServer(Handler handler) : mHandler(std::move(handler)) {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(mListen, 64);
    socklen_t len = sizeof addr;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mAcceptThread = std::thread([this] { acceptLoop(); });
  }

  ~TestHttpServer() {
    mStopping = true;
    mAcceptThread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mMutex);
      threads.swap(mThreads);
    }
    for (auto& t : threads) t.join();
    ::close(mListen);
  }

  int port() const { return mPort; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/download"; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mMutex);
    return mRequests;
  }
  std::string lastRequest() const {
    std::lock_guard lock(mMutex);
    return mRequests.empty() ? std::string() : mRequests.back();
  }
  int maxConcurrent(const std::string& filetype) const {
    std::lock_guard lock(mMutex);
    return filetype == "thumbnail" ? mMaxThumb : mMaxRaw;
  }

 private:
  void acceptLoop() {
    while (!mStopping) {
      pollfd p{mListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mMutex);
      mThreads.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits for the connection to become readable or the server to stop.
  bool waitReadable(int fd) {
    while (!mStopping) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // A pause of the reply's own (its pieces' pace), cut short when the server stops.
  void sleepUnlessStopping(std::chrono::milliseconds duration) {
    testing_support::waitUntil([this] { return mStopping.load(); }, duration);
  }

  void serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && waitReadable(fd)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // The body, when the request announces one: kept after the blank line.
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::size_t want = headEnd + 4 + contentLength(request.substr(0, headEnd));
      while (request.size() < want && waitReadable(fd)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
    }
    const std::string filetype = queryValue(request, "filetype");
    {
      std::lock_guard lock(mMutex);
      mRequests.push_back(request);
      int& current = filetype == "thumbnail" ? mThumbNow : mRawNow;
      int& most = filetype == "thumbnail" ? mMaxThumb : mMaxRaw;
      most = std::max(most, ++current);
    }
    HttpReply reply = mHandler(request);
    // A download counts as running from its request until just before its last piece is
    // sent: the client can only start its next download after that piece has arrived.
    bool counted = true;
    auto uncount = [&] {
      if (!counted) return;
      counted = false;
      std::lock_guard lock(mMutex);
      --(filetype == "thumbnail" ? mThumbNow : mRawNow);
    };
    if (reply.silent) {
      while (!mStopping) sleepUnlessStopping(std::chrono::milliseconds(20));
    } else {
      std::size_t budget = reply.cutAfter.value_or(SIZE_MAX);
      for (std::size_t i = 0; i < reply.pieces.size() && budget > 0; ++i) {
        if (i > 0) sleepUnlessStopping(reply.pause);
        if (i + 1 == reply.pieces.size()) uncount();
        const std::string& piece = reply.pieces[i];
        const std::size_t take = std::min(budget, piece.size());
        std::size_t sent = 0;
        while (sent < take) {
          const ssize_t n = ::send(fd, piece.data() + sent, take - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        budget -= take;
      }
      if (reply.keepOpen) {
        while (!mStopping) sleepUnlessStopping(std::chrono::milliseconds(20));
      }
    }
    uncount();
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler mHandler;
  int mListen = -1;
  int mPort = 0;
  std::atomic<bool> mStopping{false};
  std::thread mAcceptThread;
  mutable std::mutex mMutex;
  std::vector<std::thread> mThreads;
  std::vector<std::string> mRequests;
  int mThumbNow = 0;
  int mRawNow = 0;
  int mMaxThumb = 0;
  int mMaxRaw = 0;
};

}  // namespace brindlow::test
