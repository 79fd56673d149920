/*
 * Hands both kinds of job, exec and execZ, to one queue, which posts them to a dispatcher's global
 * pool and logs a job that the pool refuses.
 */
#include "app/adapters/JobHelperImpl.h"

#include "core/common/Log.h"
#include "platform/dispatch/Dispatcher.h"

namespace app {

JobHelperImpl::JobHelperImpl() = default;

JobHelperImpl::JobHelperImpl(std::shared_ptr<platform::dispatch::Dispatcher> dispatcher)
    : mDispatcher(std::move(dispatcher)) {}

JobHelperImpl::~JobHelperImpl() = default;

void JobHelperImpl::exec(std::function<void()> job) { queue(std::move(job)); }

void JobHelperImpl::execZ(std::function<void()> job) { queue(std::move(job)); }

void JobHelperImpl::queue(std::function<void()> job) {
  // Held as a shared pointer for the whole call, so the dispatcher cannot go away while the job is
  // posted.
  std::shared_ptr<platform::dispatch::Dispatcher> dispatcher =
      mDispatcher ? mDispatcher : platform::dispatch::Dispatcher::shared();
  if (!dispatcher || !dispatcher->global().async(std::move(job))) {
    // Only after the pool was shut down, at process exit.
    LogMgr::error("JobHelper", "background pool closed; job dropped");
  }
}

}  // namespace app
