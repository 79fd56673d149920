// Tasks, delayed-call handles and the queue interface shared by the run loop, the global pool
// and serial queues.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace platform::dispatch {

using Task = std::function<void()>;

namespace detail {

// The state of one delayed call: exactly one of running it and cancelling it wins.
class CallState {
 public:
  explicit CallState(Task task) : mTask(std::move(task)) {}
  // Runs the task unless it was cancelled or already ran; true when it ran.
  bool tryRun();
  // Prevents the run; true when this call prevented it. The task is released at once.
  bool cancel();
  bool isPending() const { return mStatus.load() == kPending; }

 private:
  static constexpr int kPending = 0;
  static constexpr int kStarted = 1;
  static constexpr int kCancelled = 2;
  std::atomic<int> mStatus{kPending};
  Task mTask;
};

// Runs a task and keeps any exception from escaping: it is logged. True when it returned.
bool runGuarded(const Task& task, const char* where) noexcept;

// The queues that the current thread holds: the queue whose task it runs, and the queues
// whose threads wait in a synchronous call for this work. A synchronous call into a held
// queue runs inline, since waiting for it could never end.
bool isHeld(const void* queue);
std::vector<const void*> heldQueues();

class HoldScope {
 public:
  explicit HoldScope(const void* queue);
  explicit HoldScope(const std::vector<const void*>& queues);
  ~HoldScope();
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;

 private:
  std::size_t mSize;
};

}  // namespace detail

// Handle of a delayed call. Cancelling before the call has started guarantees it never runs.
class DelayedCall {
 public:
  DelayedCall() = default;
  explicit DelayedCall(std::shared_ptr<detail::CallState> state) : mState(std::move(state)) {}
  // True when this prevented the run; false when it ran, is running or was cancelled before.
  bool cancel() { return mState && mState->cancel(); }
  // True while the call waits for its time (or for its queue).
  bool isPending() const { return mState && mState->isPending(); }

 private:
  std::shared_ptr<detail::CallState> mState;
};

// Where tasks run.
class Queue {
 public:
  virtual ~Queue() = default;
  // Queues the task and returns; false when the queue no longer accepts work.
  virtual bool async(Task task) = 0;
  // Runs the task on the queue and waits for it; true when it ran to its end. Called from a
  // task of this queue (or from work that such a task waits for) it runs inline instead of
  // waiting for itself.
  virtual bool sync(Task task) = 0;
  // Queues the task once the delay has passed on the dispatcher's clock. A negative delay
  // counts as none.
  virtual DelayedCall after(std::chrono::nanoseconds delay, Task task) = 0;
  // True while the calling thread runs a task of this queue.
  virtual bool isCurrent() const = 0;
};

}  // namespace platform::dispatch
