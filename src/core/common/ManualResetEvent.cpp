/*
 * Keeps a flag under a mutex with a condition variable: Set raises it and wakes the waiters, and
 * Wait blocks until it is raised or a deadline passes.
 */
#include "core/common/ManualResetEvent.h"

#include <chrono>

namespace sdk::common {

ManualResetEvent::ManualResetEvent(bool initialState) : mSignalled(initialState) {}

void ManualResetEvent::Set() {
  {
    std::lock_guard lock(mMutex);
    mSignalled = true;
  }
  mCondition.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard lock(mMutex);
  mSignalled = false;
}

bool ManualResetEvent::Wait(int timeoutMs) {
  std::unique_lock lock(mMutex);
  if (mSignalled || timeoutMs <= 0) return mSignalled;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The flag is read once more at the deadline, so a Set landing just then still gives true.
  return mCondition.wait_until(lock, deadline, [this] { return mSignalled; });
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard lock(mMutex);
  return mSignalled;
}

}  // namespace sdk::common
