/*
 * Feeds one first-in, first-out list of tasks to the thread that runs the loop. Producers append
 * under mMutex and wake the runner, which unlocks around each task so that the task may queue more
 * work, stop the loop or close it. Delayed calls wait in the timers and then join the same list.
 * Closing is final, as nothing resets mClosed.
 */
#include "platform/dispatch/RunLoop.h"

#include <future>

#include "platform/log/PlatformLog.h"

namespace platform::dispatch {

std::shared_ptr<RunLoop> RunLoop::create(std::shared_ptr<TimerService> timers) {
  return std::shared_ptr<RunLoop>(new RunLoop(std::move(timers)));
}

RunLoop::RunLoop(std::shared_ptr<TimerService> timers) : mTimers(std::move(timers)) {}

RunLoop::~RunLoop() { close(); }

bool RunLoop::async(Task task) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mClosed) return false;
    mTasks.push_back(std::move(task));
    mWake.notify_one();
    // Copied here and called after unlocking, so the hook can use the loop without blocking on
    // mMutex.
    hook = mWakeHook;
  }
  if (hook) hook();
  return true;
}

void RunLoop::setWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWakeHook = std::move(hook);
}

// Needs mMutex held. Only a waiting caller obeys a stop, and it does so before taking a task, so
// queued tasks stay for a later run.
std::optional<Task> RunLoop::nextTask(std::unique_lock<std::mutex>& lock, bool wait) {
  for (;;) {
    if (wait && mStopRequested) return std::nullopt;
    if (!mTasks.empty()) {
      Task task = std::move(mTasks.front());
      mTasks.pop_front();
      return task;
    }
    if (!wait || mClosed) return std::nullopt;
    mWake.wait(lock);
  }
}

bool RunLoop::run() {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mRunner) {
    logWarning("Dispatch", "run loop already running");
    return false;
  }
  mRunner = std::this_thread::get_id();
  mOwner = mRunner;
  {
    detail::HoldScope scope(this);
    while (auto task = nextTask(lock, true)) {
      lock.unlock();
      detail::runGuarded(*task, "main loop task");
      // Destroys the captures before relocking, since their destructors may call into the loop.
      task.reset();
      lock.lock();
    }
  }
  mStopRequested = false;
  mRunner.reset();
  return true;
}

void RunLoop::stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mStopRequested = true;
  mWake.notify_all();
}

std::size_t RunLoop::runUntilIdle() {
  std::unique_lock<std::mutex> lock(mMutex);
  // True inside a task of this loop; mRunner then belongs to the outer call and must stay set.
  const bool nested = mRunner == std::this_thread::get_id();
  if (mRunner && !nested) return 0;
  if (!nested) mRunner = std::this_thread::get_id();
  std::size_t count = 0;
  {
    detail::HoldScope scope(this);
    while (auto task = nextTask(lock, false)) {
      lock.unlock();
      detail::runGuarded(*task, "main loop task");
      task.reset();
      ++count;
      lock.lock();
    }
  }
  if (!nested) mRunner.reset();
  return count;
}

bool RunLoop::isCurrent() const {
  if (detail::isHeld(this)) return true;
  std::lock_guard<std::mutex> lock(mMutex);
  const auto self = std::this_thread::get_id();
  return mRunner == self || (!mRunner && mOwner == self);
}

bool RunLoop::sync(Task task) {
  if (isCurrent()) return detail::runGuarded(task, "main loop task");
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  // The caller's held queues travel with the task, so a sync() from it back into one of them runs
  // inline instead of waiting for the blocked caller.
  auto held = detail::heldQueues();
  const bool queued = async([task = std::move(task), done = std::move(done), held = std::move(held)] {
    detail::HoldScope scope(held);
    done->set_value(detail::runGuarded(task, "main loop task"));
  });
  if (!queued) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // dropped by close()
  }
}

DelayedCall RunLoop::after(std::chrono::nanoseconds delay, Task task) {
  auto state = std::make_shared<detail::CallState>(std::move(task));
  std::weak_ptr<RunLoop> weak = weak_from_this();
  mTimers->schedule(delay, state, [weak, state] {
    auto loop = weak.lock();
    if (!loop || !loop->async([state] { state->tryRun(); })) state->cancel();
  });
  return DelayedCall(state);
}

void RunLoop::close() {
  // Outlives the lock, so dropped tasks are destroyed unlocked. Destroying a sync() task breaks
  // its promise, which wakes the waiter.
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mClosed = true;
    dropped.swap(mTasks);
    mWake.notify_all();
  }
}

std::size_t RunLoop::queuedCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTasks.size();
}

}  // namespace platform::dispatch
