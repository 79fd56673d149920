// Keeps slow and idle clients from holding the server's connections.
//
// A server of a bounded number of connections is locked by anyone who opens that many and
// keeps them alive with a byte now and then: each of them looks busy to an idle time-out,
// and new clients find no free connection. The guard bounds the slow ones, not the server:
//
// - the headers of a request must be in within a deadline from the start of the connection,
//   or from the end of its previous request, however the client trickles them;
// - a request's body must arrive at a minimum rate, measured over a window after its
//   headers (a client on a slow link passes; one that sends a byte now and then does not);
// - when the connections reach the limit, the ones idle the longest (by what the socket
//   last received or sent, in whole seconds), and of those alike the ones of the address
//   holding the most, then the slowest, are closed to make room, so that a new client
//   always gets in; a few go at once, so that a stream of newcomers does not pay for a
//   search each;
// - connections beyond the limit are kept for preferred clients (the peers a transfer
//   serves), so the peers' downloads go on whatever browsers or attackers do.
//
// The control port's connections are kept by the same rules (the application's watch of them):
// there the peer's first message stands for a request's head.
//
// A connection is cut by shutting its socket down: the thread that serves it then ends it as
// one the client closed. The library reports a connection's close, which needs the guard's
// lock, before it closes the socket, so a descriptor found here is still that connection's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace platform::http {

struct GuardOptions {
  using Clock = std::chrono::steady_clock;
  // No deadline when zero.
  std::chrono::milliseconds headerDeadline{0};
  // Bytes per second a request body must keep up over each window; no minimum when zero.
  uint64_t minimumBodyRate = 0;
  std::chrono::milliseconds bodyRateWindow{10000};
  // Connections kept at most for clients that are not preferred.
  unsigned connectionLimit = 1024;
  // Connections beyond the limit that only preferred clients may use. The library itself is
  // given a little more than both (hardLimit), so that a newcomer is seen and room made.
  unsigned reservedConnections = 0;
  // Whether a client address (numeric, IPv4 as such) is preferred; none prefers no one.
  std::function<bool(const std::string& address)> isPreferredClient;
};

// One open connection, from the library's report of its start to that of its close.
struct GuardedConnection {
  int fd = -1;
  std::string localAddress;   // the address the client reached
  std::string remoteAddress;  // the client's
  bool preferred = false;
  GuardOptions::Clock::time_point startedAt;

  // Guarded by the guard's lock.
  GuardOptions::Clock::time_point waitingSince;  // for the headers of the next request
  bool inRequest = false;
  bool receivingBody = false;
  GuardOptions::Clock::time_point windowStart;
  uint64_t windowBase = 0;
  bool cut = false;

  // Counted by the thread that serves the connection, read by the watcher.
  std::atomic<uint64_t> bodyBytes{0};
  // Touched only by the thread that serves the connection: a path or argument of the
  // request being read decoded to a NUL byte.
  bool sawNul = false;
  // Touched only by the thread that serves the connection: the connection was taken back
  // from the library while it refused the request, and is answered elsewhere.
  bool takenBack = false;
};

class ConnectionGuard {
 public:
  struct Counters {
    uint64_t headerDeadlines = 0;  // cut for headers not in by the deadline
    uint64_t slowBodies = 0;       // cut for a body below the minimum rate
    uint64_t madeRoom = 0;         // closed to make room at the limit
  };

  explicit ConnectionGuard(GuardOptions options);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The watcher of deadlines and rates runs from start to stop (when either is set).
  void start();
  void stop();

  // What the library is given as its own limit: the guard's and the room it needs to see
  // newcomers above it.
  unsigned hardLimit() const;

  void opened(GuardedConnection* connection);
  void closed(GuardedConnection* connection);
  void requestBegins(GuardedConnection* connection, bool withBody);
  void bodyReceived(GuardedConnection* connection, size_t bytes) {
    connection->bodyBytes.fetch_add(bytes, std::memory_order_relaxed);
  }
  void bodyComplete(GuardedConnection* connection);
  void requestEnds(GuardedConnection* connection);

  Counters counters() const;

 private:
  void watch();
  // The lock is held by the callers of these.
  void cut(GuardedConnection* connection);
  void makeRoom(const GuardedConnection* newcomer);

  const GuardOptions mOptions;
  mutable std::mutex mLock;
  std::condition_variable mWake;
  std::unordered_set<GuardedConnection*> mConnections;
  unsigned mOrdinary = 0;   // open and not cut, not preferred
  unsigned mPreferred = 0;  // open and not cut, preferred
  Counters mCounters;
  bool mWatching = false;
  std::thread mWatcher;
};

}  // namespace platform::http
