// What every command of the command line stands on: the application's start-up (BWStartup:
// home, identity, log, network watch, sharing service, web server), Ctrl-C, the output,
// and the main loop on the main thread. A command queues its work on the main loop and ends the
// run with finish(code); run() returns that code after sharing has stopped (offline
// presence sent, received temporary files left for resume).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/BWStartup.h"
#include "app/service/BWShareService.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"

namespace brindlow::cli {

// Exit codes besides 0 (success).
inline constexpr int kExitFailed = 1;     // a transfer or the command failed
inline constexpr int kExitUsage = 2;      // bad command line
inline constexpr int kExitRefused = 3;    // the receiver refused
inline constexpr int kExitTimedOut = 4;   // nothing happened in time
inline constexpr int kExitInterrupted = 130;

class CliRuntime {
 public:
  // Blocks Ctrl-C and the termination signals in the calling thread; call first in main,
  // before any thread is made, so that every thread inherits it.
  static void blockSignals();

  explicit CliRuntime(const GlobalOptions& options);
  ~CliRuntime();
  CliRuntime(const CliRuntime&) = delete;
  CliRuntime& operator=(const CliRuntime&) = delete;

  // The start-up steps of the application, in BWStartup's order. Each is false with
  // error() set.
  // Home, identity, log (the database opens at first use below the home).
  bool prepare();
  // The network watch and the sharing service, with the current network given to it; the
  // service's state is reported on the output. With nearbyOnly, no network is needed (the
  // multipeer transport runs alone then).
  bool startSharingBase(bool nearbyOnly = false);
  // Waits until the service has run the start startService queued: whether sharing runs. One
  // that failed is told on the main loop (startSharingBase's listener prints why, naming the
  // port, and ends the run with a failure).
  bool awaitSharingStart();
  // The web server, for the peers' downloads of a transfer or for a computer the user
  // connects; its bound port is the one presences announce.
  bool startWebServer(BWStartup::WebUse use);

  const std::string& error() const { return mStartup.error(); }
  CliOutput& out() { return mOutput; }
  const GlobalOptions& options() const { return mOptions; }
  BWShareServicePtr service() const { return mStartup.service(); }
  uint16_t webPort() const { return mStartup.webPort(); }

  // Called on the main loop at Ctrl-C (the default finishes with kExitInterrupted).
  void setInterruptHandler(std::function<void()> handler) { mInterrupt = std::move(handler); }
  // Runs fn on the main loop.
  void post(std::function<void()> fn);
  // Runs fn on the main loop after the delay; cancelled when the run ends.
  void after(double seconds, std::function<void()> fn);

  // Runs the main loop on this thread until finish; returns the exit code.
  int run();
  // Ends the run with the code (the first call counts): sharing stops, then the loop.
  void finish(int code);
  bool finishing() const { return mFinishing; }

  // Stops sharing at once, for a command that ended without its run (no-op after finish).
  void stopSharingIfRunning();
  // Shuts the process's services down (call once, after run).
  void teardown();

 private:
  void signalLoop();
  void stopSignalThread();

  GlobalOptions mOptions;
  CliOutput mOutput;
  BWStartup mStartup;
  std::function<void()> mInterrupt;
  std::atomic<bool> mFinishing{false};
  int mExitCode = 0;
  std::atomic<bool> mStopSignals{false};
  int mSignals = -1;  // signalfd of the handled signals
  int mWake = -1;     // eventfd that ends the signal thread's wait
  std::thread mSignalThread;
};

}  // namespace brindlow::cli
