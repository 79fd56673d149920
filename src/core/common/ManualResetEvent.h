// A settable event with a timed wait, used as the stop signal of threads that pause
// between steps: once set it stays set, and every wait then returns at once, until it is
// reset (by the owner of a thread it stopped, once that thread was joined, to start anew).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace sdk::common {

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initialState = false);
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Sets the event for good and wakes every waiter.
  void Set();
  // Clears the event: later waits wait again.
  void Reset();
  // True as soon as the event is set (at once when it already is); false when the
  // time-out passes first. The deadline is fixed on entry on the monotonic clock, so
  // spurious wake-ups do not extend it. A time-out of 0 or less only tests the event.
  bool Wait(int timeoutMs);
  bool IsSet() const;

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  bool mSignalled;
};

using ManualResetEventPtr = std::shared_ptr<ManualResetEvent>;

}  // namespace sdk::common
