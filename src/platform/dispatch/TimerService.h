// Fires delayed calls. On a real clock one thread, started at the first delayed call, waits for
// the earliest deadline; on a virtual clock due calls fire inside the clock's advance(), on the
// advancing thread, so a test knows that every due call has been handed to its queue when
// advance() returns. Firing means handing the call to its queue, never running it here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Task.h"

namespace platform::dispatch {

class TimerService {
 public:
  explicit TimerService(std::shared_ptr<Clock> clock);
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  const std::shared_ptr<Clock>& clock() const { return mClock; }

  // Calls deliver once the delay has passed, unless the state was cancelled by then. A delay
  // that has already passed delivers at once, on the calling thread. False after stop().
  bool schedule(std::chrono::nanoseconds delay, std::shared_ptr<detail::CallState> state,
                std::function<void()> deliver);

  // Drops every waiting call and ends (joins) the timer thread. Later schedules are refused.
  void stop();

  std::size_t waitingCount() const;

 private:
  struct Entry {
    std::shared_ptr<detail::CallState> state;
    std::function<void()> deliver;
  };
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  void fireDue();
  void threadLoop();
  void purgeCancelledLocked();

  std::shared_ptr<Clock> mClock;
  std::shared_ptr<void> mSubscription;
  mutable std::mutex mMutex;
  std::condition_variable mWake;
  std::map<Key, Entry> mEntries;
  std::uint64_t mNextSeq = 0;
  std::size_t mPurgeAt = 64;
  bool mStopped = false;
  std::thread mThread;
};

}  // namespace platform::dispatch
