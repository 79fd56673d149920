// Boost.Asio's fenced blocks warn under ThreadSanitizer (which does not model the fences;
// the io_context's own locks order what this file shares).
// In optimised builds GCC 12 also sees a "potential null pointer dereference" inside
// Boost.Asio's scheduler (compensating_work_started, reached from the reactor's clean-up), where
// the thread's entry is never null: the reactor runs only on a thread inside the scheduler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include "platform/multipeer/NearbySession.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/ThreadReaper.h"
#include "platform/log/PlatformLog.h"
#include "platform/multipeer/SessionFrames.h"
#include "platform/net/TestGuard.h"

namespace platform::multipeer {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Runs sessions between nearby devices over TCP, with one listener, one io_context and one thread
// for each node. A connection shows its purpose in its first frame: an invitation becomes a
// session that carries framed data, heartbeats and bye, while a stream header ties the connection
// to an existing session and hands its descriptor to the user. Public calls such as sendData(),
// disconnect() and invite() post their work to the node's thread, where sockets, timers and write
// queues are used without locks; mutexes cover only the session map, the handlers and the count of
// unwritten frames. The node's map holds each open session and the session holds the node's state,
// a cycle that Private::end() breaks by erasing the entry. Handlers run on the node's thread, so a
// slow one holds up every session of the node.
const char* const kTag = "NearbySession";

std::string describe(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  return endpoint.address().to_string(ec) + " port " + std::to_string(endpoint.port());
}

// Where a peer's listener is: its link-local address with the interface as scope id (a
// connect to a link-local address without one fails).
tcp::endpoint endpointOf(const NearbyPeerIdentity::Location& location) {
  // An address that does not parse gives an empty endpoint, whose port is 0; invite() takes port 0
  // as no usable address and ends the session instead of connecting.
  boost::system::error_code ec;
  asio::ip::address_v6 address = asio::ip::make_address_v6(location.address, ec);
  if (ec) return {};
  if (address.is_link_local()) address.scope_id(location.interface);
  return tcp::endpoint(address, location.port);
}

// Nothing may leave loopback from a test outside a test network namespace.
bool allowedDestination(const tcp::endpoint& endpoint) {
  return !platform::net::underTestOutsideNetns() || endpoint.address().is_loopback();
}

}  // namespace

// ---- NearbyByteStream ----

NearbyByteStream::NearbyByteStream(int fd) : mFd(fd) {}

NearbyByteStream::~NearbyByteStream() { close(); }

