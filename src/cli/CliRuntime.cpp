#include "cli/CliRuntime.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/foundation/BWDatabaseAgent.h"
#include "app/foundation/BWUserInfo.h"
#include "app/service/network/BWNetworkManager.h"
#include "app/service/web/BWDownloadServlet.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/image/TextMeasure.h"
#include "platform/paths/AppHome.h"

namespace brindlow::cli {

namespace {

using platform::dispatch::Dispatcher;

// How long start-up waits for a local network to come up before it gives up.
constexpr std::chrono::seconds kNetworkWait{5};

// The log of a command-line run: warnings and worse, appended to a file of the home, so
// that standard output keeps only the command's own lines. Messages quote names from other
// devices: they are escaped as on the terminal, so that reading the log cannot rewrite it.
class FileLogger : public ILogger {
 public:
  FileLogger(const std::filesystem::path& file, int level)
      : ILogger(level, true), mFile(std::fopen(file.c_str(), "a")) {}
  ~FileLogger() override {
    if (mFile) std::fclose(mFile);
  }
  void write(const char* line) override {
    if (!mFile) return;
    std::fputs(sdk::common::escapeForDisplay(line).c_str(), mFile);
    std::fputc('\n', mFile);
    std::fflush(mFile);
  }

 private:
  std::FILE* mFile;
};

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
  if (!mOptions.home.empty()) platform::AppHome::setRoot(mOptions.home);
  if (!platform::AppHome::ensureFolders()) {
    mError = "cannot create the application home " + platform::AppHome::root().string();
    return false;
  }
  BWUserInfoPtr local = BWUserInfo::localUser();
  if (mOptions.name || mOptions.icon) {
    if (mOptions.name) local->setUserName(*mOptions.name);
    if (mOptions.icon) local->setUserIcon(*mOptions.icon);
    BWUserInfo::saveToLocalUserInfo(*local);
  }
  BWShareService::Options service;
  // BRINDLOW_LOG=debug (or trace, info) widens the log for a look inside.
  int level = LOG_WARN;
  if (const char* wanted = std::getenv("BRINDLOW_LOG")) {
    const std::string text = wanted;
    if (text == "trace") level = LOG_TRACE;
    if (text == "debug") level = LOG_DEBUG;
    if (text == "info") level = LOG_INFO;
  }
  service.logSink = new FileLogger(platform::AppHome::caches() / "brindlow.log", level);
  BWShareService::configure(std::move(service));
  return true;
}

bool CliRuntime::startSharingBase() {
  mNetwork = BWNetworkManager::defaultNetworkManager();
  mNetwork->startNotification();
  mService = BWShareService::defaultShareService();
  BWNetworkInfoPtr info = mNetwork->localNetworkInfo();
  // A link that was just made needs a moment before it counts as running: wait for it a
  // little, as the network watch updates the information, rather than give up at once.
  const auto giveUp = std::chrono::steady_clock::now() + kNetworkWait;
  while ((!info || !BWNetworkManager::supportTarvolo(*info)) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    info = mNetwork->localNetworkInfo();
  }
  if (!info || !BWNetworkManager::supportTarvolo(*info)) {
    mError = "no local network to share on (needs an interface with an IPv4 address)";
    return false;
  }
  mService->setupNetworkInfo(info);
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  mRegistrations.push_back(center.addObserver(
      BWShareService::kRunningChanged, [this](const platform::notify::Notification& n) {
        const bool* running = std::any_cast<bool>(&n.object);
        if (!running) return;
        Json::Value fields(Json::objectValue);
        fields["running"] = *running;
        mOutput.event("service", fields, "");
      }));
  mRegistrations.push_back(center.addObserver(
      BWShareService::kStartFailed, [this](const platform::notify::Notification& n) {
        const std::string* reason = std::any_cast<std::string>(&n.object);
        mOutput.error("sharing cannot start: " + (reason ? *reason : std::string("unknown")));
        finish(kExitFailed);
      }));
  return true;
}

bool CliRuntime::startWebServer(bool webdav) {
  WebServerManager::Config config;
  if (mOptions.httpPort) config.port = static_cast<uint16_t>(*mOptions.httpPort);
  mWebServer = WebServerManager::setup(config);
  // Peers download offered items from "/download": the servlet finds them among the
  // share channel's offers.
  auto servlet = BWDownloadServlet::init();
  servlet->setSendCacheHolder(BWShareService::defaultShareService()->shareChannelPtr());
  mWebServer->setDownloadHandler(servlet);
  mWebServer->setPortListener([](uint16_t port) {
    sdk::channel::gHttpPort = port;
    sdk::channel::LocalUserManager::setPort(port);
  });
  const WebServerManager::StartResult result =
      webdav ? mWebServer->startWebDAVServer() : mWebServer->startUploaderServer();
  if (!result.ok) {
    mError = "the web server cannot start: " + result.error;
    return false;
  }
  mWebPort = result.port;
  sdk::channel::gHttpPort = result.port;
  sdk::channel::LocalUserManager::setPort(result.port);
  return true;
}

void CliRuntime::post(std::function<void()> fn) { Dispatcher::shared()->main().async(std::move(fn)); }

void CliRuntime::after(double seconds, std::function<void()> fn) {
  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
  mDelayed.push_back(Dispatcher::shared()->main().after(delay, std::move(fn)));
}

int CliRuntime::run() {
  Dispatcher::shared()->main().run();
  return mExitCode;
}

void CliRuntime::finish(int code) {
  if (mFinishing.exchange(true)) return;
  mExitCode = code;
  for (auto& call : mDelayed) call.cancel();
  if (!mService) {
    post([] { Dispatcher::shared()->main().stop(); });
    return;
  }
  mService->setKeepAirDrop(false);
  mService->stopService();
  mService->whenSwitchesDone([] {
    Dispatcher::shared()->main().async([] { Dispatcher::shared()->main().stop(); });
  });
}

void CliRuntime::teardown() {
  mRegistrations.clear();
  if (mWebServer) {
    mWebServer->stopUploaderServer();
    mWebServer->stopWebDAVServer();
  }
  if (mNetwork) mNetwork->stopNotification();
  mStopSignals = true;
  if (mSignalThread.joinable()) mSignalThread.join();
  Dispatcher::shared()->shutdown();
  platform::releaseTextMeasureCaches();
}

}  // namespace brindlow::cli
