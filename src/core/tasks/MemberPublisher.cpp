#include "core/tasks/MemberPublisher.h"

#include <utility>

#include "core/common/Log.h"

namespace sdk::tasks {

MemberPublisher::~MemberPublisher() {
  // A member handed over is put in place (or fails) before the walk forgets it: its bytes
  // are whole, and a half-done move must not race the walk's own end.
  collect();
  if (mThread.joinable()) {
    {
      std::lock_guard lock(mMutex);
      mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
  }
}

void MemberPublisher::hand(const std::wstring& target, Step step) {
  BW_ASSERT(!mInHand, "the publisher holds one member at a time");
  if (!mThread.joinable()) mThread = std::thread([this] { run(); });
  {
    std::lock_guard lock(mMutex);
    mStep = std::move(step);
    mOutcome.reset();
  }
  mTarget = target;
  mInHand = true;
  mChanged.notify_all();
}

std::optional<MemberPublisher::Outcome> MemberPublisher::collect() {
  if (!mInHand) return std::nullopt;
  std::unique_lock lock(mMutex);
  mChanged.wait(lock, [this] { return mOutcome.has_value(); });
  std::optional<Outcome> outcome = std::move(mOutcome);
  mOutcome.reset();
  lock.unlock();
  mInHand = false;
  mTarget.clear();
  return outcome;
}

void MemberPublisher::run() {
  std::unique_lock lock(mMutex);
  for (;;) {
    mChanged.wait(lock, [this] { return mStopping || mStep; });
    if (!mStep) return;  // stopping with nothing to do
    Step step = std::move(mStep);
    mStep = nullptr;
    lock.unlock();
    Outcome outcome = step();
    lock.lock();
    mOutcome = std::move(outcome);
    mChanged.notify_all();
  }
}

}  // namespace sdk::tasks
