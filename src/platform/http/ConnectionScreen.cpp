#include "platform/http/ConnectionScreen.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/http/HttpUtil.h"
#include "platform/http/RequestFraming.h"

namespace platform::http {

namespace {

// What the poll reports, besides connections (whose numbers start at 1).
constexpr uint64_t kListening = 0;
constexpr uint64_t kWakeUp = UINT64_MAX;
// How long a refused connection is still read (and what comes dropped) before it is
// closed, for the client to take the reply: a socket closed with bytes unread resets the
// connection, and the reset can overtake the reply.
constexpr std::chrono::milliseconds kLinger{2000};
// What a refused connection may still send before it is closed at once.
constexpr size_t kLingerBytes = 1u << 20;
// How long accepting rests when the process has no descriptor left for a new connection.
constexpr std::chrono::milliseconds kAcceptRest{100};

}  // namespace

struct ConnectionScreen::Waiting {
  int fd = -1;
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  GuardedConnection guarded;
  bool screened = false;  // its head passed, and it waits for room in the library
  bool refused = false;
  std::string unsent;         // what is left to send of the refusal
  bool watchingRoom = false;  // the poll reports room to send too
  size_t dropped = 0;         // bytes read and dropped since the refusal
};

ConnectionScreen::ConnectionScreen(ConnectionGuard& guard, ScreenOptions options)
    : mGuard(guard), mOptions(options) {}

ConnectionScreen::~ConnectionScreen() {
  stop();
  if (mWake >= 0) ::close(mWake);
}

bool ConnectionScreen::listen(const sockaddr_storage* address, uint16_t port, std::string* error) {
  auto open = [](int family, const sockaddr* at, socklen_t length, bool bothFamilies) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
      const int only = bothFamilies ? 0 : 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(fd, at, length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    return fd;
  };
  int fd = -1;
  int family = AF_UNSPEC;
  if (address) {
    family = address->ss_family;
    fd = open(family, reinterpret_cast<const sockaddr*>(address),
              family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), false);
  } else {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(port);
    family = AF_INET6;
    fd = open(family, reinterpret_cast<const sockaddr*>(&any6), sizeof any6, true);
    if (fd < 0 && errno != EADDRINUSE && errno != EACCES) {
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_addr.s_addr = htonl(INADDR_ANY);
      any4.sin_port = htons(port);
      family = AF_INET;
      fd = open(family, reinterpret_cast<const sockaddr*>(&any4), sizeof any4, false);
    }
  }
  if (fd < 0) {
    if (error) {
      *error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
    }
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  mPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  mListen = fd;
  mFamily = family;
  return true;
}

bool ConnectionScreen::start(HandOver handOver) {
  mHandOver = std::move(handOver);
  mPeek.resize(std::max<size_t>(mOptions.headLimit, 1024));
  mPoll = ::epoll_create1(EPOLL_CLOEXEC);
  mWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mPoll < 0 || mWake < 0 || mListen < 0) return false;
  epoll_event listening{};
  listening.events = EPOLLIN;
  listening.data.u64 = kListening;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeUp;
  if (::epoll_ctl(mPoll, EPOLL_CTL_ADD, mListen, &listening) != 0 ||
      ::epoll_ctl(mPoll, EPOLL_CTL_ADD, mWake, &wake) != 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = true;
  }
  {
    std::lock_guard<std::mutex> taken(mTakenLock);
    mTaking = true;
  }
  mThread = std::thread(&ConnectionScreen::run, this);
  return true;
}

void ConnectionScreen::stop() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = false;
  }
  if (mThread.joinable()) {
    wake();
    mThread.join();
  }
  {
    std::lock_guard<std::mutex> taken(mTakenLock);
    mTaking = false;
    for (const Taken& t : mTaken) ::close(t.fd);
    mTaken.clear();
  }
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<uint64_t> ids;
  for (const auto& entry : mWaiting) ids.push_back(entry.first);
  for (const uint64_t id : ids) close(*take(id));
  mHeadWaits.clear();
  mLingers.clear();
  mScreened.clear();
  if (mListen >= 0) ::close(std::exchange(mListen, -1));
  if (mPoll >= 0) ::close(std::exchange(mPoll, -1));
  // The wake-up stays until the screen goes: the library's workers may still tell of
  // closes, and wake it, until the library has stopped.
}

