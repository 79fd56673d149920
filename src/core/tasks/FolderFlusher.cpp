/*
 * Hands one set of folders at a time to a worker thread and brings back whether they were flushed.
 * The mutex guards the waiting set and its result, while mInHand stays with the calling side.
 */
#include "core/tasks/FolderFlusher.h"

#include <utility>

#include "core/common/Log.h"
#include "core/tasks/ReceivedBatch.h"

namespace sdk::tasks {

FolderFlusher::~FolderFlusher() {
  wait();
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
  }
  mChanged.notify_all();
  if (mThread.joinable()) mThread.join();
}

void FolderFlusher::start(std::set<std::wstring> folders) {
  BW_ASSERT(!mInHand, "the flusher holds one batch at a time");
  {
    std::lock_guard lock(mMutex);
    mWaiting = std::move(folders);
    mDone = false;
  }
  mInHand = true;
  if (!mThread.joinable()) mThread = std::thread([this] { run(); });
  mChanged.notify_all();
}

bool FolderFlusher::wait() {
  if (!mInHand) return true;
  // Cleared here, so an outcome is given once: a second wait() returns true even after a failed
  // flush.
  mInHand = false;
  std::unique_lock lock(mMutex);
  mChanged.wait(lock, [this] { return mDone; });
  return mSynced;
}

bool FolderFlusher::finished() {
  if (!mInHand) return true;
  std::lock_guard lock(mMutex);
  return mDone;
}

void FolderFlusher::run() {
  std::unique_lock lock(mMutex);
  for (;;) {
    mChanged.wait(lock, [this] { return mStopping || mWaiting.has_value(); });
    if (!mWaiting) return;  // stopping with nothing left to do
    std::set<std::wstring> folders = std::move(*mWaiting);
    mWaiting.reset();
    // Unlocked during the flush, so finished() can answer at once.
    lock.unlock();
    const bool synced = ReceivedBatch::flushFolders(folders);
    lock.lock();
    mSynced = synced;
    mDone = true;
    mChanged.notify_all();
  }
}

}  // namespace sdk::tasks
