#include "app/BWStartup.h"

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWMediaSaveService.h"
#include "app/library/BWMusicSetup.h"
#include "app/network/BWNetworkManager.h"
#include "app/web/BWDownloadServlet.h"
#include "app/web/WebServerManager.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/common/DisplayText.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/ThreadHandOver.h"
#include "core/tasks/PartialFile.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/ThreadReaper.h"
#include "platform/image/TextMeasure.h"
#include "platform/log/PlatformLog.h"
#include "platform/log/StderrFilter.h"
#include "platform/memory/HeapArenas.h"
#include "platform/paths/AppHome.h"

namespace {

using platform::dispatch::Dispatcher;

// How long start-up waits for a local network to come up before it gives up.
constexpr std::chrono::seconds kNetworkWait{5};

// The log of a run: warnings and worse (BRINDLOW_LOG widens it), appended to a file of the
// home, so that a front end's own output keeps only its own lines. Messages quote names from
// other devices: they are escaped as on a terminal, so that reading the log cannot rewrite it.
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

// The log level of the run: BRINDLOW_LOG=debug (or trace, info) widens it for a look inside.
int logLevelOfEnvironment() {
  int level = LOG_WARN;
  if (const char* wanted = std::getenv("BRINDLOW_LOG")) {
    const std::string text = wanted;
    if (text == "trace") level = LOG_TRACE;
    if (text == "debug") level = LOG_DEBUG;
    if (text == "info") level = LOG_INFO;
  }
  return level;
}

// The platform's lines for the log only (its debug lines, FFmpeg's own log) join the log at
// their levels, and only from the log's own level: never on the terminal.
void installLogOnlySink(int level) {
  using platform::LogLevel;
  const LogLevel minimum = level <= LOG_TRACE   ? LogLevel::Trace
                           : level <= LOG_DEBUG ? LogLevel::Debug
                           : level <= LOG_INFO  ? LogLevel::Info
                           : level <= LOG_WARN  ? LogLevel::Warning
                                                : LogLevel::Error;
  platform::setLogOnlySink(
      [](LogLevel lineLevel, const char* tag, const std::string& text) {
        switch (lineLevel) {
          case LogLevel::Trace:
            LogMgr::trace(tag, "%s", text.c_str());
            break;
          case LogLevel::Debug:
            LogMgr::debug(tag, "%s", text.c_str());
            break;
          case LogLevel::Info:
            LogMgr::info(tag, "%s", text.c_str());
            break;
          case LogLevel::Warning:
            LogMgr::warn(tag, "%s", text.c_str());
            break;
          case LogLevel::Error:
            LogMgr::error(tag, "%s", text.c_str());
            break;
        }
      },
      minimum);
}

bool gKeepTextCaches = false;

// The core's HTTP port and the local user's port are the web server's bound port: the one
// presences announce and peers download offered items from.
void announceHttpPort(uint16_t port) {
  sdk::channel::gHttpPort = port;
  sdk::channel::LocalUserManager::setPort(port);
}

}  // namespace

BWStartup::~BWStartup() = default;

namespace {
// A desktop session starts programs with a soft limit of 1,024 open files, far below the hard
// one: the web server's connections, the files they serve and the database would run out of
// descriptors under a crowd of clients, and a server that cannot accept makes every client
// wait. What the hard limit allows is taken at once.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    LogMgr::warn("BWStartup", "the open-file limit stays %llu: %s",
                 static_cast<unsigned long long>(before), std::strerror(errno));
  }
}
}  // namespace

bool BWStartup::prepare(const Options& options) {
  raiseOpenFileLimit();
  if (!options.home.empty()) platform::AppHome::setRoot(options.home);
  if (!platform::AppHome::ensureFolders()) {
    mError = "cannot create the application home " + platform::AppHome::root().string();
    return false;
  }
  // The log of the run is there from the start, before anything reads the home: a command
  // that never shares (play, library) logs too.
  LogMgr::addLogger(
      new FileLogger(platform::AppHome::caches() / "brindlow.log", logLevelOfEnvironment()));
  installLogOnlySink(logLevelOfEnvironment());
  // The platform's warnings (and those the application's own lower parts give through it)
  // are the log's: the terminal carries the program's own sentences only.
  platform::setLogSink(
      [](const char* tag, const std::string& text) { LogMgr::warn(tag, "%s", text.c_str()); });
  BWUserInfoPtr local = BWUserInfo::localUser();
  if (options.name || options.icon) {
    if (options.name) local->setUserName(*options.name);
    if (options.icon) local->setUserIcon(*options.icon);
    BWUserInfo::saveToLocalUserInfo(*local);
  }
  // A channel thread let go of on itself is joined by the reaper, like every other.
  sdk::common::setThreadJoiner(&platform::dispatch::joinOrHandOver);
  mHttpPort = options.httpPort;
  if (options.contactsFolder) BWContactLoader::setContactsFolder(*options.contactsFolder);
  BWContactLoader::installItemSources();
  // The save service knows nothing of the usage report, which stands above it.
  BWMediaSaveService::setFailedImportReporter(
      [] { BWDataCollection::importMediaWithResult(false); });
  BWShareService::Options service;
  // A contact of the address book is sent as its card as it is at this moment.
  service.contactVCardSize = [](const std::string& contentId) -> uint64_t {
    std::optional<std::vector<uint8_t>> card = BWContactLoader::vcardDataByContentId(contentId);
    return card ? card->size() : 0;
  };
  service.logInstalled = true;
  BWShareService::configure(std::move(service));
  BWMusicSetup::install();
  return true;
}

