// The generic scheduler: takes tasks, asks its queue which may run now, runs each as a
// background job through the job helper, reports every step to one listener and lets
// the listener decide whether a failed task is tried again.
//
// The queue, executor and listener are borrowed. Jobs keep the scheduler alive through
// keepAlive() when the scheduler is owned by a shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/tasks/Task.h"

namespace sdk::tasks {

class TaskScheduler {
 public:
  TaskScheduler();
  virtual ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  virtual void start();
  // Stops running and clears every task (running ones are cancelled).
  virtual void stop();
  // Queues the task (priority 1 high, 0 low); does not schedule.
  virtual void addTask(const TaskPtr& task, int priority);
  // Cancels the task and takes it out of the queue; does not schedule.
  virtual void removeTask(const TaskPtr& task);
  virtual void clearAllTasks();
  virtual TaskPtr findTask(const std::string& id);
  virtual void setTaskExecutor(ITaskExecutor* executor);
  virtual void setTaskQueue(ITaskQueue* queue);
  virtual void setListener(ITaskSchedulerListener* listener);
  virtual void removeListener();

  // Starts a job for every task the queue releases.
  void schedule();

  bool fireOnPrepare(const TaskPtr& task);
  void fireOnProgress(const TaskPtr& task, int64_t total, int64_t completed);
  void fireOnItemCompleted(const TaskPtr& task, const std::string& itemId,
                           const std::wstring& localPath);
  void fireOnCompleted(const TaskPtr& task);
  // True only when the listener answers true and the task is not cancelled.
  bool fireOnError(const TaskPtr& task, int code);

  bool isStopping() const { return mStopping.load(); }

 protected:
  // What a job holds to keep the scheduler alive; null when nothing owns it.
  virtual std::shared_ptr<void> keepAlive();
  void runTask(const TaskPtr& task);
  int execute(const TaskPtr& task);

  std::atomic<bool> mStopping{false};
  std::atomic<ITaskExecutor*> mExecutor{nullptr};
  std::atomic<ITaskQueue*> mTaskQueue{nullptr};
  std::atomic<ITaskSchedulerListener*> mListener{nullptr};
};

}  // namespace sdk::tasks