// Returns what recv() returns: the bytes read, 0 once the peer has closed its side, or -1 with
// errno. The node makes stream sockets non-blocking, so -1 with EAGAIN only means nothing has
// arrived yet. Calls interrupted by a signal are repeated here, so callers do not see EINTR.
ssize_t NearbyByteStream::read(void* buffer, std::size_t size) {
  if (mFd < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::recv(mFd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// May take fewer bytes than asked, or none with EAGAIN when the send buffer is full; the caller
// goes on from the count returned, as openStream() does with its header.
ssize_t NearbyByteStream::write(const void* data, std::size_t size) {
  if (mFd < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process; with it the call fails with EPIPE.
    const ssize_t n = ::send(mFd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void NearbyByteStream::close() {
  if (mFd >= 0) {
    ::close(mFd);
    // Forgetting the number makes a second close() do nothing. Otherwise the destructor could
    // close an unrelated descriptor that has been given the same number since.
    mFd = -1;
  }
}

// Passes ownership of the descriptor to the caller, who must close it. The object is then as if
// closed: read() and write() fail with EBADF and the destructor leaves the descriptor alone.
int NearbyByteStream::release() { return std::exchange(mFd, -1); }

// ---- the node's shared state ----

struct NearbyNode::State : std::enable_shared_from_this<NearbyNode::State> {
  // The order of the members matters here: instance is chosen from settings, and the work guard
  // and the acceptor need io to exist already.
  explicit State(NearbySessionSettings s)
      : settings(std::move(s)),
        instance(settings.instance.empty() ? nearbyInstanceId() : settings.instance),
        work(asio::make_work_guard(io)),
        acceptor(io) {}

  const NearbySessionSettings settings;
  const std::string instance;
  // Declared before the guard, the acceptor, the pending sockets and the sessions, so it is
  // destroyed after them; their sockets and timers must not outlive the context they are
  // registered with.
  asio::io_context io;
  // Keeps io.run() from returning while no operation is outstanding; stop() resets it so that the
  // thread can end.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  std::thread thread;
  std::string displayName;
  InvitationHandler invitationHandler;
  // Atomic because port() and invite() read it from the callers' threads.
  std::atomic<std::uint16_t> port{0};
  // On the node's thread only.
  bool stopping = false;
  std::size_t pending = 0;
  struct Pending {
    std::shared_ptr<tcp::socket> socket;
    std::shared_ptr<asio::steady_timer> timer;
  };
  // Accepted connections whose first frame has not arrived in full. The key doubles as a token:
  // the time-out, the read handlers and stop() each act on a connection only while its key is
  // present, so whichever comes first settles it and the others find the key gone.
  std::map<std::uint64_t, Pending> pendingSockets;
  std::uint64_t nextPending = 0;

  // Sessions connecting or connected, by id; read from other threads too.
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<NearbySession>> sessions;  // guarded by mutex

  void acceptNext();
  void readFirstFrame(std::shared_ptr<tcp::socket> socket, std::uint64_t key);
  void firstFrame(std::shared_ptr<tcp::socket> socket, SessionFrameKind kind,
                  std::vector<std::uint8_t> body);
  void dropPending(std::uint64_t key);
};

// ---- the session's private part, used on the node's thread ----

struct NearbySession::Private : std::enable_shared_from_this<NearbySession::Private> {
  // The listener is fixed here and not changed afterwards, which lets openStream() read remote
  // from any thread without a lock.
  Private(std::shared_ptr<NearbyNode::State> n, tcp::endpoint listener)
      : node(std::move(n)),
        socket(node->io),
        heartbeat(node->io),
        reply(node->io),
        remote(std::move(listener)) {}

  std::shared_ptr<NearbyNode::State> node;
  // Weak because the session owns this object; a strong reference back would keep both alive for
  // good.
  std::weak_ptr<NearbySession> owner;
  tcp::socket socket;
  asio::steady_timer heartbeat;
  asio::steady_timer reply;
  // The peer's listener: where its streams are opened.
  tcp::endpoint remote;
  // Set once on the node's thread. Cancelled operations still call their handlers later, so the
  // handlers test this before they touch the session.
  bool ended = false;
  Clock::time_point lastHeard = Clock::now();
  Clock::time_point lastSent = Clock::now();
  std::array<std::uint8_t, kSessionFrameHeader> header{};
  std::vector<std::uint8_t> body;
  // Encoded frames in sending order. The front one stays in place until its write completes,
  // because the operation points into its bytes; adding to the back of a deque does not move them.
  std::deque<std::vector<std::uint8_t>> writes;
  bool writing = false;
  // Frames handed over (sendData, or queued on the thread) and not written yet; from any thread.
  std::mutex writtenMutex;
  std::condition_variable writtenChanged;
  std::size_t unwritten = 0;  // guarded by writtenMutex
  bool over = false;          // guarded by writtenMutex: the session ended

  // Takes +1 or -1 from any thread and stops at 0 instead of wrapping round. Waiters are woken
  // after the lock is released, so they do not wake only to block on it.
  void countUnwritten(std::ptrdiff_t delta) {
    {
      std::lock_guard<std::mutex> lock(writtenMutex);
      if (delta < 0 && unwritten < static_cast<std::size_t>(-delta)) {
        unwritten = 0;
      } else {
        unwritten = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(unwritten) + delta);
      }
    }
    writtenChanged.notify_all();
  }

  std::mutex handlersMutex;
  NearbySession::Handlers handlers;  // guarded by handlersMutex

  // Copies the handlers under the lock so that they are called without it; a handler may then call
  // setHandlers() on its own session without a deadlock.
  NearbySession::Handlers currentHandlers() {
    std::lock_guard<std::mutex> lock(handlersMutex);
    return handlers;
  }

  // For the node's thread only. A frame handed over after the end is dropped without being
  // counted. If a write is under way the frame just waits, and the completion of that write picks
  // it up.
  void send(std::vector<std::uint8_t> frame) {
    if (ended) return;
    countUnwritten(1);
    writes.push_back(std::move(frame));
    if (!writing) writeNext();
  }

  // Keeps a single write in flight: two overlapping async_write calls on one socket could mix the
  // bytes of their frames. Each completion removes its frame, lowers the count and starts the
  // next, until the queue is empty and writing goes back to false.
  void writeNext() {
    if (writes.empty() || ended) {
      writing = false;
      return;
    }
    writing = true;
    // The captured reference keeps this object, and with it the buffer, alive until the handler
    // has run, even if the session is let go meanwhile.
    asio::async_write(socket, asio::buffer(writes.front()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (self->ended) return;
                        if (ec) {
                          self->end("cannot write: " + ec.message(), false);
                          return;
                        }
                        self->writes.pop_front();
                        self->countUnwritten(-1);
                        self->writeNext();
                      });
  }

  // Reads one frame, first the header of fixed size and then the body whose length it gives.
  // frame() asks for the next one only after dealing with this one, so header and body can be
  // reused, and a data handler that takes long slows the peer down through TCP instead of piling
  // up frames here.
  void readNext() {
    asio::async_read(socket, asio::buffer(header),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (self->ended) return;
                       if (ec) {
                         // A connection that closes or breaks ends the session without a log line;
                         // only a frame that cannot be understood is logged.
                         self->end(ec == asio::error::eof ? "the peer closed the connection"
                                                          : "cannot read: " + ec.message(),
                                   false);
                         return;
                       }
                       std::string reason;
                       const auto parsed = decodeSessionHeader(self->header.data(), &reason);
                       if (!parsed) {
                         self->end("bad frame: " + reason, true);
                         return;
                       }
                       // A frame without a body, such as a heartbeat, makes this a read of zero
                       // bytes, which completes at once and still reaches frame().
                       self->body.resize(parsed->bodyLength);
                       asio::async_read(
                           self->socket, asio::buffer(self->body),
                           [self, kind = parsed->kind](boost::system::error_code ec2, std::size_t) {
                             if (self->ended) return;
                             if (ec2) {
                               self->end("cannot read: " + ec2.message(), false);
                               return;
                             }
                             self->frame(kind);
                           });
                     });
  }

  // Handles one complete frame according to the session's state. Paths that end the session return
  // without calling readNext(), so no read is started on a closed socket.
  void frame(SessionFrameKind kind) {
    // Any complete frame counts as a sign of life, so a peer that sends data steadily is not given
    // up even between heartbeats.
    lastHeard = Clock::now();
    auto session = owner.lock();
    if (!session) return;
    const State state = session->mState.load();
    if (state == State::Connecting) {
      // Only the inviting side is ever connecting with a connection of its own.
      if (kind == SessionFrameKind::Accept) {
        // The answer has come, so the time-out set by invite() must not end the session any more.
        reply.cancel();
        connected(session);
        readNext();
      } else if (kind == SessionFrameKind::Decline) {
        end("the peer declined the invitation", false);
      } else {
        end("a frame of kind " + std::to_string(static_cast<int>(kind)) +
                " before the invitation was answered",
            true);
      }
      return;
    }
    switch (kind) {
      case SessionFrameKind::Data: {
        auto h = currentHandlers();
        // The bytes are moved out to the handler, which avoids a copy. The clear() that follows
        // puts the moved-from vector into a known state before the next read resizes it.
        if (h.data) h.data(std::move(body));
        body.clear();
        break;
      }
      case SessionFrameKind::Heartbeat:
        break;
      case SessionFrameKind::Bye:
        end("", false);
        return;
      default:
        end("an unexpected frame of kind " + std::to_string(static_cast<int>(kind)), true);
        return;
    }
    readNext();
  }

  // Common to both sides: the inviting one gets here on the accept frame, the accepting one from
  // firstFrame(). The state is set before the handler runs, so the handler can already call
  // sendData().
  void connected(const std::shared_ptr<NearbySession>& session) {
    session->mState = State::Connected;
    armHeartbeat();
    auto h = currentHandlers();
    if (h.stateChanged) h.stateChanged(State::Connected);
  }

  // A tick of a fifth of the shorter of heartbeat and silence: a heartbeat goes out when one
  // is due, and a peer silent for `silence` is given up at most a tick late.
  void armHeartbeat() {
    const auto& settings = node->settings;
    // With a heartbeat of 1000 ms and a silence of 3500 ms the tick is 1000 / 5 = 200 ms. With a
    // heartbeat of 20 ms a fifth would be 4 ms, and the floor raises it to 10 ms so that tiny
    // settings do not keep the thread busy.
    const auto tick = std::max(std::chrono::milliseconds(10),
                               std::min(settings.heartbeat, settings.silence) / 5);
    heartbeat.expires_after(tick);
    heartbeat.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->ended) return;
      const auto now = Clock::now();
      if (now - self->lastHeard >= self->node->settings.silence) {
        self->end("nothing heard from the peer for " +
                      std::to_string(self->node->settings.silence.count()) + " ms",
                  true);
        return;
      }
      if (now - self->lastSent >= self->node->settings.heartbeat) {
        // Only heartbeats move lastSent, so they go out at their own pace whether or not data is
        // being sent.
        self->lastSent = now;
        self->send(encodeSessionFrame(SessionFrameKind::Heartbeat));
      }
      self->armHeartbeat();
    });
  }

  // Ends the session once: closes the connection, forgets it and reports not connected.
  // `why` is logged unless empty; `sayBye` sends bye first when the connection still works.
  void end(const std::string& why, bool logIt, bool sayBye = false) {
    // Several handlers may report the same failure, a read and a write for instance; the first
    // call does the work and the later ones return here.
    if (ended) return;
    auto session = owner.lock();
    if (!why.empty() && logIt) {
      platform::logWarning(kTag, "session with %s ends: %s", describe(remote).c_str(),
                           why.c_str());
    }
    // Not in the middle of a frame being written: the bye would land inside it.
    if (sayBye && !writing && session && session->mState.load() == State::Connected) {
      // A best effort: the socket is closed right after.
      const auto bye = encodeSessionFrame(SessionFrameKind::Bye);
      boost::system::error_code ignored;
      // The bye is sent past the queue with a plain send() that must not wait: a peer that no
      // longer reads would otherwise block the node's thread. If the buffer is full the bye is
      // lost, and the peer learns of the end from the closed connection.
      socket.non_blocking(true, ignored);
      ::send(socket.native_handle(), bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Set before the socket and the timers are cancelled, so that their handlers find the session
    // ended and return.
    ended = true;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    heartbeat.cancel();
    reply.cancel();
    writes.clear();
    {
      std::lock_guard<std::mutex> lock(writtenMutex);
      // Frames still queued were just dropped and will not be counted down, so this flag is what
      // releases a thread in waitWritten().
      over = true;
    }
    writtenChanged.notify_all();
    if (!session) return;
    {
      std::lock_guard<std::mutex> lock(node->mutex);
      auto it = node->sessions.find(session->mId);
      // Compares the object as well as the id, so that only this session's own entry is removed.
      // The local reference keeps the session alive through the report below, even when the map
      // held the last other one.
      if (it != node->sessions.end() && it->second == session) node->sessions.erase(it);
    }
    // The exchange yields the earlier state, so NotConnected is reported only on a real change.
    // The node's mutex is already released, so the handler may call sessionCount() or invite().
    const State before = session->mState.exchange(State::NotConnected);
    if (before != State::NotConnected) {
      auto h = currentHandlers();
      if (h.stateChanged) h.stateChanged(State::NotConnected);
    }
  }
};

// ---- NearbySession ----

NearbySession::NearbySession(std::shared_ptr<Private> p, NearbyPeerId peer, std::string id)
    : mPrivate(std::move(p)), mPeer(std::move(peer)), mId(std::move(id)) {}

NearbySession::~NearbySession() = default;

void NearbySession::setHandlers(Handlers handlers) {
  std::lock_guard<std::mutex> lock(mPrivate->handlersMutex);
  mPrivate->handlers = std::move(handlers);
}

// True means the frame was handed over, not that it arrived: if the session ends before the task
// runs, send() drops it. Bodies over kMaxSessionFrameBody are refused and must be split by the
// caller.
bool NearbySession::sendData(std::vector<std::uint8_t> data) {
  if (state() != State::Connected || data.size() > kMaxSessionFrameBody) return false;
  // Weakly: a task left queued in a node that stopped must not keep the session (and through
  // it the node) alive. A session still open is held by its node until it ends.
  mPrivate->countUnwritten(1);
  // The frame is counted before the task is posted, so a waitWritten() right after this call
  // already sees it. Starting from 0, the count goes to 1 here, to 2 in send(), back to 1 after it
  // and to 0 once the frame is written; at no point in between does it touch 0 and release a
  // waiter early.
  asio::post(mPrivate->node->io,
             [weak = std::weak_ptr<Private>(mPrivate),
              frame = encodeSessionFrame(SessionFrameKind::Data, data)]() mutable {
               if (auto p = weak.lock()) {
                 p->send(std::move(frame));
                 p->countUnwritten(-1);  // (counted again by send while queued)
               }
             });
  return true;
}

// True when all frames have been passed to the system, but also when the session has ended, where
// frames may have been dropped; false when the limit runs out. Call it from a thread other than
// the node's: the writes complete there, so waiting on it would hold up the very progress waited
// for.
bool NearbySession::waitWritten(std::chrono::milliseconds limit) {
  Private& p = *mPrivate;
  std::unique_lock<std::mutex> lock(p.writtenMutex);
  return p.writtenChanged.wait_for(lock, limit, [&p] { return p.unwritten == 0 || p.over; });
}

// Returns before the session has ended; the change to NotConnected is reported later on the node's
// thread. Frames still queued at that point are dropped, so call waitWritten() first when they
// matter.
void NearbySession::disconnect() {
  asio::post(mPrivate->node->io, [weak = std::weak_ptr<Private>(mPrivate)] {
    if (auto p = weak.lock()) p->end("", false, true);
  });
}

// Opens a second connection to the peer's listener and names this session in its header, by which
// the peer's firstFrame() finds it. The work is done on the calling thread and may block it for up
// to connectTimeout, so a call from a handler stalls the node. Success means the header was handed
// to the system; a peer that refuses the stream closes it, which shows only on later use.
std::unique_ptr<NearbyByteStream> NearbySession::openStream(const std::string& name,
                                                             std::string* error) {
  const tcp::endpoint remote = mPrivate->remote;
  if (name.empty() || name.size() > kMaxStreamNameBytes) {
    *error = "a stream name of 1 to " + std::to_string(kMaxStreamNameBytes) + " bytes";
    return nullptr;
  }
  if (state() != State::Connected) {
    *error = "the session is not connected";
    return nullptr;
  }
  if (!allowedDestination(remote)) {
    *error = "not leaving loopback under test";
    return nullptr;
  }
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  // From here on the stream owns the descriptor, so each early return closes it.
  auto stream = std::make_unique<NearbyByteStream>(fd);
  const tcp::endpoint::data_type* address = remote.data();
  // On a non-blocking socket EINPROGRESS is the usual answer: the connection is still being made
  // and the loop below waits for it.
  if (::connect(fd, address, static_cast<socklen_t>(remote.size())) != 0 && errno != EINPROGRESS) {
    *error = "cannot connect to " + describe(remote) + ": " + std::strerror(errno);
    return nullptr;
  }
  // Wait for the connection, then write the header with the same patience.
  const auto deadline = Clock::now() + mPrivate->node->settings.connectTimeout;
  const auto header = encodeStreamHeader({mId, name});
  std::size_t written = 0;
  while (written < header.size()) {
    // Worked out afresh on each round, so the connection and all parts of the header share one
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      *error = "cannot connect to " + describe(remote) + ": timed out";
      return nullptr;
    }
    // A failed connect also makes the socket ready for poll(); SO_ERROR tells the failure from a
    // connection that can be written to.
    int soError = 0;
    socklen_t length = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
      *error = "cannot connect to " + describe(remote) + ": " + std::strerror(soError);
      return nullptr;
    }
    // A short write moves the offset on and the loop sends the rest; EAGAIN just leads to another
    // wait.
    const ssize_t n = stream->write(header.data() + written, header.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN) {
      *error = "cannot open the stream: " + std::string(std::strerror(errno));
      return nullptr;
    }
  }
  return stream;
}

// ---- NearbyNode ----

NearbyNode::NearbyNode(NearbySessionSettings settings)
    : mSettings(settings), mState(std::make_shared<State>(std::move(settings))) {}

std::shared_ptr<NearbyNode> NearbyNode::create(NearbySessionSettings settings) {
  return std::shared_ptr<NearbyNode>(new NearbyNode(std::move(settings)));
}

NearbyNode::~NearbyNode() { stop(); }

std::uint16_t NearbyNode::port() const { return mState->port.load(); }

std::size_t NearbyNode::sessionCount() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->sessions.size();
}

