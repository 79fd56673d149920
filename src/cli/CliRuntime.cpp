#include "cli/CliRuntime.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/library/BWMusicSetup.h"

namespace brindlow::cli {

namespace {

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void CliRuntime::blockSignals() {
  sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CliRuntime::CliRuntime(const GlobalOptions& options)
    : mOptions(options), mOutput(options.json) {
  const sigset_t set = handledSignals();
  mSignals = ::signalfd(-1, &set, SFD_CLOEXEC);
  mWake = ::eventfd(0, EFD_CLOEXEC);
  mSignalThread = std::thread([this] { signalLoop(); });
}

CliRuntime::~CliRuntime() {
  stopSignalThread();
  if (mSignals >= 0) ::close(mSignals);
  if (mWake >= 0) ::close(mWake);
}

// The signal thread sleeps until a signal or this wake-up: a command's end never waits for
// a polling interval.
void CliRuntime::stopSignalThread() {
  mStopSignals = true;
  if (mWake >= 0) {
    const uint64_t one = 1;
    if (::write(mWake, &one, sizeof one) < 0) {
      // The eventfd cannot be full after a single write: nothing to do.
    }
  }
  if (mSignalThread.joinable()) mSignalThread.join();
}

void CliRuntime::signalLoop() {
  const sigset_t set = handledSignals();
  int received = 0;
  while (!mStopSignals) {
    int signal = 0;
    if (mSignals >= 0 && mWake >= 0) {
      pollfd fds[2] = {{mSignals, POLLIN, 0}, {mWake, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      if (fds[1].revents != 0) break;
      signalfd_siginfo info{};
      if (::read(mSignals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      signal = static_cast<int>(info.ssi_signo);
    } else {
      // Without the descriptors (none left), the signals are waited for a while at a time.
      timespec wait{0, 200 * 1000 * 1000};
      signal = sigtimedwait(&set, nullptr, &wait);
    }
    if (signal <= 0) continue;
    // Every signal stops, cleanly (sharing stopped, partial files kept, the database closed).
    // A stop under way (a signal before, or the command's own end) is cut short only by
    // Ctrl-C: the user at the terminal insists. TERM and HUP come from the system, often
    // together and with the display's loss (the desktop's session ends), and join the stop.
    if (++received > 1 || mFinishing) {
      if (signal != SIGINT) continue;
      std::fputs("\nbrindlow: interrupted\n", stderr);
      std::_Exit(kExitInterrupted);
    }
    post([this] {
      if (mInterrupt) {
        mInterrupt();
      } else {
        finish(kExitInterrupted);
      }
    });
  }
}

bool CliRuntime::prepare() {
  BWStartup::Options options;
  options.home = mOptions.home;
  options.name = mOptions.name;
  options.icon = mOptions.icon;
  options.httpPort = mOptions.httpPort;
  options.contactsFolder = mOptions.contacts;
  if (mOptions.music) BWMusicSetup::setLibraryFolder(*mOptions.music);
  return mStartup.prepare(options);
}

bool CliRuntime::startSharingBase(bool nearbyOnly) {
  mStartup.setServiceListeners(
      [this](bool running) {
        Json::Value fields(Json::objectValue);
        fields["running"] = running;
        mOutput.event("service", fields, "");
      },
      [this](const std::string& reason) {
        // (A start tried again meanwhile, on a network change, says the same.)
        if (finishing()) return;
        mOutput.error("sharing cannot start: " + reason);
        finish(kExitFailed);
      });
  return mStartup.startSharing(nearbyOnly);
}

bool CliRuntime::awaitSharingStart() {
  BWShareServicePtr shared = service();
  shared->waitForSwitches();
  return shared->isRunning();
}

bool CliRuntime::startWebServer(BWStartup::WebUse use) { return mStartup.startWebServer(use); }

void CliRuntime::post(std::function<void()> fn) { BWStartup::post(std::move(fn)); }

void CliRuntime::after(double seconds, std::function<void()> fn) {
  mStartup.after(seconds, std::move(fn));
}

int CliRuntime::run() {
  BWStartup::runMainLoop();
  return mExitCode;
}

void CliRuntime::finish(int code) {
  if (mFinishing.exchange(true)) return;
  mExitCode = code;
  mStartup.stopSharingThenMainLoop();
}

void CliRuntime::stopSharingIfRunning() {
  if (!mFinishing) mStartup.stopSharingNow();
}

void CliRuntime::teardown() {
  // Ctrl-C is no longer heard before the services stop: nothing is left to interrupt.
  stopSignalThread();
  mStartup.teardown();
}

}  // namespace brindlow::cli
