/*
 * Ends a thread on behalf of its owner, using one process-wide function pointer held in an atomic.
 */
#include "core/common/ThreadHandOver.h"

#include <atomic>

namespace sdk::common {

namespace {
std::atomic<ThreadJoiner> gJoiner{nullptr};
}  // namespace

void setThreadJoiner(ThreadJoiner joiner) { gJoiner.store(joiner); }

void joinOrHandOver(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() != std::this_thread::get_id()) {
    thread.join();
    return;
  }
  if (ThreadJoiner joiner = gJoiner.load()) {
    joiner(thread);
    // A joiner that moved the thread out leaves it not joinable. Otherwise it is detached, as
    // destroying a joinable std::thread terminates the process.
    if (!thread.joinable()) return;
  }
  thread.detach();
}

}  // namespace sdk::common
