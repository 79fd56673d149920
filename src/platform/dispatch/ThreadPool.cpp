/*
 * Runs queued tasks on threads that are added while the queue is longer than the count of idle
 * workers, up to maxThreads. async() queues under mMutex and either spawns a worker or wakes one;
 * workerLoop() takes tasks in order, runs them unlocked and moves its own thread handle to
 * mFinished when it ends. sync() and after() both go through async(), except that a pool thread
 * runs sync() inline.
 */
#include "platform/dispatch/ThreadPool.h"

#include <future>
#include <pthread.h>
#include <system_error>

#include "platform/dispatch/ThreadReaper.h"
#include "platform/log/PlatformLog.h"

namespace platform::dispatch {

namespace {
thread_local const ThreadPool* tPool = nullptr;

void joinAll(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}
}  // namespace

std::shared_ptr<ThreadPool> ThreadPool::create(ThreadPoolOptions options,
                                               std::shared_ptr<TimerService> timers) {
  return std::shared_ptr<ThreadPool>(new ThreadPool(options, std::move(timers)));
}

ThreadPool::ThreadPool(ThreadPoolOptions options, std::shared_ptr<TimerService> timers)
    : mOptions(options), mTimers(std::move(timers)) {}

ThreadPool::~ThreadPool() {
  // Every worker holds the pool, so the last reference can only be dropped by a worker that is
  // ending (or by anyone once none is left): the others have already ended.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    threads = std::move(mFinished);
    for (auto& [id, t] : mThreads) threads.push_back(std::move(t));
    mThreads.clear();
  }
  // The worker that drops the last reference cannot join itself: the reaper joins it.
  for (auto& t : threads) joinOrHandOver(t);
}

bool ThreadPool::spawnLocked() {
  if (mThreads.size() >= mOptions.maxThreads) {
    if (!mWarnedAtMax) {
      mWarnedAtMax = true;
      logWarning("Dispatch", "the pool reached %zu threads; tasks now wait for a free thread",
                 mOptions.maxThreads);
    }
    return false;
  }
  try {
    // The captured pointer keeps the pool alive while the worker runs. The caller holds mMutex, so
    // the new thread blocks at its first lock until its map entry and its share of mIdle are in
    // place.
    std::thread t([self = shared_from_this()] { self->workerLoop(); });
    const auto id = t.get_id();
    mThreads.emplace(id, std::move(t));
    ++mIdle;
    return true;
  } catch (const std::system_error& e) {
    logWarning("Dispatch", "cannot start a pool thread: %s", e.what());
    return false;
  }
}

std::vector<std::thread> ThreadPool::takeFinishedLocked() {
  std::vector<std::thread> finished;
  finished.swap(mFinished);
  return finished;
}

bool ThreadPool::async(Task task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopping) return false;
    mQueue.push_back(std::move(task));
    // With one idle worker and one task still queued, the push gives 2 > 1 and spawns; with an
    // empty queue, 1 > 1 is false and the idle worker is notified. A failed spawn also notifies,
    // and a busy worker looks at the queue again before it waits.
    if (mQueue.size() > mIdle && spawnLocked()) {
      // The new thread takes the task.
    } else {
      mWork.notify_one();
    }
    finished = takeFinishedLocked();
  }
  joinAll(finished);
  return true;
}

void ThreadPool::workerLoop() {
  tPool = this;
  pthread_setname_np(pthread_self(), "bw-pool");
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    if (!mQueue.empty()) {
      Task task = std::move(mQueue.front());
      mQueue.pop_front();
      --mIdle;
      lock.unlock();
      detail::runGuarded(task, "background task");
      task = nullptr;  // captures are released outside the lock
      lock.lock();
      ++mIdle;
      continue;
    }
    // Tested only once the queue is empty, so tasks accepted before the stop still run.
    if (mStopping) break;
    // A task may arrive just as the wait times out; the second test sends the worker round again
    // instead of leaving that task behind.
    if (mWork.wait_for(lock, mOptions.idleTimeout) == std::cv_status::timeout && mQueue.empty()) {
      break;
    }
  }
  --mIdle;
  const auto self = mThreads.find(std::this_thread::get_id());
  if (self != mThreads.end()) {
    mFinished.push_back(std::move(self->second));
    mThreads.erase(self);
  }
  if (mThreads.empty()) mAllEnded.notify_all();
  tPool = nullptr;
}

bool ThreadPool::sync(Task task) {
  if (tPool == this) return detail::runGuarded(task, "background task");
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  auto held = detail::heldQueues();
  // The caller's held queues travel with the task, so a synchronous call from it back into one of
  // them is recognised as held. If the task is destroyed unrun, its promise goes too and get()
  // throws.
  const bool queued = async([task = std::move(task), done = std::move(done), held = std::move(held)] {
    detail::HoldScope scope(held);
    done->set_value(detail::runGuarded(task, "background task"));
  });
  if (!queued) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // dropped without running
  }
}

DelayedCall ThreadPool::after(std::chrono::nanoseconds delay, Task task) {
  auto state = std::make_shared<detail::CallState>(std::move(task));
  std::weak_ptr<ThreadPool> weak = weak_from_this();
  // The weak pointer keeps a waiting call from prolonging the pool's life. If the pool is gone or
  // refuses the task, cancelling releases the task and ends the pending state.
  mTimers->schedule(delay, state, [weak, state] {
    auto pool = weak.lock();
    if (!pool || !pool->async([state] { state->tryRun(); })) state->cancel();
  });
  return DelayedCall(state);
}

bool ThreadPool::isCurrent() const { return tPool == this; }

void ThreadPool::shutdown() {
  std::unique_lock<std::mutex> lock(mMutex);
  mStopping = true;
  mWork.notify_all();
  if (tPool == this) {
    logWarning("Dispatch", "pool shutdown requested from its own thread; not waiting");
    return;
  }
  // The wait gives up mMutex, which the workers need to drain the queue and to take themselves out
  // of the map.
  mAllEnded.wait(lock, [this] { return mThreads.empty(); });
  std::vector<std::thread> finished = takeFinishedLocked();
  lock.unlock();
  joinAll(finished);
}

std::size_t ThreadPool::threadCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mThreads.size();
}

std::size_t ThreadPool::idleCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mIdle;
}

std::size_t ThreadPool::queuedCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mQueue.size();
}

}  // namespace platform::dispatch
