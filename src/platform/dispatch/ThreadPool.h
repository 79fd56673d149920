// The global pool for background work. It grows: a task that finds no idle thread gets a new
// one, so tasks that block waiting for other tasks never starve each other. Threads that stay
// idle for the idle time-out end. The pool starts and joins every thread it runs: threads that
// ended are joined at the next submission and at shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Task.h"
#include "platform/dispatch/TimerService.h"

namespace platform::dispatch {

struct ThreadPoolOptions {
  std::chrono::milliseconds idleTimeout{10000};
  // A safety bound: past it, tasks wait for a free thread (and a warning is logged once).
  std::size_t maxThreads = 4096;
};

class ThreadPool final : public Queue, public std::enable_shared_from_this<ThreadPool> {
 public:
  static std::shared_ptr<ThreadPool> create(ThreadPoolOptions options,
                                            std::shared_ptr<TimerService> timers);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  bool async(Task task) override;
  // Waits for the task on a pool thread; from a pool thread it runs inline.
  bool sync(Task task) override;
  DelayedCall after(std::chrono::nanoseconds delay, Task task) override;
  // True on any thread of this pool.
  bool isCurrent() const override;

  // Refuses new tasks, lets the queued ones run, then joins every thread. Called from one of
  // the pool's own threads it cannot wait for itself: it only refuses new tasks.
  void shutdown();

  std::size_t threadCount() const;
  std::size_t idleCount() const;
  std::size_t queuedCount() const;

 private:
  ThreadPool(ThreadPoolOptions options, std::shared_ptr<TimerService> timers);
  void workerLoop();
  bool spawnLocked();
  std::vector<std::thread> takeFinishedLocked();

  const ThreadPoolOptions mOptions;
  const std::shared_ptr<TimerService> mTimers;
  mutable std::mutex mMutex;
  std::condition_variable mWork;
  std::condition_variable mAllEnded;
  std::deque<Task> mQueue;
  std::map<std::thread::id, std::thread> mThreads;  // running threads
  std::vector<std::thread> mFinished;               // ended, to be joined
  std::size_t mIdle = 0;  // threads waiting for work, and threads starting
  bool mStopping = false;
  bool mWarnedAtMax = false;
};

}  // namespace platform::dispatch