// False when already running or when the listener cannot be set up. Name, handler and first accept
// are all in place before the thread starts, which is why the thread can read them without a lock.
bool NearbyNode::start(std::string displayName, InvitationHandler handler) {
  State& s = *mState;
  if (s.thread.joinable()) return false;
  boost::system::error_code ec;
  s.acceptor.open(tcp::v6(), ec);
  // Keeps IPv4 clients off the listener, so remote addresses are plain IPv6, as the to_v6() in
  // firstFrame() requires.
  if (!ec) s.acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(tcp::endpoint(asio::ip::address_v6::any(), mSettings.port), ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    platform::logWarning(kTag, "cannot listen on port %u: %s", unsigned{mSettings.port},
                         ec.message().c_str());
    s.acceptor.close(ec);
    return false;
  }
  // Asks the socket for its port because with a configured port of 0 the system picks one;
  // invitations must carry the real number for the peer to open streams back.
  s.port = s.acceptor.local_endpoint(ec).port();
  s.displayName = std::move(displayName);
  s.invitationHandler = std::move(handler);
  s.acceptNext();
  // The thread holds the state for as long as io.run() runs, so the accept handlers can use a bare
  // this even when the node object is already gone.
  s.thread = std::thread([state = mState] { state->io.run(); });
  return true;
}

