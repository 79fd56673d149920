#include "core/tasks/TaskScheduler.h"

#include "core/channel/wire/ErrorCode.h"
#include "core/common/JobHelper.h"
#include "core/common/Log.h"

namespace sdk::tasks {

namespace {
const char* const kTag = "TaskScheduler";
}

TaskScheduler::TaskScheduler() = default;

TaskScheduler::~TaskScheduler() { mListener = nullptr; }

void TaskScheduler::start() { mStopping = false; }

void TaskScheduler::stop() {
  mStopping = true;
  clearAllTasks();
}

void TaskScheduler::addTask(const TaskPtr& task, int priority) {
  if (!BW_ASSERT(task, "a task is added")) {
    return;
  }
  BW_ASSERT(!mStopping, "no task is added while the scheduler stops");
  BW_ASSERT(!task->isCancelled(), "no cancelled task is added");
  LogMgr::info(kTag, "add task: [%s] %s", priority != 0 ? "HI" : "LO", task->toString().c_str());
  if (ITaskQueue* queue = mTaskQueue.load()) queue->addWaitingTask(task, priority);
}

void TaskScheduler::removeTask(const TaskPtr& task) {
  if (!task) return;
  LogMgr::info(kTag, "remove task: %s", task->toString().c_str());
  task->cancel();
  if (ITaskQueue* queue = mTaskQueue.load()) {
    queue->removeRunningTask(task);
    queue->removeWaitingTask(task);
  }
}

void TaskScheduler::clearAllTasks() {
  if (ITaskQueue* queue = mTaskQueue.load()) queue->clear();
}

TaskPtr TaskScheduler::findTask(const std::string& id) {
  ITaskQueue* queue = mTaskQueue.load();
  return queue ? queue->findTask(id) : nullptr;
}

void TaskScheduler::setTaskExecutor(ITaskExecutor* executor) { mExecutor = executor; }
void TaskScheduler::setTaskQueue(ITaskQueue* queue) { mTaskQueue = queue; }
void TaskScheduler::setListener(ITaskSchedulerListener* listener) { mListener = listener; }
void TaskScheduler::removeListener() { mListener = nullptr; }

std::shared_ptr<void> TaskScheduler::keepAlive() { return nullptr; }

void TaskScheduler::schedule() {
  LogMgr::debug(kTag, "scheduling...");
  ITaskQueue* queue = mTaskQueue.load();
  if (!queue) return;
  TaskListPtr list = queue->schedule();
  if (!list) return;
  std::shared_ptr<void> holder = keepAlive();
  for (const TaskPtr& task : *list) {
    task->log(LOG_DEBUG, kTag, "start async executing task");
    const bool queued = sdk::common::JobHelper::execZ([this, holder, task] { runTask(task); });
    if (!queued) {
      // Without a job runner the task can never run: give its place back.
      LogMgr::error(kTag, "task could not be started: %s", task->toString().c_str());
      queue->removeRunningTask(task);
      queue->addWaitingTask(task, kPriorityHigh);
    }
  }
}

void TaskScheduler::runTask(const TaskPtr& task) {
  if (mStopping) return;
  ITaskQueue* queue = mTaskQueue.load();
  if (!fireOnPrepare(task)) {
    task->log(LOG_DEBUG, kTag, "task prepare failed");
    if (queue) queue->removeRunningTask(task);
  } else {
    if (mStopping) return;
    // A task runs even when its count has reached its total: the count says what arrived,
    // not that the result is in place (a file whose move into place failed has every byte
    // counted and nothing under its name). Only the executor tells that it is done.
    const int result = execute(task);
    if (result == sdk::channel::ERROR_CODE_SUCCESS) {
      // Leaves the running list only once its completion is told: a task the queue holds
      // back for this one (a file for its thumbnail) then finds the result in place.
      fireOnCompleted(task);
      if (queue) queue->removeRunningTask(task);
      task->cleanup();
    } else {
      if (queue) queue->removeRunningTask(task);
      if (fireOnError(task, result)) {
        task->log(LOG_DEBUG, kTag, "task execute failed, retry scheduled");
        ++task->mRetryCount;
        if (queue) queue->addWaitingTask(task, kPriorityHigh);
      } else if (!mStopping) {
        // A stopping scheduler keeps the partial file: a later offer resumes from it.
        task->cleanup();
      }
    }
  }
  if (!mStopping) schedule();
}

int TaskScheduler::execute(const TaskPtr& task) {
  BW_ASSERT(task->mTotalSize.load() >= 0, "a task's size is not negative");
  // A retried task may have every byte counted already (its result was not put in place),
  // but never more than its total.
  BW_ASSERT(task->mTotalSize.load() == 0 || task->mCompletedSize.load() <= task->mTotalSize.load(),
            "a task that runs has counted no more than its total");
  task->log(LOG_DEBUG, kTag, "begin executing task");
  const int64_t before = task->mCompletedSize.load();
  ITaskExecutor* executor = mExecutor.load();
  const int result = executor ? executor->execute(task) : sdk::channel::ERROR_CODE_GENERAL_ERROR;
  LogMgr::debug(kTag, "end executing task: result = %s, task = [ %s ]",
                sdk::channel::errorCodeToString(result), task->toString().c_str());
  if (task->mCompletedSize.load() > before && task->mRetryCount.load() > 0) {
    task->log(LOG_DEBUG, kTag, "progress made, reset retry count");
    task->mRetryCount = 0;
  }
  return result;
}

bool TaskScheduler::fireOnPrepare(const TaskPtr& task) {
  task->log(LOG_DEBUG, kTag, "fireOnPrepare");
  if (mStopping) return false;
  ITaskSchedulerListener* listener = mListener.load();
  return listener ? listener->onPrepare(task) : false;
}

void TaskScheduler::fireOnProgress(const TaskPtr& task, int64_t total, int64_t completed) {
  task->log(LOG_DEBUG, kTag, "fireOnProgress");
  if (mStopping) return;
  if (ITaskSchedulerListener* listener = mListener.load()) {
    listener->onProgress(task, total, completed);
  }
}

void TaskScheduler::fireOnItemCompleted(const TaskPtr& task, const std::string& itemId,
                                        const std::wstring& localPath) {
  task->log(LOG_DEBUG, kTag, "fireOnItemCompleted");
  if (mStopping) return;
  if (ITaskSchedulerListener* listener = mListener.load()) {
    listener->onItemCompleted(task, itemId, localPath);
  }
}

void TaskScheduler::fireOnCompleted(const TaskPtr& task) {
  task->log(LOG_DEBUG, kTag, "fireOnCompleted");
  if (mStopping) return;
  if (ITaskSchedulerListener* listener = mListener.load()) listener->onCompleted(task);
}

bool TaskScheduler::fireOnError(const TaskPtr& task, int code) {
  task->log(LOG_DEBUG, kTag, "fireOnError");
  if (mStopping) return false;
  ITaskSchedulerListener* listener = mListener.load();
  if (!listener) return false;
  return listener->onError(task, code) && !task->isCancelled();
}

}  // namespace sdk::tasks
