// The server's listening socket, and a first look at every connection before the HTTP
// library takes it.
//
// The library refuses a Content-Length it cannot read (a sign, a list, a space inside, a
// number no 64 bits hold) by itself, before any handler of ours runs, and writes the header
// block of its refusal twice into the one reply (libmicrohttpd 0.9.75). So the screen
// accepts each connection, looks at its request head without taking it from the socket
// (MSG_PEEK), answers a head whose framing fields the library would refuse with one reply of
// its own and closes the connection; any other connection goes to the library with every
// byte still unread. Later requests of a connection kept alive the library reads from the
// socket itself: one of them that it refuses so is taken back from it as it refuses
// (takeRefused, HttpServer.cpp) and answered here alike.
//
// The library's own limit of connections is never reached: a connection handed over that a
// worker then finds beyond it leaves one of the library's locks taken and every worker
// waiting on it (0.9.75). So the bounds are kept here, for a connection's whole life (for
// one client address too), and the library is given room beyond them.
//
// While a connection waits for its head it is held by no thread (one thread polls them
// all) and counts in the connection guard like any other: the guard's header deadline,
// limit, room making and share for preferred clients hold for it, and a connection the
// guard cuts is closed here. One client address may hold only a bounded number of
// connections, and the library no more than the guard's ceiling: a connection whose head
// passed waits, still counted by the guard, while the library holds that many (connections
// the guard cut that the library's workers have not closed yet).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/ConnectionGuard.h"
#include "platform/http/RequestFraming.h"

namespace platform::http {

struct ScreenOptions {
  // The most bytes of a head looked at: at least what the library would hold of one (its
  // connection memory), so that every head it could read is read here whole first.
  size_t headLimit = 32 * 1024;
  // Connections waiting for their heads that one client address may hold (0: no bound).
  unsigned connectionsPerAddress = 0;
  // A connection whose head has not come within this is closed (0: never). The guard's
  // header deadline, when it has one, comes first.
  std::chrono::milliseconds waitLimit{0};
};

class ConnectionScreen {
 public:
  // Hands a screened connection to the library, which from then on owns the socket (and
  // closes it when it answers false). A connection handed over is told closed
  // (handedClosed) once the library ends it.
  using HandOver = std::function<bool(int fd, const sockaddr* peer, socklen_t length)>;

  ConnectionScreen(ConnectionGuard& guard, ScreenOptions options);
  ~ConnectionScreen();
  ConnectionScreen(const ConnectionScreen&) = delete;
  ConnectionScreen& operator=(const ConnectionScreen&) = delete;

  // Listens on `address` (its port 0 for any free one); without an address, on every
  // interface: one IPv6 socket that also takes IPv4, or IPv4 alone where the machine has no
  // IPv6. False with the reason in `error`.
  bool listen(const sockaddr_storage* address, uint16_t port, std::string* error);
  uint16_t port() const { return mPort; }
  bool listensOnIpv6() const { return mFamily == AF_INET6; }

  // Starts accepting (after listen); false when the poll cannot be set up.
  bool start(HandOver handOver);
  // Stops accepting and closes every connection not handed over yet.
  void stop();

  // Screens a connection opened elsewhere, as one from `peer`; the screen owns the socket
  // (closed when it is not running).
  bool add(int fd, const sockaddr_in& peer);

  // A connection handed over that the library is refusing by itself, taken back from it with
  // what is wrong with its request (the library's own reply then goes nowhere): answered
  // here, as a head refused here is. Callable from any thread; the screen owns the socket.
  void takeRefused(int fd, const sockaddr* peer, socklen_t length, FramingProblem problem);

  // Connections accepted and not yet handed over or closed.
  unsigned waiting() const;

  // The library has closed a connection handed to it, from `address` (numeric, IPv4 as such).
  void handedClosed(const std::string& address);

 private:
  struct Waiting;
  using Clock = std::chrono::steady_clock;
  enum class Drained { Open, Ended, Failed };

  void run();
  // The lock is held by the callers of these.
  void acceptAll();
  void admit(int fd, const sockaddr_storage& peer, socklen_t length);
  // Counts a connection (`bounded`: within its address's bound) and polls it; its id, 0 when
  // it was closed instead.
  uint64_t enter(int fd, const sockaddr_storage& peer, socklen_t length, bool bounded);
  void refuseTaken();
  // Looks at a connection's head as far as it has come; `events`: what the poll reported.
  void look(uint64_t id, uint32_t events);
  // Hands a connection whose head passed to the library, or queues it while the library
  // holds all it may.
  void handOver(uint64_t id);
  // Hands over the connections whose heads passed while the library had no room, as far as
  // it has room now.
  void handOverScreened();
  void refuse(uint64_t id, const FramingProblem& problem);
  // Sends a refused connection's reply as it finds room, and reads and drops what the
  // client sends until it closes.
  void linger(uint64_t id);
  Drained drain(Waiting& waiting);
  // Takes a connection out of the screen and the guard; its socket is the caller's.
  std::unique_ptr<Waiting> take(uint64_t id);
  // Closes a connection taken out, which no longer counts for its address.
  void close(Waiting& waiting);
  void wake();
  // One connection fewer for the address (mCountsLock held).
  void forget(const std::string& address);
  void expire(Clock::time_point now);
  int waitMs(Clock::time_point now) const;

  ConnectionGuard& mGuard;
  const ScreenOptions mOptions;
  int mListen = -1;
  int mFamily = AF_UNSPEC;
  uint16_t mPort = 0;
  int mPoll = -1;
  int mWake = -1;
  HandOver mHandOver;
  std::thread mThread;

  mutable std::mutex mLock;
  bool mRunning = false;
  bool mAccepting = true;  // false for a moment when the process is out of descriptors
  Clock::time_point mAcceptAgain;
  uint64_t mNextId = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Waiting>> mWaiting;

  // Connections each client address holds, waiting here or in the library, and how many the
  // library holds: kept apart from the lock above, since the library's threads tell of closes
  // while this thread may be handing a connection to them.
  std::mutex mCountsLock;
  std::unordered_map<std::string, unsigned> mPerAddress;
  unsigned mHanded = 0;
  bool mRoomWanted = false;  // a connection waits for the library to close one
  // When each connection's wait ends, in the order they were set (every wait of a kind is
  // as long, so each queue is in time order).
  std::deque<std::pair<Clock::time_point, uint64_t>> mHeadWaits;
  std::deque<std::pair<Clock::time_point, uint64_t>> mLingers;
  // Connections whose heads passed, waiting for room in the library, in the order they came.
  std::deque<uint64_t> mScreened;
  std::vector<char> mPeek;

  // Connections taken back from the library, for this thread to refuse: kept apart from the
  // locks above, since the library's workers hand them over while this thread may be
  // handing a connection to them.
  struct Taken {
    int fd;
    sockaddr_storage peer;
    socklen_t length;
    FramingProblem problem;
  };
  std::mutex mTakenLock;
  bool mTaking = false;
  std::vector<Taken> mTaken;
};

}  // namespace platform::http
