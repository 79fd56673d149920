/*
 * Keeps a task's progress and settles whether it ends cancelled or published. `mVerdict` leaves
 * the open state by one atomic exchange, so `cancel` and `claimPublish` cannot both win;
 * `releasePublish` opens it again. `sleep` waits on the same verdict.
 */
#include "core/tasks/Task.h"

#include <boost/format.hpp>
#include <chrono>

#include "core/common/Log.h"

namespace sdk::tasks {

Task::Task(const std::string& id, const sdk::channel::ShareRecordPtr& record, int64_t total,
           int64_t completed)
    : mId(id), mTotalSize(total), mCompletedSize(completed), mRecord(record) {}

Task::~Task() = default;

bool Task::cancel() {
  {
    // Held while the verdict changes, so that a sleeper cannot test the old verdict and then begin
    // waiting after the notification has passed.
    std::lock_guard lock(mSleepMutex);
    int expected = kOpen;
    // A failed exchange leaves the actual verdict in `expected`: a repeated cancel still answers
    // true, and only a claimed publication gives false.
    if (!mVerdict.compare_exchange_strong(expected, kCancelled) && expected != kCancelled) {
      return false;
    }
  }
  mCondition.notify_all();
  return true;
}

bool Task::claimPublish() {
  int expected = kOpen;
  return mVerdict.compare_exchange_strong(expected, kPublishing) || expected == kPublishing;
}

void Task::releasePublish() {
  int expected = kPublishing;
  mVerdict.compare_exchange_strong(expected, kOpen);
}

std::string Task::toString() const {
  return (boost::format("id = %1%, progress = %2%/%3%, retry = %4%, cancelled = %5%") % mId %
          mCompletedSize.load() % mTotalSize.load() % mRetryCount.load() % (isCancelled() ? 1 : 0))
      .str();
}

void Task::cleanup() {}

void Task::log(int level, const char* tag, const char* what) const {
  if (LogMgr::minimumLevel() > level) return;
  if (level <= LOG_TRACE) {
    LogMgr::trace(tag, "%s: %s", what, toString().c_str());
  } else {
    LogMgr::debug(tag, "%s: %s", what, toString().c_str());
  }
}

void Task::sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  std::unique_lock lock(mSleepMutex);
  mCondition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return isCancelled(); });
}

}  // namespace sdk::tasks
