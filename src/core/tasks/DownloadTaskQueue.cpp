/*
 * Sorts download tasks into waiting and running lists, kept apart for thumbnails and files, and
 * decides which may start. A task enters through addWaitingTask, schedule moves it to a running
 * list and hands it to the caller, and removeRunningTask must follow when it ends, since its slot
 * stays taken until then. Nothing here runs a task or calls schedule on its own.
 */
#include "core/tasks/DownloadTaskQueue.h"

#include "core/common/Log.h"
#include "core/common/StringUtils.h"

namespace sdk::tasks {

namespace {
const char* const kTag = "DownloadTaskQueue";

// Null gives null quietly, while a task of another kind also trips the assertion; callers return
// early on either.
DownloadTaskPtr asDownloadTask(const TaskPtr& task) {
  DownloadTaskPtr download = std::dynamic_pointer_cast<DownloadTask>(task);
  BW_ASSERT(!task || download, "only download tasks are queued");
  return download;
}

// Compares pointers, not ids, so another task with the same id stays. A task that is not in the
// list changes nothing.
void removeFrom(std::list<DownloadTaskPtr>& list, const DownloadTaskPtr& task) {
  list.remove_if([&](const DownloadTaskPtr& entry) { return entry == task; });
}

// The caller holds the lock of the list. The returned pointer shares ownership, so the task
// outlives its removal from the list.
DownloadTaskPtr findIn(const std::list<DownloadTaskPtr>& list, const std::string& id) {
  for (const DownloadTaskPtr& task : list) {
    if (task->mId == id) return task;
  }
  return nullptr;
}
}  // namespace

DownloadTaskQueue::DownloadTaskQueue() = default;

DownloadTaskQueue::~DownloadTaskQueue() { clear(); }

void DownloadTaskQueue::addWaitingTask(const TaskPtr& task, int priority) {
  DownloadTaskPtr download = asDownloadTask(task);
  if (!download) return;
  LogMgr::trace(kTag, "addWaitingTask: [%s] [%s] %s", priority != 0 ? "HI" : "LO",
                download->mIsThumbnail ? "THUMB" : "RAW", download->toString().c_str());
  std::lock_guard lock(mWaitingLock);
  auto& list = download->mIsThumbnail ? mWaitingThumbTasks : mWaitingRawTasks;
  if (priority == kPriorityHigh) {
    // Tasks put in front come out newest first: A then B, both high, leaves B ahead of A.
    list.push_front(download);
  } else {
    list.push_back(download);
  }
}

void DownloadTaskQueue::removeWaitingTask(const TaskPtr& task) {
  DownloadTaskPtr download = asDownloadTask(task);
  if (!download) return;
  download->log(LOG_TRACE, kTag, "removeWaitingTask");
  std::lock_guard lock(mWaitingLock);
  removeFrom(download->mIsThumbnail ? mWaitingThumbTasks : mWaitingRawTasks, download);
}

DownloadTaskPtr DownloadTaskQueue::takeWaitingRawTask(const std::string& id) {
  // One hold of the lock covers search and removal, so schedule cannot start the file in between.
  std::lock_guard lock(mWaitingLock);
  DownloadTaskPtr task = findIn(mWaitingRawTasks, id);
  if (!task) return nullptr;
  removeFrom(mWaitingRawTasks, task);
  // Loops because more than one thumbnail task may wait under this id; a running one is left
  // alone.
  while (DownloadTaskPtr thumbnail = findIn(mWaitingThumbTasks, id)) {
    removeFrom(mWaitingThumbTasks, thumbnail);
  }
  return task;
}

void DownloadTaskQueue::removeRunningTask(const TaskPtr& task) {
  DownloadTaskPtr download = asDownloadTask(task);
  if (!download) return;
  download->log(LOG_TRACE, kTag, "removeRunningTask");
  std::lock_guard lock(mRunningLock);
  removeFrom(download->mIsThumbnail ? mRunningThumbTasks : mRunningRawTasks, download);
}

void DownloadTaskQueue::clear() {
  {
    std::lock_guard lock(mWaitingLock);
    mWaitingThumbTasks.clear();
    mWaitingRawTasks.clear();
  }
  std::lock_guard lock(mRunningLock);
  // Cancelled under the running lock, which is not recursive: cancel must not call back into this
  // queue on the same thread.
  for (const DownloadTaskPtr& task : mRunningThumbTasks) task->cancel();
  mRunningThumbTasks.clear();
  for (const DownloadTaskPtr& task : mRunningRawTasks) task->cancel();
  mRunningRawTasks.clear();
}

TaskPtr DownloadTaskQueue::findTask(const std::string& id) {
  BW_ASSERT(!sdk::common::isBlank(id), "a task is looked up by its id");
  LogMgr::debug(kTag, "findTask: id = %s", id.c_str());
  {
    // Waiting lists come first because schedule moves tasks from waiting to running: one moved
    // between the two looks is still found. With a thumbnail and a file waiting under one id, the
    // thumbnail is returned.
    std::lock_guard lock(mWaitingLock);
    if (DownloadTaskPtr task = findIn(mWaitingThumbTasks, id)) return task;
    if (DownloadTaskPtr task = findIn(mWaitingRawTasks, id)) return task;
  }
  std::lock_guard lock(mRunningLock);
  if (DownloadTaskPtr task = findIn(mRunningThumbTasks, id)) return task;
  return findIn(mRunningRawTasks, id);
}

DownloadTaskPtr DownloadTaskQueue::findRawTask(const std::string& id) {
  {
    std::lock_guard lock(mWaitingLock);
    if (DownloadTaskPtr task = findIn(mWaitingRawTasks, id)) return task;
  }
  std::lock_guard lock(mRunningLock);
  return findIn(mRunningRawTasks, id);
}

TaskListPtr DownloadTaskQueue::schedule() {
  LogMgr::debug(kTag, "begin schedule tasks ...");
  auto result = std::make_shared<TaskList>();
  {
    // Both locks are held for the whole pass, so no lookup can miss a task in mid-move and the
    // limits hold between concurrent calls.
    std::lock_guard waitingLock(mWaitingLock);
    std::lock_guard runningLock(mRunningLock);
    if (mWaitingThumbTasks.empty() && mWaitingRawTasks.empty()) {
      LogMgr::debug(kTag, "no waiting tasks");
    } else if (mRunningThumbTasks.size() >= kMaxRunningThumbTasks &&
               mRunningRawTasks.size() >= kMaxRunningRawTasks) {
      LogMgr::debug(kTag, "no idle workers");
    } else {
      // With 1 thumbnail running and 5 waiting, 2 are released and 3 stay.
      while (mRunningThumbTasks.size() < kMaxRunningThumbTasks && !mWaitingThumbTasks.empty()) {
        DownloadTaskPtr task = mWaitingThumbTasks.front();
        mWaitingThumbTasks.pop_front();
        result->push_back(task);
        mRunningThumbTasks.push_back(task);
        task->log(LOG_TRACE, kTag, "schedule thumb task");
      }
      // A file waits while its own thumbnail waits or runs: the sender ends an item's
      // offer once its file is served, and then refuses (or, having ended, no longer
      // serves) the thumbnail; and the received item is stored with the thumbnail it has
      // when its file lands. Another file may go ahead meanwhile.
      for (auto it = mWaitingRawTasks.begin();
           it != mWaitingRawTasks.end() && mRunningRawTasks.size() < kMaxRunningRawTasks;) {
        DownloadTaskPtr task = *it;
        // The running list already includes thumbnails released just above. If files A and B wait
        // and only A's thumbnail runs, B is released and A keeps its place at the front.
        if (findIn(mWaitingThumbTasks, task->mId) || findIn(mRunningThumbTasks, task->mId)) {
          ++it;
          continue;
        }
        it = mWaitingRawTasks.erase(it);
        result->push_back(task);
        mRunningRawTasks.push_back(task);
        task->log(LOG_TRACE, kTag, "schedule raw task");
      }
    }
  }
  LogMgr::debug(kTag, "total %d tasks scheduled.", static_cast<int>(result->size()));
  // Empty when nothing may start, never null.
  return result;
}

std::size_t DownloadTaskQueue::waitingCount() const {
  std::lock_guard lock(mWaitingLock);
  return mWaitingThumbTasks.size() + mWaitingRawTasks.size();
}

std::size_t DownloadTaskQueue::runningThumbCount() const {
  std::lock_guard lock(mRunningLock);
  return mRunningThumbTasks.size();
}

// Locked apart from the thumbnail count, so the two numbers may belong to different moments.
std::size_t DownloadTaskQueue::runningRawCount() const {
  std::lock_guard lock(mRunningLock);
  return mRunningRawTasks.size();
}

}  // namespace sdk::tasks
