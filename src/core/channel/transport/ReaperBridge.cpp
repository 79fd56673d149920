/*
 * Passes transport fault events to the listeners of one process-wide list. Firing copies the list
 * under its lock and calls the listeners from the copy, while a second mutex lets one thread
 * deliver at a time.
 */
#include "core/channel/transport/ReaperBridge.h"

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <shared_mutex>

#include "core/common/Log.h"

namespace sdk::channel {

namespace {
const char* const kTag = "ReaperBridge";

struct Listeners {
  std::shared_mutex mutex;
  std::list<IReaperListener*> list;
  // Serialises deliveries; recursive so a listener may raise an event itself.
  std::recursive_mutex delivery;
};

Listeners& listeners() {
  // Built on first use, which the language makes thread-safe.
  static Listeners l;
  return l;
}
}  // namespace

void ReaperBridge::addListener(IReaperListener* listener) {
  if (!listener) return;
  Listeners& l = listeners();
  std::unique_lock lock(l.mutex);
  l.list.push_back(listener);
}

void ReaperBridge::removeListener(IReaperListener* listener) {
  Listeners& l = listeners();
  std::unique_lock lock(l.mutex);
  // Removes every entry for the listener, even if it was added twice.
  l.list.remove(listener);
}

void ReaperBridge::fireOnReaperEvent(const wchar_t* event, const wchar_t* source) {
  if (!event) event = L"";
  if (!source) source = L"";
  Listeners& l = listeners();
  std::lock_guard delivery(l.delivery);
  std::list<IReaperListener*> snapshot;
  {
    std::shared_lock lock(l.mutex);
    // Calling from a copy leaves the list unlocked, so a listener may add another; the new one
    // hears the next event, not this one.
    snapshot = l.list;
  }
  for (IReaperListener* listener : snapshot) {
    try {
      listener->onReaperEvent(event, source);
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "ShareChannel::fireOnReaperEvent exception:%s", e.what());
    } catch (...) {
      LogMgr::error(kTag, "ShareChannel::fireOnReaperEvent exception:%s", "unknown");
    }
  }
}

}  // namespace sdk::channel
