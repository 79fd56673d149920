#include "app/adapters/BWSpareConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace BWSpareConnection {

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any pause between two members of a walk that is going well, far shorter than
// the time a server keeps an idle connection.
constexpr auto kMaxAge = std::chrono::seconds(5);
// How long a download waits for the connect under way before it opens its own. A connect on
// a working link ends in well under a millisecond.
constexpr auto kMaxWait = std::chrono::milliseconds(100);

// The receive buffer of a connection opened ahead (the kernel doubles it for its own use).
constexpr int kReceiveBufferBytes = 2 << 20;

// A new socket connecting (or connected) to the address; -1 when none can be made.
int connectTo(const std::vector<char>& address) {
  const auto* to = reinterpret_cast<const sockaddr*>(address.data());
  const int fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The whole of a small member fits the window offered from the start: the sender does not
  // wait, mid-member, for this side to wake up and read. (A fixed buffer no longer grows with
  // the transfer; this one is far above what a local link holds in flight.)
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  if (::connect(fd, to, static_cast<socklen_t>(address.size())) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How many connections a walking thread keeps ready. A connect on a local link takes about as
// long as a small member's whole download: with one kept, the next member's request would
// often wait for the connect asked for when the member before began; with two, the one it
// takes was made a member earlier.
constexpr std::size_t kKeptConnections = 2;

// A connection kept, connected or still connecting.
struct Connection {
  int fd = -1;
  Clock::time_point opened;
  std::string sent;  // the request sent on it ahead; empty when none was
};

// The connections kept by one walking thread, and the thread of its own that makes them: on a
// local link the kernel runs the server's side of the handshake (waking the server's
// threads) inside connect() itself, tens of microseconds the walk would otherwise spend
// before it reads the body already waiting for it.
struct Kept {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> address;     // of the connections kept and wanted
  std::deque<Connection> ready;  // the oldest first
  bool wanted = false;           // the connector keeps kKeptConnections to `address` ready
  bool connecting = false;       // the connector is connecting
  bool stopping = false;
  // Counts the changes of `address`: a connect made for an earlier one is of no use.
  uint64_t generation = 0;
  std::thread connector;  // started on first use; ended and joined with the walking thread

  ~Kept() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (connector.joinable()) connector.join();
    dropAll();
  }

  void dropFront() {
    ::close(ready.front().fd);
    ready.pop_front();
  }

  void dropAll() {
    while (!ready.empty()) dropFront();
  }

  bool wantsMore() const { return wanted && ready.size() < kKeptConnections; }

  // Connections are kept for this address from now on: those kept for another are closed, and
  // one being made for another is of no use when it comes. (mutex held)
  void keepFor(const sockaddr* to, socklen_t length) {
    const auto* bytes = reinterpret_cast<const char*>(to);
    if (address.size() == length && std::memcmp(address.data(), bytes, length) == 0) return;
    dropAll();
    address.assign(bytes, bytes + length);
    ++generation;
  }

  // Waits (briefly) for a connection when none is ready and one is being made or asked for;
  // then whether the oldest one kept is to the address and young enough to use. Those kept for
  // another address are closed, as are those kept too long.
  bool keeps(std::unique_lock<std::mutex>& lock, const sockaddr* to, socklen_t length) {
    if (!changed.wait_for(lock, kMaxWait,
                          [this] { return !ready.empty() || (!connecting && !wantsMore()); })) {
      return false;  // (what the connector makes later is used by the next download, or ages out)
    }
    if (address.size() != length || std::memcmp(address.data(), to, length) != 0) {
      dropAll();
      return false;
    }
    while (!ready.empty() && Clock::now() - ready.front().opened >= kMaxAge) dropFront();
    return !ready.empty();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || (wantsMore() && !connecting); });
      if (stopping) return;
      const std::vector<char> to = address;
      const uint64_t asked = generation;
      connecting = true;
      lock.unlock();
      const int made = connectTo(to);
      lock.lock();
      connecting = false;
      if (stopping || asked != generation || !wanted) {
        // Another address is wanted now (or none): this one is of no use.
        if (made >= 0) ::close(made);
      } else if (made >= 0) {
        ready.push_back({made, Clock::now(), {}});
      } else {
        wanted = false;  // (no socket can be made: the next ask tries again)
      }
      changed.notify_all();
    }
  }
};

thread_local Kept tKept;

}  // namespace

void openAhead(const sockaddr* address, socklen_t length) {
  {
    std::lock_guard lock(tKept.mutex);
    tKept.keepFor(address, length);
    tKept.wanted = true;
    if (!tKept.connector.joinable()) {
      Kept* kept = &tKept;  // (inside the connector, tKept would be that thread's own)
      tKept.connector = std::thread([kept] { kept->run(); });
    }
  }
  tKept.changed.notify_all();
}

bool sendAhead(const sockaddr* address, socklen_t length, const std::string& request) {
  std::unique_lock lock(tKept.mutex);
  if (!tKept.keeps(lock, address, length)) return false;
  Connection& next = tKept.ready.front();
  if (!next.sent.empty()) {
    tKept.dropFront();  // (its reply is of no use to anyone now)
    return false;
  }
  // A request is far smaller than an empty socket's buffer: it goes out whole or not at all.
  auto sendRequest = [&] {
    return ::send(next.fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  };
  ssize_t n = sendRequest();
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // The connect is still under way: it is waited for as long as a download would wait.
    pollfd writable{next.fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    const auto waitMs = static_cast<int>(kMaxWait.count());
    if (::poll(&writable, 1, waitMs) == 1 &&
        ::getsockopt(next.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
      n = sendRequest();
    }
  }
  if (n < 0 || static_cast<std::size_t>(n) != request.size()) {
    tKept.dropFront();
    return false;
  }
  next.sent = request;
  return true;
}

int take(const sockaddr* address, socklen_t length, const std::string& request, bool* answered) {
  *answered = false;
  std::unique_lock lock(tKept.mutex);
  if (!tKept.keeps(lock, address, length)) return -1;
  // The walk went otherwise than expected: a reply to another request belongs to no download.
  // A connection kept behind it serves as well.
  while (!tKept.ready.empty() && !tKept.ready.front().sent.empty() &&
         tKept.ready.front().sent != request) {
    tKept.dropFront();
  }
  if (tKept.ready.empty()) return -1;
  Connection& next = tKept.ready.front();
  *answered = !next.sent.empty();
  const int fd = next.fd;
  tKept.ready.pop_front();
  return fd;
}

void adopt(int fd, const sockaddr* address, socklen_t length) {
  std::lock_guard lock(tKept.mutex);
  tKept.keepFor(address, length);
  tKept.ready.push_front({fd, Clock::now(), {}});
}

}  // namespace BWSpareConnection