void NearbyNode::stop() {
  State& s = *mState;
  if (!s.thread.joinable()) return;
  // From one of the node's own handlers (its last owner letting go there) the thread cannot
  // be joined here: it ends once the closing below has run, and the reaper joins it.
  asio::post(s.io, [state = mState] {
    state->stopping = true;
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    for (auto& [key, pending] : state->pendingSockets) {
      pending.socket->close(ignored);
      pending.timer->cancel();
    }
    state->pendingSockets.clear();
    std::map<std::string, std::shared_ptr<NearbySession>> sessions;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Works on a copy because end() takes the same mutex and erases from the map; looping over
      // the map itself under the lock would deadlock.
      sessions = state->sessions;
    }
    for (auto& [id, session] : sessions) session->mPrivate->end("", false, true);
    // With the guard gone, io.run() returns as soon as the handlers of the cancelled operations
    // have run.
    state->work.reset();
  });
  platform::dispatch::joinOrHandOver(s.thread);
}

// Returns a session that is still connecting, or null when the node is not running or there is no
// peer. The outcome comes through stateChanged: Connected on an accept, NotConnected on a decline,
// a failure or a time-out. The peer's location is read once here, so a later beacon does not
// redirect an invitation under way.
std::shared_ptr<NearbySession> NearbyNode::invite(const NearbyPeerId& peer,
                                                  std::vector<std::uint8_t> context,
                                                  NearbySession::Handlers handlers) {
  if (!mState->thread.joinable() || !peer) return nullptr;
  const tcp::endpoint remote = endpointOf(peer->location());
  auto shared = std::make_shared<NearbySession::Private>(mState, remote);
  shared->handlers = std::move(handlers);
  auto session = std::make_shared<NearbySession>(shared, peer, newSessionId());
  shared->owner = session;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Entered before the task is posted: the task holds the session's private part only weakly, so
    // without this entry a caller that drops the result would cancel the invitation.
    mState->sessions[session->id()] = session;
  }
  const auto frame = encodeInvite({mState->instance, mState->port.load(), session->id(),
                                   mState->displayName, std::move(context)});
  asio::post(mState->io, [weak = std::weak_ptr<NearbySession::Private>(shared), remote, frame] {
    auto p = weak.lock();  // held by the session, which the node holds until it ends
    if (!p) return;
    // The closing task of stop() has already gone over the sessions it knew, so an invitation that
    // comes after it must be ended here.
    if (p->node->stopping) {
      p->end("", false);
      return;
    }
    if (remote.port() == 0 || !allowedDestination(remote)) {
      p->end("no usable address for the peer", true);
      return;
    }
    // Started before the connect, so one limit covers both making the connection and waiting for
    // the answer.
    p->reply.expires_after(p->node->settings.replyTimeout);
    p->reply.async_wait([p](boost::system::error_code ec) {
      if (!ec) p->end("the invitation was not answered in time", true);
    });
    p->socket.async_connect(remote, [p, frame](boost::system::error_code ec) {
      if (p->ended) return;
      if (ec) {
        p->end("cannot connect: " + ec.message(), true);
        return;
      }
      boost::system::error_code ignored;
      // Small frames such as heartbeats would otherwise be held back by Nagle's algorithm to be
      // sent together with later data.
      p->socket.set_option(tcp::no_delay(true), ignored);
      p->send(frame);
      p->readNext();
    });
  });
  return session;
}

