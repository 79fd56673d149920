/*
 * Passes background jobs to one process-wide helper, kept in a shared pointer behind a mutex. Both
 * run methods take the same path: refuse an empty job or a missing helper, wrap the job in a
 * guard, then queue it.
 */
#include "core/common/JobHelper.h"

#include <exception>
#include <mutex>

#include "core/common/Log.h"

namespace sdk::common {

namespace {
const char* const kTag = "JobHelper";

std::mutex gHelperMutex;
std::shared_ptr<IJobHelper> gJobHelper;

// The try block has to sit inside the returned function: the job runs later on another thread,
// beyond the reach of a try around the queueing call.
std::function<void()> guarded(std::function<void()> job) {
  return [job = std::move(job)]() {
    try {
      job();
    } catch (const std::exception& e) {
      LogMgr::error(kTag, "background job threw: %s", e.what());
    } catch (...) {
      LogMgr::error(kTag, "background job threw an unknown exception");
    }
  };
}

std::shared_ptr<IJobHelper> helperFor(const std::function<void()>& job) {
  if (!job) {
    LogMgr::error(kTag, "empty job refused");
    return nullptr;
  }
  // This copy keeps the helper alive through the caller's use of it, even if setJobHelper replaces
  // it meanwhile.
  std::shared_ptr<IJobHelper> helper = JobHelper::getJobHelper();
  if (!helper) LogMgr::error(kTag, "no job helper installed; job not run");
  return helper;
}
}  // namespace

bool JobHelper::exec(std::function<void()> job) {
  std::shared_ptr<IJobHelper> helper = helperFor(job);
  if (!helper) return false;
  helper->exec(guarded(std::move(job)));
  return true;
}

bool JobHelper::execZ(std::function<void()> job) {
  std::shared_ptr<IJobHelper> helper = helperFor(job);
  if (!helper) return false;
  helper->execZ(guarded(std::move(job)));
  return true;
}

void JobHelper::setJobHelper(std::shared_ptr<IJobHelper> helper) {
  std::lock_guard lock(gHelperMutex);
  gJobHelper = std::move(helper);
}

std::shared_ptr<IJobHelper> JobHelper::getJobHelper() {
  std::lock_guard lock(gHelperMutex);
  return gJobHelper;
}

}  // namespace sdk::common
