/*
 * Supplies real time from the steady clock and manual time that moves only in advance(), which
 * then calls the subscribers on the advancing thread. The manual clock keeps its state in a shared
 * block behind one mutex.
 */
#include "platform/dispatch/Clock.h"

#include <vector>

namespace platform::dispatch {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool isVirtual() const override { return false; }
  std::shared_ptr<void> subscribe(std::function<void()>) override { return nullptr; }
};

}  // namespace

std::shared_ptr<Clock> Clock::steady() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

VirtualClock::VirtualClock(time_point start) : mShared(std::make_shared<Shared>()) {
  mShared->now = start;
}

Clock::time_point VirtualClock::now() const {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  return mShared->now;
}

std::shared_ptr<void> VirtualClock::subscribe(std::function<void()> onAdvance) {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  const std::uint64_t id = mShared->nextId++;
  mShared->subscribers[id] = std::make_shared<std::function<void()>>(std::move(onAdvance));
  // Weak, so a handle released after the clock is gone does nothing. The handle's own pointer is
  // null even while subscribed, so testing it tells nothing.
  std::weak_ptr<Shared> weak = mShared;
  // The handle owns nothing; releasing it removes the subscriber if the clock still exists.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto shared = weak.lock()) {
      std::lock_guard<std::mutex> l(shared->mutex);
      shared->subscribers.erase(id);
    }
  });
}

void VirtualClock::advance(duration step) {
  if (step <= duration::zero()) return;
  // Copied under the lock but called after it, because now() and subscribe() take the same mutex.
  std::vector<std::shared_ptr<std::function<void()>>> toCall;
  {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    mShared->now += step;
    for (const auto& [id, fn] : mShared->subscribers) toCall.push_back(fn);
  }
  for (const auto& fn : toCall) (*fn)();
}

}  // namespace platform::dispatch
