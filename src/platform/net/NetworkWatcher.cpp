/*
 * Compares a fresh summary of the network with the last one on each change event, and passes the
 * snapshot to the listener only when they differ. The mutex guards the listener and that last
 * summary, and is released before calling out to the event source or the listener.
 */
#include "platform/net/NetworkWatcher.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/net/SystemNetwork.h"

namespace platform::net {

NetworkWatcher::Reader NetworkWatcher::systemReader() {
  return [] { return readSystemNetwork(NetworkOverrides::fromDefaults(UserDefaults::standard())); };
}

NetworkWatcher::NetworkWatcher()
    : NetworkWatcher(systemReader(), std::make_unique<NetlinkEventSource>()) {}

NetworkWatcher::NetworkWatcher(Reader reader, std::unique_ptr<ChangeEventSource> events)
    : mReader(std::move(reader)), mEvents(std::move(events)) {}

NetworkWatcher::~NetworkWatcher() { stop(); }

NetworkSnapshot NetworkWatcher::read() { return mReader(); }

bool NetworkWatcher::start(Listener listener) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mListener) return true;
    mListener = std::move(listener);
    mLast = summarize(mReader());
  }
  // Called after the baseline is stored, because an event may arrive on the other thread at once.
  if (mEvents->start([this] { onEvent(); })) return true;
  std::lock_guard<std::mutex> lock(mMutex);
  mListener = nullptr;
  mLast.reset();
  return false;
}

void NetworkWatcher::stop() {
  // Done without holding mMutex: stopping may join a thread that is waiting for that mutex in
  // onEvent().
  mEvents->stop();
  std::lock_guard<std::mutex> lock(mMutex);
  mListener = nullptr;
  mLast.reset();
}

void NetworkWatcher::onEvent() {
  const NetworkSnapshot snapshot = mReader();
  const NetworkSummary summary = summarize(snapshot);
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mListener || (mLast && *mLast == summary)) return;
    mLast = summary;
    listener = mListener;
  }
  // Called on a copy outside the lock, so the listener may itself call stop().
  listener(snapshot);
}

}  // namespace platform::net
