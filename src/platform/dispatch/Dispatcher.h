// The dispatch context of the process: one clock, the timers, the main run loop, the global
// background pool and the serial queues by label. The application uses shared(); a test makes
// its own dispatcher on a VirtualClock (and may install it as the shared one).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/TimerService.h"

namespace platform::dispatch {

struct DispatcherOptions {
  std::shared_ptr<Clock> clock;  // the steady clock when empty
  ThreadPoolOptions pool;
};

class Dispatcher {
 public:
  explicit Dispatcher(DispatcherOptions options = {});
  // Shuts down (see shutdown()).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The process-wide dispatcher on the steady clock, made at first use. It is never destroyed
  // implicitly: the application calls shutdown() on it before it exits.
  static std::shared_ptr<Dispatcher> shared();
  // Replaces the process-wide dispatcher (tests); returns the one it replaces.
  static std::shared_ptr<Dispatcher> setShared(std::shared_ptr<Dispatcher> dispatcher);

  const std::shared_ptr<Clock>& clock() const { return mClock; }
  RunLoop& main() { return *mMain; }
  ThreadPool& global() { return *mPool; }
  TimerService& timers() { return *mTimers; }

  // The serial queue with this label: the same queue for as long as anyone holds it.
  std::shared_ptr<SerialQueue> serialQueue(const std::string& label);

  // Closes the main loop (its queued tasks are dropped, waiting sync calls return false), drops
  // waiting delayed calls, lets the pool finish its queued tasks and joins its threads.
  // Idempotent. Called from a pool thread it cannot join that thread (see ThreadPool).
  void shutdown();

 private:
  const std::shared_ptr<Clock> mClock;
  const std::shared_ptr<TimerService> mTimers;
  const std::shared_ptr<ThreadPool> mPool;
  const std::shared_ptr<RunLoop> mMain;
  std::mutex mQueuesMutex;
  std::map<std::string, std::weak_ptr<SerialQueue>> mQueues;
};

}  // namespace platform::dispatch
