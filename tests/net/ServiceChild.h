// A sharing service running in a namespace child as the receiving side, for tests that pit
// the service of one device against `brindlow send` on another.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "NetNs.h"
#include "app/network/BWNetworkManager.h"
#include "app/service/BWShareService.h"
#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"

namespace brindlow::test {

// Keeps the child's log off the channel the parent reads.
class QuietLogger : public ILogger {
 public:
  QuietLogger() : ILogger(LOG_WARN, false) {}
  void write(const char*) override {}
};

// Runs in the child: starts a receiving service over `home` with the delegate `makeDelegate`
// makes, sends "running" (or why not) to the parent, serves for `lifetime`, then stops it all.
// `beforeStart` may set the local user's facts first. Returns the child's exit code.
inline int runReceivingService(
    const std::filesystem::path& home, const ChildChannel& out,
    const std::function<std::shared_ptr<BWShareServiceReceiveDelegate>(BWShareServicePtr)>&
        makeDelegate,
    std::chrono::seconds lifetime, const std::function<void()>& beforeStart = {}) {
  platform::AppHome::setRoot(home);
  platform::AppHome::ensureFolders();
  if (beforeStart) beforeStart();
  BWShareService::Options options;
  options.logSink = new QuietLogger();
  BWShareService::configure(std::move(options));
  auto network = BWNetworkManager::defaultNetworkManager();
  network->startNotification();
  auto service = BWShareService::defaultShareService();
  service->setupNetworkInfo(network->localNetworkInfo());
  auto delegate = makeDelegate(service);
  service->setReceiveDelegate(delegate);
  service->asReceiver();
  if (!service->startService()) return 2;
  service->waitForSwitches();
  out.send(service->isRunning() ? "running" : "not running: " + service->lastStartError());
  auto& main = platform::dispatch::Dispatcher::shared()->main();
  main.after(lifetime, [&main] { main.stop(); });
  main.run();
  service->stopAndWait();
  network->stopNotification();
  platform::dispatch::Dispatcher::shared()->shutdown();
  return 0;
}

}  // namespace brindlow::test
