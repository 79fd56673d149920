// Background tasks of the receiving side: the task object and the three interfaces a
// scheduler is assembled from (queue, executor, listener).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/channel/share/ShareRecord.h"

namespace sdk::tasks {

class Task {
 public:
  Task(const std::string& id, const sdk::channel::ShareRecordPtr& record, int64_t total,
       int64_t completed);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Sets the cancelled flag and wakes a sleep in progress. A transfer in progress polls
  // the flag; cancel does not interrupt it by itself. A task that is putting its result in
  // place (claimPublish) is past cancelling: false then, and nothing changes.
  virtual bool cancel();
  // The one decision between a cancel and the result's publication: true when the result
  // may be put in place under its final name (from now on cancel refuses), false when a
  // cancel came first. A task that holds the claim already keeps it.
  bool claimPublish();
  // Gives the claim back when the result could not be put in place: an attempt that
  // follows may be cancelled again.
  void releasePublish();
  // "id = ..., progress = completed/total, retry = n, cancelled = 0|1".
  virtual std::string toString() const;
  // Called once when the task is finished for good; nothing here.
  virtual void cleanup();
  // Logs "what: <toString()>" at the level; the task's text is built only when the level
  // passes (the downloads of a folder log several lines per member).
  void log(int level, const char* tag, const char* what) const;

  // Waits up to the milliseconds or until cancel, whichever comes first. 0 or less, or a
  // task already cancelled, returns at once.
  void sleep(int milliseconds);
  bool isCancelled() const { return mVerdict.load() == kCancelled; }

  const std::string mId;
  std::atomic<int64_t> mTotalSize;
  std::atomic<int64_t> mCompletedSize;
  const sdk::channel::ShareRecordPtr mRecord;
  std::atomic<int32_t> mRetryCount{0};

 private:
  // Open, cancelled or publishing: a cancel and a publication each move it from open, so
  // that exactly one of them wins.
  static constexpr int kOpen = 0;
  static constexpr int kCancelled = 1;
  static constexpr int kPublishing = 2;
  std::atomic<int> mVerdict{kOpen};
  std::mutex mSleepMutex;
  std::condition_variable mCondition;
};

using TaskPtr = std::shared_ptr<Task>;
using TaskList = std::list<TaskPtr>;
using TaskListPtr = std::shared_ptr<TaskList>;

inline constexpr int kPriorityLow = 0;
inline constexpr int kPriorityHigh = 1;

// The store of waiting and running tasks; it alone decides which tasks may run.
class ITaskQueue {
 public:
  virtual ~ITaskQueue() = default;
  // Priority 1 is high, 0 low.
  virtual void addWaitingTask(const TaskPtr& task, int priority) = 0;
  virtual void removeWaitingTask(const TaskPtr& task) = 0;
  virtual void removeRunningTask(const TaskPtr& task) = 0;
  // Empties both sets; running tasks are cancelled first.
  virtual void clear() = 0;
  // The first task with the id, waiting tasks before running ones; null when none.
  virtual TaskPtr findTask(const std::string& id) = 0;
  // Moves the tasks that may start now to the running set and returns them in start
  // order (never null).
  virtual TaskListPtr schedule() = 0;
};

class ITaskExecutor {
 public:
  virtual ~ITaskExecutor() = default;
  // A result of sdk::channel::ErrorCode: -1 for success.
  virtual int execute(const TaskPtr& task) = 0;
};

// Receives the task events, on background threads.
class ITaskSchedulerListener {
 public:
  virtual ~ITaskSchedulerListener() = default;
  // Before each execution: true runs the task.
  virtual bool onPrepare(const TaskPtr& task) = 0;
  virtual void onProgress(const TaskPtr& task, int64_t total, int64_t completed) = 0;
  // One member of an album or folder task has been received.
  virtual void onItemCompleted(const TaskPtr& task, const std::string& itemId,
                               const std::wstring& localPath) = 0;
  virtual void onCompleted(const TaskPtr& task) = 0;
  // An execution failed: true tries the task again.
  virtual bool onError(const TaskPtr& task, int code) = 0;
};

}  // namespace sdk::tasks
