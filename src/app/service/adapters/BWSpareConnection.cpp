#include "app/service/adapters/BWSpareConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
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

// The connection kept by one walking thread, and the thread of its own that makes it: on a
// local link the kernel runs the server's side of the handshake (waking the server's
// threads) inside connect() itself, tens of microseconds the walk would otherwise spend
// before it reads the body already waiting for it.
struct Kept {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> wanted;  // the address of the connect asked for
  bool asked = false;        // a connect is asked and not yet taken up by the connector
  bool connecting = false;   // the connector is connecting
  bool stopping = false;
  int fd = -1;  // the connection kept, to `address`
  std::vector<char> address;
  Clock::time_point opened;
  std::string sent;  // the request sent on it ahead; empty when none was
  std::thread connector;  // started on first use; ended and joined with the walking thread

  ~Kept() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (connector.joinable()) connector.join();
    drop();
  }

  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    address.clear();
    sent.clear();
  }

  // Waits (briefly) for the connect asked for to end; then whether a connection to the
  // address is kept, young enough to use. Any other one kept is closed.
  bool keeps(std::unique_lock<std::mutex>& lock, const sockaddr* to, socklen_t length) {
    if (!changed.wait_for(lock, kMaxWait, [this] { return !asked && !connecting; })) {
      return false;  // (what the connector makes later is dropped by the next ask, or ages out)
    }
    if (fd < 0) return false;
    const bool same = address.size() == length && std::memcmp(address.data(), to, length) == 0 &&
                      Clock::now() - opened < kMaxAge;
    if (!same) drop();
    return same;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || asked; });
      if (stopping) return;
      std::vector<char> to = wanted;
      asked = false;
      connecting = true;
      lock.unlock();
      const int made = connectTo(to);
      lock.lock();
      connecting = false;
      if (asked || stopping) {
        // A newer ask (or the thread's end) came meanwhile: this one is of no use.
        if (made >= 0) ::close(made);
      } else if (made >= 0) {
        fd = made;
        address = std::move(to);
        opened = Clock::now();
      }
      changed.notify_all();
    }
  }
};

thread_local Kept tKept;

}  // namespace

void openAhead(const sockaddr* address, socklen_t length) {
  const auto* bytes = reinterpret_cast<const char*>(address);
  {
    std::lock_guard lock(tKept.mutex);
    tKept.drop();
    tKept.wanted.assign(bytes, bytes + length);
    tKept.asked = true;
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
  if (!tKept.sent.empty()) {
    tKept.drop();  // (its reply is of no use to anyone now)
    return false;
  }
  // A connect still under way is waited for as long as a download would wait for it.
  pollfd writable{tKept.fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  const auto waitMs = static_cast<int>(kMaxWait.count());
  if (::poll(&writable, 1, waitMs) != 1 ||
      ::getsockopt(tKept.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    tKept.drop();
    return false;
  }
  // A request is far smaller than an empty socket's buffer: it goes out whole or not at all.
  const ssize_t n =
      ::send(tKept.fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 || static_cast<std::size_t>(n) != request.size()) {
    tKept.drop();
    return false;
  }
  tKept.sent = request;
  return true;
}

int take(const sockaddr* address, socklen_t length, const std::string& request, bool* answered) {
  *answered = false;
  std::unique_lock lock(tKept.mutex);
  if (!tKept.keeps(lock, address, length)) return -1;
  if (!tKept.sent.empty() && tKept.sent != request) {
    // The walk went otherwise than expected: that reply belongs to no download.
    tKept.drop();
    return -1;
  }
  *answered = !tKept.sent.empty();
  const int fd = tKept.fd;
  tKept.fd = -1;
  tKept.address.clear();
  tKept.sent.clear();
  return fd;
}

}  // namespace BWSpareConnection