bool ConnectionScreen::add(int fd, const sockaddr_in& peer) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mRunning || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_storage storage{};
  std::memcpy(&storage, &peer, sizeof peer);
  admit(fd, storage, sizeof peer);
  return true;
}

void ConnectionScreen::takeRefused(int fd, const sockaddr* peer, socklen_t length,
                                   FramingProblem problem) {
  {
    std::lock_guard<std::mutex> taken(mTakenLock);
    if (mTaking) {
      Taken t{fd, {}, std::min<socklen_t>(length, sizeof(sockaddr_storage)), std::move(problem)};
      std::memcpy(&t.peer, peer, t.length);
      mTaken.push_back(std::move(t));
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  wake();
}

void ConnectionScreen::wake() {
  const uint64_t one = 1;
  if (::write(mWake, &one, sizeof one) < 0) {
    // The counter is full only when the thread already has wake-ups to read.
  }
}

unsigned ConnectionScreen::waiting() const {
  std::lock_guard<std::mutex> lock(mLock);
  return static_cast<unsigned>(mWaiting.size());
}

void ConnectionScreen::run() {
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (!mRunning) return;
      timeout = waitMs(Clock::now());
    }
    const int count = ::epoll_wait(mPoll, events, 64, timeout);
    std::lock_guard<std::mutex> lock(mLock);
    if (!mRunning) return;
    for (int i = 0; i < count; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kWakeUp) {
        uint64_t ignored = 0;
        if (::read(mWake, &ignored, sizeof ignored) < 0) {
          // Nothing to read: another wake-up took it.
        }
        refuseTaken();
      } else if (id == kListening) {
        acceptAll();
      } else {
        auto it = mWaiting.find(id);
        if (it == mWaiting.end()) continue;
        if (it->second->refused) {
          linger(id);
        } else {
          look(id, events[i].events);
        }
      }
    }
    handOverScreened();
    const Clock::time_point now = Clock::now();
    if (!mAccepting && now >= mAcceptAgain) {
      epoll_event listening{};
      listening.events = EPOLLIN;
      listening.data.u64 = kListening;
      mAccepting = ::epoll_ctl(mPoll, EPOLL_CTL_ADD, mListen, &listening) == 0;
      if (!mAccepting) mAcceptAgain = now + kAcceptRest;
    }
    expire(now);
  }
}

void ConnectionScreen::acceptAll() {
  // A bounded batch, so that the connections already waiting are looked at between bursts
  // of newcomers.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(mListen, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(fd, peer, length);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The listening socket stays readable while its queue holds connections: polled on,
      // it would spin until a descriptor is free.
      ::epoll_ctl(mPoll, EPOLL_CTL_DEL, mListen, nullptr);
      mAccepting = false;
      mAcceptAgain = Clock::now() + kAcceptRest;
    }
    return;
  }
}

void ConnectionScreen::admit(int fd, const sockaddr_storage& peer, socklen_t length) {
  const uint64_t id = enter(fd, peer, length, true);
  if (id == 0) return;
  if (mOptions.waitLimit.count() > 0)
    mHeadWaits.emplace_back(Clock::now() + mOptions.waitLimit, id);
  // The head has often come with the connection already.
  look(id, EPOLLIN);
}

void ConnectionScreen::refuseTaken() {
  std::vector<Taken> taken;
  {
    std::lock_guard<std::mutex> lock(mTakenLock);
    taken.swap(mTaken);
  }
  // Not bounded by the client's address: it is the same connection, counted for it
  // already, that the library is about to close.
  for (Taken& t : taken) {
    if (const uint64_t id = enter(t.fd, t.peer, t.length, false)) refuse(id, t.problem);
  }
}

