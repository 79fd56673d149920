#include "app/service/adapters/BWSpareConnection.h"

#include <fcntl.h>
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

int take(const sockaddr* address, socklen_t length) {
  std::unique_lock lock(tKept.mutex);
  if (!tKept.changed.wait_for(lock, kMaxWait,
                              [] { return !tKept.asked && !tKept.connecting; })) {
    return -1;  // (what the connector makes later is dropped by the next ask, or ages out)
  }
  if (tKept.fd < 0) return -1;
  const bool same = tKept.address.size() == length &&
                    std::memcmp(tKept.address.data(), address, length) == 0 &&
                    Clock::now() - tKept.opened < kMaxAge;
  if (!same) {
    tKept.drop();
    return -1;
  }
  const int fd = tKept.fd;
  tKept.fd = -1;
  tKept.address.clear();
  return fd;
}

}  // namespace BWSpareConnection
