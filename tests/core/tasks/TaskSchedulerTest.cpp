/*
 * Drives the task scheduler and its download queue without a network. The Scheduler fixture joins
 * a real queue to a scripted executor and a recording listener, and its job helper holds jobs
 * until a test runs them, so a test can look between scheduling and execution. The Queue fixture
 * leaves the scheduler out and checks which waiting tasks each schedule() call releases. One test
 * uses a real second thread, to cancel a sleep under way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/channel/wire/ErrorCode.h"
#include "core/tasks/DownloadTaskQueue.h"
#include "core/tasks/TaskFixtures.h"
#include "core/tasks/TaskScheduler.h"
#include "fixtures/BlockedThread.h"
#include "fixtures/Poll.h"

using namespace sdk::tasks;
using brindlow::tasktest::ManualJobHelper;
using brindlow::tasktest::RecordingListener;
using brindlow::tasktest::ScopedJobHelper;

namespace {

// A download task that counts its cleanups.
class CountingTask : public DownloadTask {
 public:
  // record() is static because it runs before the base class is built.
  CountingTask(bool thumbnail, const std::string& id, int64_t total)
      : DownloadTask(thumbnail, record(id, total)) {}
  void cleanup() override { ++cleanups; }
  std::atomic<int> cleanups{0};

 private:
  // The record takes the task's id and the item a prefixed one, "i-T" for "T"; total becomes the
  // item's file size.
  static sdk::channel::ShareRecordPtr record(const std::string& id, int64_t total) {
    auto item = brindlow::tasktest::makeItem(sdk::content::CONTENT_TYPE_FILE, "i-" + id, L"f",
                                         L"f", total);
    auto r = sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE,
                                                                id);
    r->setItem(item);
    return r;
  }
};

using CountingTaskPtr = std::shared_ptr<CountingTask>;

// Answers from a script per task id; may move the task's completed count forward.
class ScriptedExecutor : public ITaskExecutor {
 public:
  // An answer of -1 counts as finished: the first test below gets three completions from this
  // default.
  std::function<int(const TaskPtr&)> script = [](const TaskPtr&) { return -1; };
  // Appended without a lock, which needs jobs that run one at a time.
  std::vector<std::string> order;
  int execute(const TaskPtr& task) override {
    order.push_back(task->mId);
    return script(task);
  }
};

struct Scheduler : ::testing::Test {
  Scheduler() {
    // The scheduler is handed plain addresses, so these objects must outlive it. Members are
    // destroyed in reverse order of declaration: scheduler, declared last, goes first, and the job
    // helper goes last.
    scheduler.setTaskExecutor(&executor);
    scheduler.setTaskQueue(&queue);
    scheduler.setListener(&listener);
  }
  ~Scheduler() override { scheduler.removeListener(); }

  ScopedJobHelper<ManualJobHelper> jobs;
  ScriptedExecutor executor;
  DownloadTaskQueue queue;
  RecordingListener listener;
  TaskScheduler scheduler;
};

TEST_F(Scheduler, HighPriorityOvertakesAndEachTaskRunsAsOneJob) {
  auto a = std::make_shared<CountingTask>(true, "A", 10);
  auto b = std::make_shared<CountingTask>(true, "B", 10);
  auto c = std::make_shared<CountingTask>(true, "C", 10);
  scheduler.addTask(a, kPriorityLow);
  scheduler.addTask(b, kPriorityLow);
  scheduler.addTask(c, kPriorityHigh);
  scheduler.schedule();
  // Three thumbnails fit the queue's limit, so each is released at once as its own job, C ahead
  // because of its priority.
  EXPECT_EQ(jobs.helper->pending(), 3u);
  jobs.helper->runAll();
  EXPECT_EQ(executor.order, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(listener.completedCount, 3);
  EXPECT_EQ(a->cleanups, 1);
  EXPECT_EQ(queue.runningThumbCount(), 0u);
}

// Both tasks are files, of which one runs at a time, so O can run only once T gives up its place
// for good. Attempts 1 and 2 fail with counts 0 and 1; attempt 3 moves 100 bytes before failing,
// so the count is 0 again; attempt 4 finishes. That makes four runs of T but three errors.
TEST_F(Scheduler, RetryGoesBackAtTheFrontAndProgressResetsTheCount) {
  auto t = std::make_shared<CountingTask>(false, "T", 1000);
  auto other = std::make_shared<CountingTask>(false, "O", 1000);
  listener.retryAnswer = true;
  int attempt = 0;
  executor.script = [&](const TaskPtr& task) {
    if (task->mId != "T") return -1;
    ++attempt;
    if (attempt == 3) task->mCompletedSize = task->mCompletedSize + 100;  // progress
    return attempt < 4 ? sdk::channel::ERROR_CODE_PEER_DISCONNECTED : -1;
  };
  scheduler.addTask(t, kPriorityLow);
  scheduler.addTask(other, kPriorityLow);
  scheduler.schedule();
  jobs.helper->runAll();
  // T ran first, each retry went back ahead of O, and the third attempt's progress
  // reset the count before the listener was asked.
  EXPECT_EQ(executor.order, (std::vector<std::string>{"T", "T", "T", "T", "O"}));
  auto events = listener.events();
  std::vector<std::string> errors;
  for (const auto& e : events) {
    if (e.rfind("error", 0) == 0) errors.push_back(e);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"error T 6 retry 0", "error T 6 retry 1",
                                              "error T 6 retry 0"}));
  EXPECT_EQ(t->cleanups, 1);
}

// The listener would grant a retry, yet cancellation wins: one run, one cleanup and nothing put
// back in the queue.
TEST_F(Scheduler, CancelledTaskIsNotRetriedAndIsCleanedUp) {
  auto t = std::make_shared<CountingTask>(false, "T", 10);
  listener.retryAnswer = true;
  executor.script = [](const TaskPtr& task) {
    task->cancel();
    return sdk::channel::ERROR_CODE_CANCELED;
  };
  scheduler.addTask(t, kPriorityLow);
  scheduler.schedule();
  jobs.helper->runAll();
  EXPECT_EQ(executor.order.size(), 1u);
  EXPECT_EQ(t->cleanups, 1);
  EXPECT_EQ(queue.waitingCount(), 0u);
}

// Every byte counted is not a result in place (a move into place may have failed): the
// task runs, and only its executor completes it.
TEST_F(Scheduler, ATaskWithEveryByteCountedStillRunsAndItsExecutorDecides) {
  for (const int verdict :
       {sdk::channel::ERROR_CODE_SUCCESS, sdk::channel::ERROR_CODE_CANNOT_CREATE_FILE}) {
    SCOPED_TRACE(verdict);
    RecordingListener events;
    scheduler.setListener(&events);
    executor.order.clear();
    executor.script = [verdict](const TaskPtr&) { return verdict; };
    auto t = std::make_shared<CountingTask>(false, "T", 10);
    t->mCompletedSize = 10;
    scheduler.addTask(t, kPriorityLow);
    scheduler.schedule();
    jobs.helper->runAll();
    // events ends with this turn of the loop, so the scheduler must stop pointing at it first. A
    // fresh listener per turn also starts both counts at 0.
    scheduler.setListener(&listener);
    EXPECT_EQ(executor.order.size(), 1u);
    const bool done = verdict == sdk::channel::ERROR_CODE_SUCCESS;
    EXPECT_EQ(events.completedCount, done ? 1 : 0);
    EXPECT_EQ(events.errorCount, done ? 0 : 1);
  }
}

// With a total of 0, completed equals total from the start; the executor is still asked.
TEST_F(Scheduler, EmptyTaskIsExecuted) {
  auto t = std::make_shared<CountingTask>(false, "T", 0);
  scheduler.addTask(t, kPriorityLow);
  scheduler.schedule();
  jobs.helper->runAll();
  EXPECT_EQ(executor.order.size(), 1u);
}

TEST_F(Scheduler, RefusedPreparationLeavesSilentlyAndFreesThePlace) {
  auto t = std::make_shared<CountingTask>(false, "T", 10);
  auto next = std::make_shared<CountingTask>(false, "N", 10);
  listener.prepareAnswer = false;
  scheduler.addTask(t, kPriorityLow);
  scheduler.addTask(next, kPriorityLow);
  scheduler.schedule();
  jobs.helper->runOne();
  EXPECT_EQ(listener.count("completed"), 0);
  EXPECT_EQ(listener.count("error"), 0);
  EXPECT_EQ(t->cleanups, 0);
  // The refused task's job scheduled the next one.
  EXPECT_EQ(jobs.helper->pending(), 1u);
  // The running file is N by now: with room for one, T must have left the running set first.
  EXPECT_EQ(queue.runningRawCount(), 1u);
  jobs.helper->runAll();
  // N is refused too, but the listener records the call before it answers.
  EXPECT_EQ(listener.count("prepare N"), 1);
}

TEST_F(Scheduler, StopCancelsRunningTasksAndSilencesJobs) {
  auto t = std::make_shared<CountingTask>(false, "T", 10);
  scheduler.addTask(t, kPriorityLow);
  scheduler.schedule();
  // The job is already queued when stop comes. It still runs, but must find the scheduler stopped
  // and touch neither executor nor listener.
  scheduler.stop();
  EXPECT_TRUE(t->isCancelled());
  jobs.helper->runAll();
  EXPECT_TRUE(executor.order.empty());
  EXPECT_TRUE(listener.events().empty());
  EXPECT_FALSE(scheduler.fireOnPrepare(t));
  scheduler.start();
  EXPECT_FALSE(scheduler.isStopping());
}

TEST_F(Scheduler, RemoveTaskInNoSetOnlyCancels) {
  auto t = std::make_shared<CountingTask>(false, "T", 10);
  scheduler.removeTask(t);
  EXPECT_TRUE(t->isCancelled());
  EXPECT_EQ(queue.waitingCount(), 0u);
}

TEST(TaskSleep, CancelWakesAndNonPositiveReturnsAtOnce) {
  auto record =
      sdk::channel::ShareRecordFactory::createItemRecord(sdk::channel::SHARE_TYPE_RECEIVE, "s");
  Task task("s", record, 0, 0);

  // A non-positive sleep never comes to wait.
  EXPECT_FALSE(testing_support::waitsDuring(
      [&] {
        task.sleep(0);
        task.sleep(-1);
      },
      [&] { task.cancel(); }))
      << "a non-positive sleep waited";
  // The callback above cancels the task if it is used. A task cancelled beforehand would make the
  // wake-up check below prove nothing.
  ASSERT_FALSE(task.isCancelled());

  // The cancel wakes a sleep under way: one of an hour returns once the canceller saw it wait.
  const pid_t sleeper = testing_support::currentThreadId();
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    // Cancelling before the sleep has begun would test something else, so wait until the sleeper
    // is blocked on a futex, the kernel wait beneath locks and condition variables on Linux.
    testing_support::waitUntil([&] { return testing_support::waitsOnAFutex(sleeper); });
    task.cancel();
  });
  task.sleep(3600 * 1000);
  canceller.join();
  // Far below the hour and far above a wake-up, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  EXPECT_TRUE(task.isCancelled());
  EXPECT_EQ(task.toString(), "id = s, progress = 0/0, retry = 0, cancelled = 1");
}

// --- the queue ---

struct Queue : ::testing::Test {
  // A thumb and a raw of the same id share task id and item id, as the two downloads of one item
  // do.
  CountingTaskPtr thumb(const std::string& id) { return std::make_shared<CountingTask>(true, id, 1); }
  CountingTaskPtr raw(const std::string& id) { return std::make_shared<CountingTask>(false, id, 1); }
  static std::vector<std::string> ids(const TaskListPtr& list) {
    std::vector<std::string> out;
    for (const auto& t : *list) out.push_back(t->mId);
    return out;
  }
  DownloadTaskQueue queue;
};

// Limits are counted per kind. After the first call both are full, so the second gives nothing;
// taking out t2 lets in t4 alone, since r1 still holds the file place.
TEST_F(Queue, ReleasesThreeThumbnailsAndOneFileAtMost) {
  for (const char* id : {"t1", "t2", "t3", "t4", "t5"}) queue.addWaitingTask(thumb(id), 0);
  queue.addWaitingTask(raw("r1"), 0);
  queue.addWaitingTask(raw("r2"), 0);
  EXPECT_EQ(ids(queue.schedule()), (std::vector<std::string>{"t1", "t2", "t3", "r1"}));
  EXPECT_TRUE(queue.schedule()->empty());

  // A finished thumbnail frees one place.
  queue.removeRunningTask(queue.findTask("t2"));
  EXPECT_EQ(ids(queue.schedule()), (std::vector<std::string>{"t4"}));
}

TEST_F(Queue, FileWaitsWhileOneRuns) {
  queue.addWaitingTask(raw("r1"), 0);
  queue.addWaitingTask(raw("r2"), 0);
  EXPECT_EQ(ids(queue.schedule()), (std::vector<std::string>{"r1"}));
  EXPECT_TRUE(queue.schedule()->empty());
  EXPECT_TRUE(queue.schedule()->empty());
}

// An item's file is held back while its thumbnail waits or runs (the sender stops serving
// the thumbnail once the file is served); a file without a pending thumbnail goes ahead.
TEST_F(Queue, FileWaitsForItsOwnThumbnail) {
  for (const char* id : {"t1", "t2", "t3"}) queue.addWaitingTask(thumb(id), 0);
  auto thumbOfA = thumb("a");
  // Kept as a pointer because the file has the same id: once the thumbnail runs, findTask("a")
  // would return the waiting file.
  queue.addWaitingTask(thumbOfA, 0);
  queue.addWaitingTask(raw("a"), 0);
  auto b = raw("b");
  auto c = raw("c");
  queue.addWaitingTask(b, 0);
  queue.addWaitingTask(c, 0);
  // "a"'s thumbnail still waits behind three others: "b" takes the file's place.
  EXPECT_EQ(ids(queue.schedule()), (std::vector<std::string>{"t1", "t2", "t3", "b"}));
  // t1's place goes to a's thumbnail, and b's to c, next in line after the held file.
  queue.removeRunningTask(queue.findTask("t1"));
  queue.removeRunningTask(b);
  // "a"'s thumbnail now runs: still not its file.
  EXPECT_EQ(ids(queue.schedule()), (std::vector<std::string>{"a", "c"}));
  queue.removeRunningTask(c);
  EXPECT_TRUE(queue.schedule()->empty());
  queue.removeRunningTask(thumbOfA);
  EXPECT_EQ(ids(queue.schedule()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(queue.waitingCount(), 0u);
  EXPECT_EQ(queue.runningRawCount(), 1u);
}

TEST_F(Queue, ClearCancelsRunningAndDropsWaiting) {
  auto r1 = raw("r1");
  auto t1 = thumb("t1");
  auto w = raw("w");
  queue.addWaitingTask(r1, 0);
  queue.addWaitingTask(t1, 0);
  queue.schedule();
  // Added after schedule(), so it is still waiting when clear() comes; a dropped task isn't
  // cancelled, in contrast to a running one.
  queue.addWaitingTask(w, 0);
  queue.clear();
  EXPECT_TRUE(r1->isCancelled());
  EXPECT_TRUE(t1->isCancelled());
  EXPECT_FALSE(w->isCancelled());
  EXPECT_EQ(queue.waitingCount(), 0u);
  EXPECT_EQ(queue.runningRawCount() + queue.runningThumbCount(), 0u);
}

TEST_F(Queue, FindPrefersWaitingTasks) {
  auto running = raw("same");
  queue.addWaitingTask(running, 0);
  // Moves the first task to the running set before its namesake is added; otherwise both would
  // wait and the order of search wouldn't show.
  queue.schedule();
  auto waiting = raw("same");
  queue.addWaitingTask(waiting, 0);
  EXPECT_EQ(queue.findTask("same"), waiting);
  queue.removeWaitingTask(waiting);
  EXPECT_EQ(queue.findTask("same"), running);
  EXPECT_EQ(queue.findTask("none"), nullptr);
}

}  // namespace