// Turns a browser's report into the shared identity. The name counts only if the instance is not
// held yet, while the location is overwritten each time, so the latest report decides where
// invite() connects.
NearbyPeerId nearbyPeerIdOf(const NearbyPeer& peer) {
  NearbyPeerId id = internNearbyPeer(peer.instance, peer.name);
  id->setLocation({peer.address, peer.interface, static_cast<std::uint16_t>(peer.port)});
  return id;
}

// ---- accepting connections ----

void NearbyNode::State::acceptNext() {
  // Each completion starts the next accept, so one is outstanding until stop() closes the
  // acceptor; the handler then returns without starting another, which lets the thread finish.
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (!ec) {
      // Limits the descriptors that silent connections can hold. With a limit of 2 and two
      // connections still waiting for their first frame, a third is accepted and closed at once; a
      // place comes free when a first frame is complete or its time-out passes.
      if (pendingSockets.size() >= settings.maxPendingConnections) {
        boost::system::error_code ignored;
        platform::logWarning(kTag, "closing a connection from %s: %zu connections are still silent",
                             describe(socket.remote_endpoint(ignored)).c_str(),
                             pendingSockets.size());
        socket.close(ignored);
      } else {
        const std::uint64_t key = nextPending++;
        readFirstFrame(std::make_shared<tcp::socket>(std::move(socket)), key);
      }
    }
    acceptNext();
  });
}

