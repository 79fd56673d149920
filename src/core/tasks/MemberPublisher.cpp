/*
 * Runs steps on a growing set of threads and returns their outcomes in the order they were handed
 * over. Each slot sits in two queues: mWaiting, from which a thread takes it, and mInHand, from
 * which the walk collects it. Steps may end in a different order, as collect() waits for the
 * oldest slot itself.
 */
#include "core/tasks/MemberPublisher.h"

#include <cassert>

#include <utility>
#include <vector>

#include "core/common/Log.h"

namespace sdk::tasks {

MemberPublisher::~MemberPublisher() {
  // Every member handed over is put in place (or fails) before the walk forgets it: its
  // bytes are whole, and a half-done move must not outlive the walk.
  while (collect()) {
  }
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
  }
  mWork.notify_all();
  for (std::thread& thread : mThreads) thread.join();
}

void MemberPublisher::hand(std::vector<std::wstring> paths, Step step) {
  BW_ASSERT(!full(), "the publisher holds at most its depth of members");
  auto slot = std::make_shared<Slot>();
  mHeldPaths.insert(paths.begin(), paths.end());
  slot->paths = std::move(paths);
  slot->step = std::move(step);
  mInHand.push_back(slot);
  {
    std::lock_guard lock(mMutex);
    mWaiting.push_back(std::move(slot));
  }
  // A thread is added only when members in hand outnumber the threads: with two threads, a third
  // member in hand starts a third, while a second one reuses those there.
  if (mThreads.size() < mInHand.size()) mThreads.emplace_back([this] { run(); });
  mWork.notify_one();
}

bool MemberPublisher::touches(const std::vector<std::wstring>& paths) const {
  for (const std::wstring& path : paths) {
    if (mHeldPaths.count(path) != 0) return true;
  }
  return false;
}

std::optional<MemberPublisher::Outcome> MemberPublisher::collect() {
  if (mInHand.empty()) return std::nullopt;
  std::shared_ptr<Slot> oldest = std::move(mInHand.front());
  mInHand.pop_front();
  for (const std::wstring& path : oldest->paths) {
    const auto held = mHeldPaths.find(path);
    assert(held != mHeldPaths.end() && "every name of a member in hand is held until collected");
    // Erases a single entry by iterator: if two members in hand share a path, its count goes from
    // 2 to 1 and touches() still finds it.
    if (held != mHeldPaths.end()) mHeldPaths.erase(held);
  }
  std::unique_lock lock(mMutex);
  mDone.wait(lock, [&oldest] { return oldest->outcome.has_value(); });
  return std::move(oldest->outcome);
}

std::optional<MemberPublisher::Outcome> MemberPublisher::collectDone() {
  if (mInHand.empty()) return std::nullopt;
  {
    // The lock is dropped before collect(), which takes the same mutex again.
    std::lock_guard lock(mMutex);
    if (!mInHand.front()->outcome) return std::nullopt;
  }
  return collect();
}

void MemberPublisher::run() {
  std::unique_lock lock(mMutex);
  for (;;) {
    mWork.wait(lock, [this] { return mStopping || !mWaiting.empty(); });
    if (mWaiting.empty()) return;  // stopping with nothing left to do
    std::shared_ptr<Slot> slot = std::move(mWaiting.front());
    mWaiting.pop_front();
    Step step = std::move(slot->step);
    lock.unlock();
    Outcome outcome = step();
    lock.lock();
    slot->outcome = std::move(outcome);
    // One wake-up is enough, since just the walk's thread waits on mDone.
    mDone.notify_one();
  }
}

}  // namespace sdk::tasks
