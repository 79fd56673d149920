#include "platform/dispatch/Dispatcher.h"

namespace platform::dispatch {

namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// Deliberately never destroyed: the application shuts the dispatcher down explicitly, and
// threads may still use it while static objects are destroyed.
std::shared_ptr<Dispatcher>& sharedSlot() {
  static auto* slot = new std::shared_ptr<Dispatcher>();
  return *slot;
}

}  // namespace

Dispatcher::Dispatcher(DispatcherOptions options)
    : mClock(options.clock ? options.clock : Clock::steady()),
      mTimers(std::make_shared<TimerService>(mClock)),
      mPool(ThreadPool::create(options.pool, mTimers)),
      mMain(RunLoop::create(mTimers)) {}

Dispatcher::~Dispatcher() { shutdown(); }

std::shared_ptr<Dispatcher> Dispatcher::shared() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<Dispatcher>();
  return slot;
}

std::shared_ptr<Dispatcher> Dispatcher::setShared(std::shared_ptr<Dispatcher> dispatcher) {
  std::lock_guard<std::mutex> lock(sharedMutex());
  auto previous = std::move(sharedSlot());
  sharedSlot() = std::move(dispatcher);
  return previous;
}

std::shared_ptr<SerialQueue> Dispatcher::serialQueue(const std::string& label) {
  std::lock_guard<std::mutex> lock(mQueuesMutex);
  for (auto it = mQueues.begin(); it != mQueues.end();) {
    it = it->second.expired() ? mQueues.erase(it) : std::next(it);
  }
  auto& slot = mQueues[label];
  auto queue = slot.lock();
  if (!queue) {
    queue = SerialQueue::create(label, mPool, mTimers);
    slot = queue;
  }
  return queue;
}

void Dispatcher::shutdown() {
  // The main loop closes first: a background task waiting for it is released (its sync returns
  // false) instead of keeping the pool from ending.
  mMain->close();
  mTimers->stop();
  mPool->shutdown();
}

}  // namespace platform::dispatch
