/*
 * Keeps delayed calls in a map ordered by deadline and hands each over through its deliver
 * function once the clock reaches it. fireDue(), run by the timer thread on a real clock or by the
 * clock's subscription on a virtual one, takes the due entries out under mMutex and delivers them
 * after releasing it. Cancelled entries stay in the map until they fall due, a purge drops them or
 * stop() empties it.
 */
#include "platform/dispatch/TimerService.h"

#include <limits>
#include <vector>

#include "platform/dispatch/ThreadReaper.h"
#include "platform/log/PlatformLog.h"

namespace platform::dispatch {

namespace {

// Deadlines beyond this are treated as this far away (about 100 years): never in practice,
// and far from the overflow of the clock's representation.
constexpr std::chrono::nanoseconds kMaxDelay = std::chrono::hours(24 * 365 * 100);

// Clamps before adding: a delay of -5 ms becomes zero and yields now itself, which schedule()
// delivers without storing an entry.
Clock::time_point deadlineAfter(Clock::time_point now, std::chrono::nanoseconds delay) {
  if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
  if (delay > kMaxDelay) delay = kMaxDelay;
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

}  // namespace

TimerService::TimerService(std::shared_ptr<Clock> clock) : mClock(std::move(clock)) {
  if (mClock->isVirtual()) {
    mSubscription = mClock->subscribe([this] { fireDue(); });
  }
}

TimerService::~TimerService() { stop(); }

bool TimerService::schedule(std::chrono::nanoseconds delay,
                            std::shared_ptr<detail::CallState> state,
                            std::function<void()> deliver) {
  const Clock::time_point now = mClock->now();
  const Clock::time_point deadline = deadlineAfter(now, delay);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped) return false;
    if (deadline > now) {
      const bool earliest = mEntries.empty() || deadline < mEntries.begin()->first.first;
      // The sequence number keeps keys unique and puts calls with equal deadlines in the order
      // they were stored.
      mEntries.emplace(Key{deadline, mNextSeq++}, Entry{std::move(state), std::move(deliver)});
      if (mEntries.size() >= mPurgeAt) purgeCancelledLocked();
      if (!mClock->isVirtual()) {
        if (!mThread.joinable()) {
          try {
            mThread = std::thread([this] { threadLoop(); });
          } catch (const std::system_error& e) {
            logWarning("Dispatch", "cannot start the timer thread: %s", e.what());
          }
        } else if (earliest) {
          mWake.notify_one();
        }
      }
      return true;
    }
  }
  if (state->isPending()) deliver();
  return true;
}

void TimerService::purgeCancelledLocked() {
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    it = it->second.state->isPending() ? std::next(it) : mEntries.erase(it);
  }
  // Doubling spreads the cost of the scan: with 100 pending entries left the next purge comes at
  // 200, with 10 left at 64.
  mPurgeAt = std::max<std::size_t>(64, mEntries.size() * 2);
}

void TimerService::fireDue() {
  std::vector<Entry> due;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const Clock::time_point now = mClock->now();
    while (!mEntries.empty() && mEntries.begin()->first.first <= now) {
      due.push_back(std::move(mEntries.begin()->second));
      mEntries.erase(mEntries.begin());
    }
  }
  for (auto& entry : due) {
    if (entry.state->isPending()) entry.deliver();
  }
}

void TimerService::threadLoop() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStopped) {
    if (mEntries.empty()) {
      mWake.wait(lock);
      continue;
    }
    const Clock::time_point next = mEntries.begin()->first.first;
    if (mClock->now() < next) {
      // Any wake-up, even a spurious one, goes back to read the first entry again, as an earlier
      // deadline may have been added meanwhile.
      mWake.wait_until(lock, next);
      continue;
    }
    lock.unlock();
    fireDue();
    lock.lock();
  }
}

void TimerService::stop() {
  std::map<Key, Entry> dropped;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    dropped.swap(mEntries);
    // Moved out under the lock, so a second stop() finds no thread left to join.
    thread = std::move(mThread);
    mWake.notify_all();
  }
  mSubscription.reset();
  // Stopped from a delivery, the loop ends right after it and the reaper joins it.
  joinOrHandOver(thread);
  // Released outside the lock: the tasks' captures may do anything when destroyed.
  for (auto& [key, entry] : dropped) entry.state->cancel();
  dropped.clear();
}

std::size_t TimerService::waitingCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::size_t n = 0;
  for (const auto& [key, entry] : mEntries) n += entry.state->isPending();
  return n;
}

}  // namespace platform::dispatch
