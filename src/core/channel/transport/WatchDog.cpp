/*
 * Keeps one watchdog for the whole process behind a mutex and passes accept failures to it.
 * Callers get shared ownership, so replacing it never destroys one in use.
 */
#include "core/channel/transport/WatchDog.h"

#include <exception>
#include <mutex>

#include "core/common/Log.h"

namespace sdk::channel {

namespace {
std::mutex gMutex;
std::shared_ptr<IWatchDog> gWatchDog;
}  // namespace

void WatchDog::set(std::shared_ptr<IWatchDog> watchDog) {
  std::lock_guard lock(gMutex);
  gWatchDog = std::move(watchDog);
}

std::shared_ptr<IWatchDog> WatchDog::get() {
  std::lock_guard lock(gMutex);
  return gWatchDog;
}

bool WatchDog::notifyAcceptError() {
  // Works on a copy with gMutex released, so the callback may itself call set() or get() without
  // deadlocking.
  std::shared_ptr<IWatchDog> watchDog = get();
  if (!watchDog) return false;
  try {
    watchDog->onAcceptError();
  } catch (const std::exception& e) {
    LogMgr::error("WatchDog", "onAcceptError exception:%s", e.what());
  } catch (...) {
    LogMgr::error("WatchDog", "onAcceptError unknown exception");
  }
  return true;
}

}  // namespace sdk::channel
