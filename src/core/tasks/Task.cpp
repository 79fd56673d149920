#include "core/tasks/Task.h"

#include <boost/format.hpp>
#include <chrono>

#include "core/common/Log.h"

namespace sdk::tasks {

Task::Task(const std::string& id, const sdk::channel::ShareRecordPtr& record, int64_t total,
           int64_t completed)
    : mId(id), mTotalSize(total), mCompletedSize(completed), mRecord(record) {}

Task::~Task() = default;

void Task::cancel() {
  {
    std::lock_guard lock(mSleepMutex);
    mCancelled = true;
  }
  mCondition.notify_all();
}

std::string Task::toString() const {
  return (boost::format("id = %1%, progress = %2%/%3%, retry = %4%, cancelled = %5%") % mId %
          mCompletedSize.load() % mTotalSize.load() % mRetryCount.load() % mCancelled.load())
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
                      [this] { return mCancelled.load(); });
}

}  // namespace sdk::tasks
