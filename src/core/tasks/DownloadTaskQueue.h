// The queue of the download manager: thumbnail tasks and file tasks kept apart, retried
// tasks ahead of new ones, and at most 3 thumbnail tasks and 1 file task running at once.
// A file task starts only once no thumbnail task of the same id waits or runs.
// Accepts only download tasks. The waiting lock is always taken before the running lock.
#pragma once

#include <list>
#include <mutex>
#include <string>

#include "core/tasks/DownloadTask.h"
#include "core/tasks/Task.h"

namespace sdk::tasks {

class DownloadTaskQueue : public ITaskQueue {
 public:
  static constexpr std::size_t kMaxRunningThumbTasks = 3;
  static constexpr std::size_t kMaxRunningRawTasks = 1;

  DownloadTaskQueue();
  // Clears the queue (running tasks are cancelled).
  ~DownloadTaskQueue() override;

  void addWaitingTask(const TaskPtr& task, int priority) override;
  void removeWaitingTask(const TaskPtr& task) override;
  void removeRunningTask(const TaskPtr& task) override;
  // Takes the waiting file task of that id (and its waiting thumbnail task) out of the queue:
  // it will not start. Null when no file task of that id waits (it runs, or is gone).
  DownloadTaskPtr takeWaitingRawTask(const std::string& id);
  void clear() override;
  TaskPtr findTask(const std::string& id) override;
  // The file task of that id, waiting or running (its thumbnail task is not looked at);
  // null when there is none.
  DownloadTaskPtr findRawTask(const std::string& id);
  // Released thumbnail tasks first, in waiting order, then the released file task (the
  // first waiting one whose thumbnail has ended).
  TaskListPtr schedule() override;

  // Counts, for tests and logs.
  std::size_t waitingCount() const;
  std::size_t runningThumbCount() const;
  std::size_t runningRawCount() const;

 private:
  mutable std::mutex mWaitingLock;
  std::list<DownloadTaskPtr> mWaitingThumbTasks;
  std::list<DownloadTaskPtr> mWaitingRawTasks;
  mutable std::mutex mRunningLock;
  std::list<DownloadTaskPtr> mRunningThumbTasks;
  std::list<DownloadTaskPtr> mRunningRawTasks;
};

}  // namespace sdk::tasks
