// A serial queue: its tasks run one at a time, in the order they were queued, on threads of
// the global pool.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Task.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/TimerService.h"

namespace platform::dispatch {

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> create(std::string label, std::shared_ptr<ThreadPool> pool,
                                             std::shared_ptr<TimerService> timers);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return mLabel; }

  // False once the pool no longer accepts work.
  bool async(Task task) override;
  // From this queue's own task (or from work such a task waits for) it runs inline.
  bool sync(Task task) override;
  DelayedCall after(std::chrono::nanoseconds delay, Task task) override;
  bool isCurrent() const override;

 private:
  SerialQueue(std::string label, std::shared_ptr<ThreadPool> pool,
              std::shared_ptr<TimerService> timers);
  void drain();

  const std::string mLabel;
  const std::shared_ptr<ThreadPool> mPool;
  const std::shared_ptr<TimerService> mTimers;
  std::mutex mMutex;
  std::deque<Task> mTasks;
  bool mScheduled = false;  // a drain is queued on the pool or running
};

}  // namespace platform::dispatch