int BWStartup::partialKeepDays() {
  return static_cast<int>(BWSettings::number(kPartialKeepDaysKey));
}

void BWStartup::removeStalePartials() {
  const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24) * partialKeepDays();
  // Received files (and folders) wait for their resume below the store; multipeer downloads
  // in the temporary folder. The store's path is in stored form: walked where it lies.
  const std::string store = BWUtils::absolutePath(BWUtils::dirOfRemoteStoreRoot());
  if (!store.empty()) {
    sdk::tasks::PartialFile::removeOlderThan(sdk::common::StringToWString(store), cutoff, true);
  }
  sdk::tasks::PartialFile::removeOlderThan(
      sdk::common::StringToWString(platform::AppHome::tmp().string()), cutoff, false);
}

bool BWStartup::startSharing(bool nearbyOnly) {
  BWMusicSetup::startLoaders();
  // Before anything is received: nothing resumes a partial download meanwhile.
  removeStalePartials();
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
  const bool network = info && BWNetworkManager::supportTarvolo(*info);
  if (!network && !nearbyOnly) {
    mError = "no local network to share on (needs an interface with an IPv4 address)";
    return false;
  }
  if (network) mService->setupNetworkInfo(info);
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  mRegistrations.push_back(center.addObserver(
      BWShareService::kRunningChanged, [this](const platform::notify::Notification& n) {
        const bool* running = std::any_cast<bool>(&n.object);
        if (running && mRunningChanged) mRunningChanged(*running);
      }));
  mRegistrations.push_back(center.addObserver(
      BWShareService::kStartFailed, [this](const platform::notify::Notification& n) {
        const std::string* reason = std::any_cast<std::string>(&n.object);
        if (mStartFailed) mStartFailed(reason ? *reason : std::string("unknown"));
      }));
  return true;
}

void BWStartup::setServiceListeners(std::function<void(bool)> runningChanged,
                                    std::function<void(const std::string&)> startFailed) {
  mRunningChanged = std::move(runningChanged);
  mStartFailed = std::move(startFailed);
}

bool BWStartup::startWebServer(WebUse use) {
  BWMusicSetup::startLoaders();  // uploads reach the media table and the song list
  WebServerManager::Config config;
  if (mHttpPort) config.port = static_cast<uint16_t>(*mHttpPort);
  mWebServer = WebServerManager::setup(config);
  wireWebServer(mWebServer);
  WebServerManager::StartResult result;
  switch (use) {
    case WebUse::Peers:
      result = mWebServer->startUploaderServer();
      break;
    case WebUse::Browser:
      result = mWebServer->connectComputer(WebServerManager::ComputerAccess::Browser);
      break;
    case WebUse::WebDAV:
      result = mWebServer->connectComputer(WebServerManager::ComputerAccess::WebDAV);
      break;
  }
  if (!result.ok) {
    mError = "the web server cannot start: " + result.error;
    return false;
  }
  mWebPort = result.port;
  announceHttpPort(result.port);
  return true;
}

void BWStartup::wireWebServer(const std::shared_ptr<WebServerManager>& manager) {
  if (!manager) return;
  // Peers download offered items from "/download": the servlet finds them among the
  // share channel's offers.
  auto servlet = BWDownloadServlet::init();
  servlet->setSendCacheHolder(BWShareService::defaultShareService()->shareChannelPtr());
  manager->setDownloadHandler(servlet);
  // The peers a transfer serves keep connections of their own, whatever browsers do.
  std::weak_ptr<BWDownloadServlet> weakServlet = servlet;
  manager->setPreferredClients([weakServlet](const std::string& address) {
    std::shared_ptr<BWDownloadServlet> peers = weakServlet.lock();
    return peers && peers->isPeerAddress(address);
  });
  manager->setPortListener(announceHttpPort);
}

void BWStartup::post(std::function<void()> fn) { Dispatcher::shared()->main().async(std::move(fn)); }

void BWStartup::after(double seconds, std::function<void()> fn) {
  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
  mDelayed.push_back(Dispatcher::shared()->main().after(delay, std::move(fn)));
}

void BWStartup::runMainLoop() { Dispatcher::shared()->main().run(); }

void BWStartup::stopMainLoop() { Dispatcher::shared()->main().stop(); }

void BWStartup::stopSharingThenMainLoop() {
  for (auto& call : mDelayed) call.cancel();
  if (!mService) {
    post(stopMainLoop);
    return;
  }
  mService->setKeepAirDrop(false);
  mService->stopService();
  mService->whenSwitchesDone([] { post(stopMainLoop); });
}

void BWStartup::stopSharingNow() {
  if (!mService) return;
  mService->setKeepAirDrop(false);
  mService->stopAndWait();
}

void BWStartup::teardown() {
  mRegistrations.clear();
  if (mWebServer) mWebServer->connectComputer(WebServerManager::ComputerAccess::None);
  if (mNetwork) mNetwork->stopNotification();
  Dispatcher::shared()->shutdown();
  // Nothing queues work any more: the database is closed before the process ends, rather
  // than left open to a recovery at the next start.
  BWDatabaseAgent::closeDatabaseAgent();
  if (!gKeepTextCaches) platform::releaseTextMeasureCaches();
}

void BWStartup::keepTextCachesAtTeardown() { gKeepTextCaches = true; }

void BWStartup::filterStandardError() { platform::log::StderrFilter::install(); }

void BWStartup::shareOneHeapArena() { platform::memory::shareOneHeapArena(); }
