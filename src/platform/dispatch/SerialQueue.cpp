/*
 * Runs tasks in order on a shared pool without owning a thread. The first task queued on an idle
 * queue submits one drain to the pool, and that drain runs tasks until the list is empty.
 * mScheduled, guarded by mMutex, keeps a second drain from starting, which is what makes the queue
 * serial.
 */
#include "platform/dispatch/SerialQueue.h"

#include <future>

namespace platform::dispatch {

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label,
                                                 std::shared_ptr<ThreadPool> pool,
                                                 std::shared_ptr<TimerService> timers) {
  return std::shared_ptr<SerialQueue>(
      new SerialQueue(std::move(label), std::move(pool), std::move(timers)));
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<ThreadPool> pool,
                         std::shared_ptr<TimerService> timers)
    : mLabel(std::move(label)), mPool(std::move(pool)), mTimers(std::move(timers)) {}

bool SerialQueue::async(Task task) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTasks.push_back(std::move(task));
    // With three tasks queued before the drain starts, the first submits it and the other two only
    // append.
    if (mScheduled) return true;
    mScheduled = true;
  }
  if (mPool->async([self = shared_from_this()] { self->drain(); })) return true;
  // The pool is shut down: nothing will run here any more.
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mTasks);
    mScheduled = false;
  }
  return false;
}

void SerialQueue::drain() {
  detail::HoldScope scope(this);
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The empty check and the flag reset share one lock, so a task added at the end is either
      // taken by this drain or starts a new one.
      if (mTasks.empty()) {
        mScheduled = false;
        return;
      }
      task = std::move(mTasks.front());
      mTasks.pop_front();
    }
    detail::runGuarded(task, mLabel.c_str());
  }
}

bool SerialQueue::sync(Task task) {
  if (detail::isHeld(this)) return detail::runGuarded(task, mLabel.c_str());
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  auto held = detail::heldQueues();
  // The lambda holds the only promise, so dropping it unrun ends the wait below with future_error.
  const bool queued = async([this, task = std::move(task), done = std::move(done), held = std::move(held)] {
    detail::HoldScope scope(held);
    done->set_value(detail::runGuarded(task, mLabel.c_str()));
  });
  if (!queued) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // dropped without running
  }
}

DelayedCall SerialQueue::after(std::chrono::nanoseconds delay, Task task) {
  auto state = std::make_shared<detail::CallState>(std::move(task));
  // Holds the queue strongly, so it lives at least as long as this timer callback.
  mTimers->schedule(delay, state, [self = shared_from_this(), state] {
    if (!self->async([state] { state->tryRun(); })) state->cancel();
  });
  return DelayedCall(state);
}

bool SerialQueue::isCurrent() const { return detail::isHeld(this); }

}  // namespace platform::dispatch
