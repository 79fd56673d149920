// Test support of the multipeer classes: a main thread for the calls that the stream and the
// session move to the application's main queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/multipeer/ADStream.h"
#include "fixtures/Poll.h"

namespace multipeer_test {

// The application's main thread for the stream's end, error and cancel calls.
class MainThread {
 public:
  MainThread() : mState(std::make_shared<State>()), mThread([state = mState] { loop(*state); }) {}
  ~MainThread() { stop(); }
  // Runs what is queued and ends the thread; what is queued later never runs.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mState->mutex);
      mState->done = true;
    }
    mState->changed.notify_all();
    if (mThread.joinable()) mThread.join();
  }
  // The queue holds the thread's state, not the thread: a service that goes last on one of
  // its own stream threads posts while it is destroyed, which may be after this object is
  // gone. Such a call is dropped (outside the lock: the task's captures may post again).
  ADStream::MainQueue queue() {
    return [state = mState](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->done) return;
      state->tasks.push_back(std::move(task));
      state->changed.notify_all();
    };
  }
  std::thread::id id() const { return mThread.get_id(); }
  // Waits until the thread has run what was queued before the call (false when it never does,
  // or when it has stopped): a barrier before a check that something did not happen.
  bool drain() {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    queue()([ran] { ran->set_value(); });
    return done.wait_for(testing_support::kPollLimit) == std::future_status::ready;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool done = false;
  };
  static void loop(State& state) {
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      state.changed.wait(lock, [&state] { return state.done || !state.tasks.empty(); });
      if (state.tasks.empty()) return;
      auto task = std::move(state.tasks.front());
      state.tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::shared_ptr<State> mState;
  std::thread mThread;
};

}  // namespace multipeer_test