void NearbyNode::State::dropPending(std::uint64_t key) { pendingSockets.erase(key); }

void NearbyNode::State::readFirstFrame(std::shared_ptr<tcp::socket> socket, std::uint64_t key) {
  // A connection that stays silent is closed after the first-frame time-out.
  auto timer = std::make_shared<asio::steady_timer>(io, settings.firstFrameTimeout);
  pendingSockets[key] = Pending{socket, timer};
  // One timer covers header and body together, as it is cancelled only after the body. A
  // connection that sends a header and then stalls is therefore closed too.
  timer->async_wait([this, socket, key](boost::system::error_code ec) {
    if (ec || !pendingSockets.count(key)) return;
    boost::system::error_code ignored;
    platform::logWarning(kTag, "closing a connection from %s: it said nothing",
                         describe(socket->remote_endpoint(ignored)).c_str());
    socket->close(ignored);
    dropPending(key);
  });
  auto header = std::make_shared<std::array<std::uint8_t, kSessionFrameHeader>>();
  asio::async_read(
      *socket, asio::buffer(*header),
      [this, socket, key, header, timer](boost::system::error_code ec, std::size_t) {
        if (!pendingSockets.count(key)) return;
        boost::system::error_code ignored;
        std::string reason;
        std::optional<SessionFrameHeader> parsed;
        if (!ec) parsed = decodeSessionHeader(header->data(), &reason);
        // Decided from the header alone, so for other kinds no buffer is made and no body is read.
        if (!ec && parsed && parsed->kind != SessionFrameKind::Invite &&
            parsed->kind != SessionFrameKind::Stream) {
          parsed.reset();
          reason = "a connection that opens with neither invitation nor stream";
        }
        if (ec || !parsed) {
          if (!ec) {
            platform::logWarning(kTag, "closing a connection from %s: %s",
                                 describe(socket->remote_endpoint(ignored)).c_str(),
                                 reason.c_str());
          }
          timer->cancel();
          socket->close(ignored);
          dropPending(key);
          return;
        }
        auto body = std::make_shared<std::vector<std::uint8_t>>(parsed->bodyLength);
        asio::async_read(*socket, asio::buffer(*body),
                         [this, socket, key, body, timer, kind = parsed->kind](
                             boost::system::error_code ec2, std::size_t) {
                           if (!pendingSockets.count(key)) return;
                           timer->cancel();
                           // The connection stops counting as pending before firstFrame() runs,
                           // since from there on a session, a stream or a close takes charge of
                           // it.
                           dropPending(key);
                           if (ec2) {
                             boost::system::error_code ignored2;
                             socket->close(ignored2);
                             return;
                           }
                           firstFrame(socket, kind, std::move(*body));
                         });
      });
}