uint64_t ConnectionScreen::enter(int fd, const sockaddr_storage& peer, socklen_t length,
                                 bool bounded) {
  auto waiting = std::make_unique<Waiting>();
  waiting->fd = fd;
  waiting->peer = peer;
  waiting->peerLength = length;
  waiting->guarded.fd = fd;
  waiting->guarded.remoteAddress = numericAddress(reinterpret_cast<const sockaddr*>(&peer), true);
  {
    std::lock_guard<std::mutex> counts(mCountsLock);
    unsigned& held = mPerAddress[waiting->guarded.remoteAddress];
    if (bounded && mOptions.connectionsPerAddress > 0 && held >= mOptions.connectionsPerAddress) {
      if (held == 0) mPerAddress.erase(waiting->guarded.remoteAddress);
      ::close(fd);
      return 0;
    }
    ++held;
  }
  const uint64_t id = mNextId++;
  epoll_event event{};
  // Edge-triggered: a head looked at without being taken keeps the socket readable, so
  // only new bytes (or the client's end) wake the poll again.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = id;
  mGuard.opened(&waiting->guarded);
  mWaiting.emplace(id, std::move(waiting));
  if (::epoll_ctl(mPoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(*take(id));
    return 0;
  }
  return id;
}

void ConnectionScreen::look(uint64_t id, uint32_t events) {
  Waiting& waiting = *mWaiting.at(id);
  // Both ways shut: the guard cut the connection, or the client reset it.
  if (events & (EPOLLHUP | EPOLLERR)) {
    close(*take(id));
    return;
  }
  // Its head passed already; what follows it is the library's to read.
  if (waiting.screened) return;
  const ssize_t n = ::recv(waiting.fd, mPeek.data(), mPeek.size(), MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    close(*take(id));
    return;
  }
  const std::string_view bytes(mPeek.data(), static_cast<size_t>(n));
  const size_t length = headLength(bytes);
  if (length == 0) {
    // A head longer than the library holds is refused by the library, once; a client that
    // ended before its head was whole is owed no answer.
    if (bytes.size() >= mPeek.size()) {
      handOver(id);
    } else if (events & EPOLLRDHUP) {
      close(*take(id));
    }
    return;
  }
  if (std::optional<FramingProblem> problem = headFramingProblem(bytes.substr(0, length))) {
    refuse(id, *problem);
    return;
  }
  handOver(id);
}

void ConnectionScreen::handOver(uint64_t id) {
  Waiting& waiting = *mWaiting.at(id);
  bool waits = false;
  bool queued = false;
  {
    std::lock_guard<std::mutex> counts(mCountsLock);
    // The library holds all it may (connections the guard cut that its workers have not
    // closed yet): this one waits, counted by the guard, until one closes.
    waits = mHanded >= mGuard.hardLimit();
    if (waits) {
      if (!std::exchange(waiting.screened, true)) {
        mScreened.push_back(id);
        queued = true;
      }
      mRoomWanted = true;
    } else {
      ++mHanded;
    }
  }
  if (queued) {
    // Its head is whole: what it waits for is the server, not its client, so it is never
    // the idle one when room is made (the library takes its body, if any, and times that).
    mGuard.requestBegins(&waiting.guarded, false);
  }
  if (waits) return;
  std::unique_ptr<Waiting> taken = take(id);
  if (!mHandOver(taken->fd, reinterpret_cast<const sockaddr*>(&taken->peer), taken->peerLength)) {
    handedClosed(taken->guarded.remoteAddress);
  }
}

void ConnectionScreen::handOverScreened() {
  while (!mScreened.empty()) {
    auto it = mWaiting.find(mScreened.front());
    if (it == mWaiting.end() || !it->second->screened) {
      mScreened.pop_front();
      continue;
    }
    {
      std::lock_guard<std::mutex> counts(mCountsLock);
      // A head that passed since the close that woke this thread may have taken the room
      // (it goes to the library at once when it finds room): the next close must wake the
      // thread again, or the queue waits for a wake-up that never comes.
      if (mHanded >= mGuard.hardLimit()) {
        mRoomWanted = true;
        return;
      }
    }
    mScreened.pop_front();
    it->second->screened = false;
    handOver(it->first);
  }
}

void ConnectionScreen::handedClosed(const std::string& address) {
  bool wanted = false;
  {
    std::lock_guard<std::mutex> counts(mCountsLock);
    if (mHanded > 0) --mHanded;
    forget(address);
    wanted = std::exchange(mRoomWanted, false);
  }
  if (wanted) wake();
}

void ConnectionScreen::forget(const std::string& address) {
  auto held = mPerAddress.find(address);
  if (held != mPerAddress.end() && --held->second == 0) mPerAddress.erase(held);
}

void ConnectionScreen::close(Waiting& waiting) {
  ::close(waiting.fd);
  std::lock_guard<std::mutex> counts(mCountsLock);
  forget(waiting.guarded.remoteAddress);
}

void ConnectionScreen::refuse(uint64_t id, const FramingProblem& problem) {
  Waiting& waiting = *mWaiting.at(id);
  waiting.refused = true;
  const std::string body = problem.message + "\n";
  const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned>(problem.status));
  waiting.unsent = "HTTP/1.1 " + std::to_string(problem.status) + " " +
                   (reason && *reason ? reason : "Bad Request") +
                   "\r\nDate: " + httpDate(static_cast<int64_t>(std::time(nullptr))) +
                   "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8"
                   "\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
  // The reply, and the reading of what the client sends on, end with the linger at the latest.
  mLingers.emplace_back(Clock::now() + kLinger, id);
  linger(id);
}

