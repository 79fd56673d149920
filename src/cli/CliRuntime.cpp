#include "cli/CliRuntime.h"

#include <signal.h>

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
  mSignalThread = std::thread([this] { signalLoop(); });
}

CliRuntime::~CliRuntime() {
  mStopSignals = true;
  if (mSignalThread.joinable()) mSignalThread.join();
}

void CliRuntime::signalLoop() {
  const sigset_t set = handledSignals();
  int received = 0;
  while (!mStopSignals) {
    timespec wait{0, 200 * 1000 * 1000};
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal <= 0) continue;
    if (++received > 1) {
      // A second Ctrl-C while stopping: leave at once.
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
        mOutput.error("sharing cannot start: " + reason);
        finish(kExitFailed);
      });
  return mStartup.startSharing(nearbyOnly);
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
  mStopSignals = true;
  if (mSignalThread.joinable()) mSignalThread.join();
  mStartup.teardown();
}

}  // namespace brindlow::cli