// Decides what a new connection becomes. A stream goes to the session it names; an invitation
// creates a session that takes over the socket if the handler accepts. Whatever fits neither is
// closed with a log line.
void NearbyNode::State::firstFrame(std::shared_ptr<tcp::socket> socket, SessionFrameKind kind,
                                   std::vector<std::uint8_t> body) {
  boost::system::error_code ignored;
  const tcp::endpoint from = socket->remote_endpoint(ignored);
  std::string reason;
  if (kind == SessionFrameKind::Stream) {
    const auto stream = decodeStreamHeader(body, &reason);
    std::shared_ptr<NearbySession> session;
    if (stream) {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = sessions.find(stream->session);
      if (it != sessions.end()) session = it->second;
    }
    // Knowing the session id is not enough: the stream must also come from the address of the
    // session's peer. The port is not compared, because the peer connects from a port the system
    // picked and not from its listener.
    if (stream && (!session || session->state() != NearbySession::State::Connected ||
                   session->mPrivate->remote.address() != from.address())) {
      reason = "a stream for a session it has not here";
      session.reset();
    }
    if (!session) {
      platform::logWarning(kTag, "closing a stream connection from %s: %s",
                           describe(from).c_str(), reason.c_str());
      socket->close(ignored);
      return;
    }
    // Gives the accepting end the same non-blocking behaviour that openStream() asks for on its
    // own socket.
    socket->non_blocking(true, ignored);
    auto byteStream = std::make_unique<NearbyByteStream>(socket->release(ignored));
    auto h = session->mPrivate->currentHandlers();
    // Without a stream handler the byte stream is destroyed on return, which closes the
    // connection.
    if (h.stream) h.stream(stream->name, std::move(byteStream));
    return;
  }
  const auto invite = decodeInvite(body, &reason);
  bool known = false;
  if (invite) {
    std::lock_guard<std::mutex> lock(mutex);
    known = sessions.count(invite->session) > 0;
  }
  // An id already in use must be refused, since accepting it would replace the running session in
  // the map. An invitation from this very instance means the node has connected to itself.
  if (!invite || known || invite->instance == instance) {
    platform::logWarning(kTag, "closing an invitation from %s: %s", describe(from).c_str(),
                         !invite ? reason.c_str()
                         : known ? "a session id already in use"
                                 : "it comes from this instance");
    socket->close(ignored);
    return;
  }
  NearbyPeerId peer = internNearbyPeer(invite->instance, invite->name);
  tcp::endpoint listener(from.address(), invite->port);
  {
    const auto address = from.address().to_v6();
    NearbyPeerIdentity::Location location;
    // Rebuilding the address from its bytes drops the scope, which Location keeps apart: fe80::1
    // heard on interface 3 is stored as "fe80::1" with interface 3, and endpointOf() joins the two
    // again.
    location.address = asio::ip::address_v6(address.to_bytes()).to_string();
    location.interface = address.scope_id();
    location.port = invite->port;
    peer->setLocation(location);
  }
  // The session takes over the connection.
  auto p = std::make_shared<NearbySession::Private>(shared_from_this(), listener);
  p->socket = std::move(*socket);
  auto session = std::make_shared<NearbySession>(p, peer, invite->session);
  p->owner = session;
  // The handler gets the session along with the invitation, so handlers it sets during this call
  // are in place for the Connected report below. With no invitation handler each invitation is
  // declined.
  const bool accepted = invitationHandler && invitationHandler({peer, invite->context}, session);
  if (!accepted) {
    // Five bytes on a fresh connection: written at once; then the connection closes.
    const auto decline = encodeSessionFrame(SessionFrameKind::Decline);
    asio::write(p->socket, asio::buffer(decline), ignored);
    // Marked by hand instead of through end(): the session was never entered in the map, and a
    // declined invitation is not reported as a state change.
    p->ended = true;
    p->socket.close(ignored);
    session->mState = NearbySession::State::NotConnected;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // From here the node keeps the session alive, and streams that name its id can find it.
    sessions[session->id()] = session;
  }
  p->socket.set_option(tcp::no_delay(true), ignored);
  // Queued before the Connected report because the inviting side ends the session on any frame
  // that comes before the accept; data sent from the handler lines up behind it.
  p->send(encodeSessionFrame(SessionFrameKind::Accept));
  p->connected(session);
  if (!p->ended) p->readNext();
}

}  // namespace platform::multipeer