void ConnectionScreen::linger(uint64_t id) {
  Waiting& waiting = *mWaiting.at(id);
  // What the client sent is read first: the head looked at, and whatever body followed.
  const Drained drained = drain(waiting);
  if (drained == Drained::Failed) {
    close(*take(id));
    return;
  }
  if (!waiting.unsent.empty()) {
    // A fresh connection's send buffer takes the short reply whole; one kept alive may still
    // hold its earlier replies for a client that reads slowly.
    const ssize_t n = ::send(waiting.fd, waiting.unsent.data(), waiting.unsent.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      waiting.unsent.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      close(*take(id));
      return;
    }
    if (!waiting.unsent.empty()) {
      if (!std::exchange(waiting.watchingRoom, true)) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | EPOLLOUT;
        event.data.u64 = id;
        ::epoll_ctl(mPoll, EPOLL_CTL_MOD, waiting.fd, &event);
      }
      return;
    }
    if (drained == Drained::Open) {
      ::shutdown(waiting.fd, SHUT_WR);
      return;
    }
  }
  // Everything the client sent has been read: the close sends the reply's end, no reset.
  if (drained == Drained::Ended) close(*take(id));
}

ConnectionScreen::Drained ConnectionScreen::drain(Waiting& waiting) {
  for (;;) {
    const ssize_t n = ::recv(waiting.fd, mPeek.data(), mPeek.size(), 0);
    if (n > 0) {
      waiting.dropped += static_cast<size_t>(n);
      // A client that sends on and on is not waited for.
      if (waiting.dropped > kLingerBytes) return Drained::Failed;
      continue;
    }
    if (n == 0) return Drained::Ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Drained::Open : Drained::Failed;
  }
}

std::unique_ptr<ConnectionScreen::Waiting> ConnectionScreen::take(uint64_t id) {
  auto it = mWaiting.find(id);
  std::unique_ptr<Waiting> waiting = std::move(it->second);
  mWaiting.erase(it);
  ::epoll_ctl(mPoll, EPOLL_CTL_DEL, waiting->fd, nullptr);
  // Told before the socket is closed or handed on: the guard then never cuts a descriptor
  // that is no longer this connection's.
  mGuard.closed(&waiting->guarded);
  return waiting;
}

void ConnectionScreen::expire(Clock::time_point now) {
  while (!mHeadWaits.empty() && mHeadWaits.front().first <= now) {
    const uint64_t id = mHeadWaits.front().second;
    mHeadWaits.pop_front();
    auto it = mWaiting.find(id);
    if (it != mWaiting.end() && !it->second->refused) close(*take(id));
  }
  while (!mLingers.empty() && mLingers.front().first <= now) {
    const uint64_t id = mLingers.front().second;
    mLingers.pop_front();
    if (mWaiting.count(id)) close(*take(id));
  }
}

int ConnectionScreen::waitMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  if (!mHeadWaits.empty()) consider(mHeadWaits.front().first);
  if (!mLingers.empty()) consider(mLingers.front().first);
  if (!mAccepting) consider(mAcceptAgain);
  if (!next) return -1;
  if (*next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60000));
}

}  // namespace platform::http
