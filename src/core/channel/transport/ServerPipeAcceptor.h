// Listens on a TCP port of every local interface while sharing runs and turns each
// incoming connection into a pipe (not yet started), kept in a bounded list until the
// message channel takes it. Each connection is watched from its accept on (ConnectionWatch,
// when the application installed one): a peer that says nothing is closed after a few
// seconds, and known devices keep a share of the connections. When the list is full a
// connection from a known device takes the place of the oldest one from elsewhere.
//
// Threads: startServer() starts the accept thread; stop() wakes it (it waits in poll on
// the listening socket and a wake-up descriptor, never in a blocking accept) and joins
// it, so stop() always returns after a full join. Every accept failure is reported to
// the process-wide watchdog; after maxAcceptErrors failures in a row the acceptor gives
// up, closes its socket and reports itself stopped (isRunning() false).
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/channel/transport/ConnectionWatch.h"
#include "core/channel/transport/Pipe.h"
#include "core/common/ManualResetEvent.h"

namespace sdk::channel {

class ServerPipeAcceptor {
 public:
  static constexpr int kDefaultPort = 55283;

  struct Options {
    int bindAttempts = 3;
    int bindRetryPauseMs = 1000;
    int acceptErrorPauseMs = 500;
    int maxAcceptErrors = 10;
    // Accepted pipes waiting to be taken; a connection beyond this is closed at once.
    std::size_t maxPendingPipes = 32;
    // Longest wait of takeAcceptedPipe for a pipe to arrive.
    int takeWaitMs = 700;
    int backlog = 10;
    // The watch of the connections; none: the one the application installed, if any.
    std::shared_ptr<ConnectionWatch> watch;
  };

  ServerPipeAcceptor();
  explicit ServerPipeAcceptor(Options options);
  // Stops (and joins) when still running.
  virtual ~ServerPipeAcceptor();
  ServerPipeAcceptor(const ServerPipeAcceptor&) = delete;
  ServerPipeAcceptor& operator=(const ServerPipeAcceptor&) = delete;

  // Listens on the port (0: any free port, see boundPort) and starts the accept thread.
  // True when already running. False when the port cannot be bound after the bind
  // attempts (a reaper event is raised) or listening fails; the acceptor is then
  // stopped for good. Not restartable after stop().
  bool startServer(int port);
  // Stops accepting, joins the accept thread, closes the socket and every pipe not yet
  // taken. Repeatable; safe when never started.
  void stop();
  // A pending pipe at once when there is one (true). Otherwise waits up to takeWaitMs
  // for one: true with an empty pointer on time-out, false once the acceptor is
  // stopped or has given up. Pipes whose socket was already closed are dropped.
  bool takeAcceptedPipe(PipePtr& pipe);

  bool isRunning() const { return mRunning.load(); }
  // The port actually listened on (0 before a successful start).
  int boundPort() const { return mBoundPort.load(); }
  // Why the last startServer failed, naming the port ("" when it did not fail).
  std::string startError() const;
  std::size_t pendingCount() const;

 protected:
  // Waits for and accepts one connection into the socket. Returns
  // operation_aborted when woken by stop(). Tests override it to inject failures.
  virtual boost::system::error_code acceptOne(boost::asio::ip::tcp::socket& socket);

 private:
  bool openServerSocket(int port);
  void handleServerSocket();
  void closeListeningSocket();
  void wake();

  const Options mOptions;
  std::shared_ptr<ConnectionWatch> mWatch;  // set before the accept thread starts
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mGaveUp{false};
  sdk::common::ManualResetEvent mStopEvent{false};
  boost::asio::io_context mIoService;
  boost::asio::ip::tcp::acceptor mAcceptor;
  std::atomic<int> mPort{0};
  std::atomic<int> mBoundPort{0};
  mutable std::mutex mStartErrorLock;
  std::string mStartError;
  int mWakeFds[2] = {-1, -1};

  mutable std::mutex mListLock;
  std::condition_variable mListChanged;
  std::list<PipePtr> mAcceptedPipes;
  bool mClosing = false;  // under mListLock: stopped or gave up

  std::mutex mLifecycleMutex;  // serialises startServer and stop
  bool mStarted = false;
  bool mStopped = false;
  std::thread mAcceptThread;
};

using ServerPipeAcceptorPtr = std::shared_ptr<ServerPipeAcceptor>;

}  // namespace sdk::channel
