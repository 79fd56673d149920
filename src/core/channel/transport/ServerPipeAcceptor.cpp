// Boost.Asio's reactor trips GCC's null-dereference analysis once inlined here, and its
// fenced blocks warn under ThreadSanitizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "core/channel/transport/ServerPipeAcceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "core/channel/transport/ReaperBridge.h"
#include "core/channel/transport/WatchDog.h"
#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "ServerPipeAcceptor";
using boost::asio::ip::tcp;
}  // namespace

ServerPipeAcceptor::ServerPipeAcceptor() : ServerPipeAcceptor(Options()) {}

ServerPipeAcceptor::ServerPipeAcceptor(Options options)
    : mOptions(options), mAcceptor(mIoService) {
  LogMgr::debug(kTag, "ServerPipeAcceptor::ServerPipeAcceptor() ");
  // stop() writes to this pipe to end the accept thread's poll. Neither end blocks. If it cannot
  // be made, startServer refuses to run, since nothing could wake the thread.
  if (::pipe2(mWakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogMgr::error(kTag, "cannot make the wake-up pipe: errno %d", errno);
    mWakeFds[0] = mWakeFds[1] = -1;
  }
}

ServerPipeAcceptor::~ServerPipeAcceptor() {
  LogMgr::debug(kTag, "ServerPipeAcceptor::~ServerPipeAcceptor() ");
  // The thread has to be joined before the descriptors are closed, because it polls one of them.
  stop();
  for (int& fd : mWakeFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Works once per object: a call while running returns true without looking at the port, and a call
// after a stop, a failed start or giving up returns false.
bool ServerPipeAcceptor::startServer(int port) {
  LogMgr::info(kTag, "ServerPipeAcceptor::startServer at: %d", port);
  std::lock_guard lifecycle(mLifecycleMutex);
  if (mRunning) return true;
  if (mStarted || mStopped || mWakeFds[0] < 0) {
    LogMgr::warn(kTag, "the acceptor is not started again once stopped");
    return false;
  }
  mPort = port;
  if (!openServerSocket(port)) {
    // A failed start is final. Setting mClosing makes takeAcceptedPipe return false instead of
    // waiting, and the socket is closed here because a later stop() returns at once.
    mStopped = true;
    mStopEvent.Set();
    {
      std::lock_guard lock(mListLock);
      mClosing = true;
    }
    mListChanged.notify_all();
    closeListeningSocket();
    return false;
  }
  mStarted = true;
  // Set before the thread exists, as the thread reads it without a lock.
  mWatch = mOptions.watch ? mOptions.watch : ConnectionWatch::make();
  // Running is set before the thread starts: the loop ends at once when it is clear.
  mRunning = true;
  try {
    mAcceptThread = std::thread(&ServerPipeAcceptor::handleServerSocket, this);
  } catch (const std::system_error& e) {
    LogMgr::error(kTag, "cannot start the accept thread: %s", e.what());
    mRunning = false;
    mStopped = true;
    mStopEvent.Set();
    closeListeningSocket();
    return false;
  }
  return true;
}

std::string ServerPipeAcceptor::startError() const {
  std::lock_guard lock(mStartErrorLock);
  return mStartError;
}

bool ServerPipeAcceptor::openServerSocket(int port) {
  LogMgr::debug(kTag, "ServerPipeAcceptor::openServerSocket listen at:0.0.0.0:%d, timeout = %d",
                port, 15000);
  boost::system::error_code ec;
  mAcceptor.open(tcp::v4(), ec);
  if (!ec) {
    boost::system::error_code ignored;
    mAcceptor.set_option(boost::asio::socket_base::reuse_address(true), ignored);
    mAcceptor.set_option(boost::asio::socket_base::linger(true, 1), ignored);
  }
  const tcp::endpoint endpoint(boost::asio::ip::address_v4::any(),
                               static_cast<unsigned short>(port));
  // At least one attempt is made, even when the option is zero or negative. With 3 attempts there
  // are two pauses, none after the last.
  const int attempts = mOptions.bindAttempts > 0 ? mOptions.bindAttempts : 1;
  bool bound = false;
  for (int attempt = 0; attempt < attempts && !bound; ++attempt) {
    if (!mAcceptor.is_open()) {
      ec = boost::asio::error::bad_descriptor;
    } else {
      ec.clear();
      mAcceptor.bind(endpoint, ec);
    }
    if (!ec) {
      bound = true;
      break;
    }
    if (attempt + 1 < attempts) {
      // A stop meanwhile does not cut this short: startServer holds the lifecycle lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(mOptions.bindRetryPauseMs));
      LogMgr::error(kTag, "Error in mAcceptor.bind(endpoint, ec); ip=0.0.0.0, port=%d, ec=%s",
                    port, ec.message().c_str());
    }
  }
  if (!bound) {
    // A port that is taken or forbidden is told apart from other faults. The listeners run on this
    // thread, with the lifecycle lock still held by startServer.
    if (ec == boost::system::errc::address_in_use || ec == boost::system::errc::permission_denied) {
      ReaperBridge::fireOnReaperEvent(kReaperPortOccupy, kReaperPortOccupySource);
    } else {
      ReaperBridge::fireOnReaperEvent(kReaperSocketError, kReaperSocketErrorSource);
    }
    LogMgr::error(kTag, "Error in mAcceptor.bind(ec); ip=0.0.0.0, port=%d, ec=%s", port,
                  ec.message().c_str());
    std::lock_guard lock(mStartErrorLock);
    mStartError = "cannot listen on port " + std::to_string(port) + ": " + ec.message();
    return false;
  }
  mAcceptor.listen(mOptions.backlog, ec);
  // Needed by acceptOne: a connection can vanish between poll and accept, and a blocking accept
  // would then hang where stop() cannot wake it.
  if (!ec) mAcceptor.non_blocking(true, ec);
  if (ec) {
    LogMgr::error(kTag, "Error in mAcceptor.listen(10, ec); ip=0.0.0.0, port=%d, ec=%s", port,
                  ec.message().c_str());
    std::lock_guard lock(mStartErrorLock);
    mStartError = "cannot listen on port " + std::to_string(port) + ": " + ec.message();
    return false;
  }
  boost::system::error_code portEc;
  const tcp::endpoint local = mAcceptor.local_endpoint(portEc);
  // For port 0 the system picks the port, which is read back here; if that fails, the requested
  // number is kept.
  mBoundPort = portEc ? port : local.port();
  LogMgr::info(kTag, "now listening at: 0.0.0.0:%d", mBoundPort.load());
  return true;
}

// Waits without a time limit for a connection or for the wake-up pipe. operation_aborted means the
// acceptor is stopping.
boost::system::error_code ServerPipeAcceptor::acceptOne(tcp::socket& socket) {
  for (;;) {
    pollfd fds[2] = {{mAcceptor.native_handle(), POLLIN, 0}, {mWakeFds[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return boost::system::error_code(errno, boost::system::system_category());
    }
    // Stopping goes before a waiting connection. The wake-up byte is not read out, so the pipe
    // stays readable and later polls return at once too.
    if (fds[1].revents != 0 || !mRunning) return boost::asio::error::operation_aborted;
    boost::system::error_code ec;
    mAcceptor.accept(socket, ec);
    // Another wake-up (a connection that vanished before it was taken) is no failure.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
        ec == boost::asio::error::connection_aborted) {
      continue;
    }
    return ec;
  }
}

void ServerPipeAcceptor::handleServerSocket() {
  int acceptedCount = 0;
  int errorCount = 0;
  try {
    while (mRunning && mAcceptor.is_open() && errorCount < mOptions.maxAcceptErrors) {
      LogMgr::debug(kTag, "ServerPipeAcceptor::handleServerSocket()");
      // Each connection gets its own I/O service, which its pipe keeps alive.
      auto service = std::make_shared<boost::asio::io_context>();
      auto socket = std::make_shared<tcp::socket>(*service);
      const boost::system::error_code ec = acceptOne(*socket);
      if (!ec) {
        auto pipe = std::make_shared<Pipe>(socket, service);
        ++acceptedCount;
        LogMgr::debug(kTag, "%d: accepted client from: %s:%d", acceptedCount,
                      pipe->getRemoteIp().c_str(), pipe->getRemotePort());
        // The watch is in place before the pipe is listed, so whoever takes the pipe can start it
        // straight away.
        if (mWatch) pipe->setWatch(mWatch->watch(socket->native_handle(), pipe->getRemoteIp()));
        const bool known = pipe->fromKnownDevice();
        PipePtr dropped;
        bool kept = false;
        {
          std::lock_guard lock(mListLock);
          // With a limit of 10 and ten waiting, a known device pushes out the longest waiting
          // unknown one. If all ten are known, none gives way and the newcomer is turned away
          // below.
          if (!mClosing && mAcceptedPipes.size() >= mOptions.maxPendingPipes && known) {
            // A known device's connection is not turned away for strangers' waiting ones.
            for (auto it = mAcceptedPipes.begin(); it != mAcceptedPipes.end(); ++it) {
              if ((*it)->fromKnownDevice()) continue;
              dropped = std::move(*it);
              mAcceptedPipes.erase(it);
              break;
            }
          }
          if (!mClosing && mAcceptedPipes.size() < mOptions.maxPendingPipes) {
            mAcceptedPipes.push_back(pipe);
            kept = true;
          }
        }
        if (kept) {
          mListChanged.notify_all();
        } else {
          dropped = pipe;
        }
        if (dropped) {
          LogMgr::warn(kTag, "too many connections waiting, closing the one from %s:%d",
                       dropped->getRemoteIp().c_str(), dropped->getRemotePort());
          // Closed after the list lock is released, so that callers of takeAcceptedPipe are not
          // held up.
          dropped->close();
        }
        // Only errors in a row count: with a limit of 3, two failures followed by a success start
        // again from zero.
        errorCount = 0;
        continue;
      }
      if (!mRunning) continue;  // woken by stop
      LogMgr::warn(kTag, "%d: accept client failed: %d", acceptedCount, ec.value());
      WatchDog::notifyAcceptError();
      ++errorCount;
      if (errorCount < mOptions.maxAcceptErrors) {
        // Waits on the stop event instead of sleeping, so stop() cuts the pause short.
        mStopEvent.Wait(mOptions.acceptErrorPauseMs);
        continue;
      }
      LogMgr::error(kTag, "server accept error %d times, acceptor failed!", errorCount);
    }
  } catch (const std::exception& e) {
    LogMgr::error(kTag, "accept thread failed: %s", e.what());
  }
  // Still set means the loop ended by itself, through errors or an exception. After a stop() this
  // is skipped, as stop() closes the socket itself.
  if (mRunning) {
    // Gave up: from now on the acceptor reports itself stopped.
    mGaveUp = true;
    mRunning = false;
    closeListeningSocket();
    {
      std::lock_guard lock(mListLock);
      // Pipes already waiting stay in the list and can still be taken.
      mClosing = true;
    }
    mListChanged.notify_all();
  }
}

void ServerPipeAcceptor::closeListeningSocket() {
  boost::system::error_code ignored;
  if (mAcceptor.is_open()) mAcceptor.close(ignored);
}

void ServerPipeAcceptor::wake() {
  if (mWakeFds[1] < 0) return;
  const char byte = 1;
  // Only an interrupted write is repeated. If the pipe is full, it is readable already and the
  // poll wakes anyway.
  while (::write(mWakeFds[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

// The flags are set before the wake-up, so the accept thread finds them when its poll returns. It
// joins that thread, so it must be called from another one.
void ServerPipeAcceptor::stop() {
  std::lock_guard lifecycle(mLifecycleMutex);
  if (mStopped) return;
  mStopped = true;
  mRunning = false;
  mStopEvent.Set();
  std::list<PipePtr> dropped;
  {
    std::lock_guard lock(mListLock);
    // Flag and swap share one lock, so the accept thread cannot list a pipe after the swap, where
    // nobody would close it.
    mClosing = true;
    dropped.swap(mAcceptedPipes);
  }
  mListChanged.notify_all();
  wake();
  if (mAcceptThread.joinable()) mAcceptThread.join();
  // The accept thread has ended: the socket is this thread's alone now.
  closeListeningSocket();
  for (const PipePtr& pipe : dropped) pipe->close();
}

// True with a pipe when one is waiting; true with an empty pipe when takeWaitMs passes while the
// acceptor is open; false once it is closing and the list is empty.
bool ServerPipeAcceptor::takeAcceptedPipe(PipePtr& pipe) {
  pipe.reset();
  std::unique_lock lock(mListLock);
  // Fixed once, so a wake-up for a pipe that another caller takes does not lengthen the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(mOptions.takeWaitMs);
  for (;;) {
    while (!mAcceptedPipes.empty()) {
      PipePtr first = std::move(mAcceptedPipes.front());
      mAcceptedPipes.pop_front();
      if (first->isSocketClosed()) continue;  // closed on this side: dropped
      pipe = std::move(first);
      return true;
    }
    if (mClosing) return false;
    if (mListChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A pipe may have been listed just as the time ran out; it is handed over rather than left
      // for the next call.
      if (!mAcceptedPipes.empty()) continue;
      return !mClosing;
    }
  }
}

std::size_t ServerPipeAcceptor::pendingCount() const {
  std::lock_guard lock(mListLock);
  return mAcceptedPipes.size();
}

}  // namespace sdk::channel
