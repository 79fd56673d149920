// A run loop: tasks queued from any thread run one at a time, in order, on the thread that
// calls run(). The application's main loop is one of these; delayed calls come from the
// dispatcher's timers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/Task.h"
#include "platform/dispatch/TimerService.h"

namespace platform::dispatch {

class RunLoop final : public Queue, public std::enable_shared_from_this<RunLoop> {
 public:
  static std::shared_ptr<RunLoop> create(std::shared_ptr<TimerService> timers);
  ~RunLoop() override;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs tasks on the calling thread until stop(); that thread becomes the loop's thread.
  // Returns false at once when the loop already runs (on this or another thread).
  bool run();
  // Makes run() return after the task it is running; a stop requested while the loop does
  // not run ends the next run() at once. Safe from any thread and from a task.
  void stop();
  // Runs the tasks queued, including those they queue, until none is left, on the calling
  // thread; returns how many ran. For tests and for callers that embed the loop. Runs nothing
  // and returns 0 while the loop runs on another thread.
  std::size_t runUntilIdle();

  // Queues the task; false after close().
  bool async(Task task) override;
  // On the loop's thread (running or not) and from work that its task waits for, the task runs
  // inline; elsewhere the caller waits until the loop has run it. False when the task was
  // refused or dropped by close().
  bool sync(Task task) override;
  DelayedCall after(std::chrono::nanoseconds delay, Task task) override;
  // True on the loop's thread: the thread running it, or the last one that ran it.
  bool isCurrent() const override;

  // Called on the queuing thread after each task is queued, so a loop that waits for other
  // events too (a window's input) can wake for it. Empty: none.
  void setWakeHook(std::function<void()> hook);

  // Refuses further tasks and drops the queued ones (a waiting sync() returns false).
  void close();
  std::size_t queuedCount() const;

 private:
  explicit RunLoop(std::shared_ptr<TimerService> timers);
  std::optional<Task> nextTask(std::unique_lock<std::mutex>& lock, bool wait);

  const std::shared_ptr<TimerService> mTimers;
  mutable std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<Task> mTasks;
  std::optional<std::thread::id> mRunner;  // thread inside run() or runUntilIdle()
  std::optional<std::thread::id> mOwner;   // the loop's thread
  std::function<void()> mWakeHook;
  bool mStopRequested = false;
  bool mClosed = false;
};

}  // namespace platform::dispatch
