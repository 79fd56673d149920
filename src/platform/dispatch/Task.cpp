/*
 * Decides with one atomic exchange whether a delayed call runs or is cancelled, runs tasks behind
 * a catch-all, and keeps a per-thread stack of held queues that scopes push onto and cut back.
 */
#include "platform/dispatch/Task.h"

#include <exception>

#include "platform/log/PlatformLog.h"

namespace platform::dispatch::detail {

namespace {
thread_local std::vector<const void*> tHeld;
}

bool CallState::tryRun() {
  int expected = kPending;
  if (!mStatus.compare_exchange_strong(expected, kStarted)) return false;
  Task task = std::move(mTask);
  // A moved-from std::function has an unspecified value, so it is cleared; the captures then live
  // only in the local.
  mTask = nullptr;
  runGuarded(task, "delayed call");
  return true;
}

bool CallState::cancel() {
  int expected = kPending;
  if (!mStatus.compare_exchange_strong(expected, kCancelled)) return false;
  mTask = nullptr;
  return true;
}

bool runGuarded(const Task& task, const char* where) noexcept {
  try {
    if (task) task();
    return true;
  } catch (const std::exception& e) {
    logWarning("Dispatch", "%s ended by an exception: %s", where, e.what());
  } catch (...) {
    logWarning("Dispatch", "%s ended by an exception", where);
  }
  return false;
}

bool isHeld(const void* queue) {
  for (const void* q : tHeld) {
    if (q == queue) return true;
  }
  return false;
}

std::vector<const void*> heldQueues() { return tHeld; }

HoldScope::HoldScope(const void* queue) : mSize(tHeld.size()) { tHeld.push_back(queue); }

HoldScope::HoldScope(const std::vector<const void*>& queues) : mSize(tHeld.size()) {
  tHeld.insert(tHeld.end(), queues.begin(), queues.end());
}

// Cuts back to the size at construction, so scopes on a thread must end in reverse order.
HoldScope::~HoldScope() { tHeld.resize(mSize); }

}  // namespace platform::dispatch::detail
