// Test support of the multipeer classes: a main thread for the calls that the stream and the
// session move to the application's main queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/multipeer/ADStream.h"

namespace multipeer_test {

// The application's main thread for the stream's end, error and cancel calls.
class MainThread {
 public:
  MainThread() : mThread([this] { loop(); }) {}
  ~MainThread() { stop(); }
  // Runs what is queued and ends the thread; what is queued later never runs.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) mThread.join();
  }
  ADStream::MainQueue queue() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(mMutex);
      mTasks.push_back(std::move(task));
      mChanged.notify_all();
    };
  }
  std::thread::id id() const { return mThread.get_id(); }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mChanged.wait(lock, [this] { return mDone || !mTasks.empty(); });
      if (mTasks.empty()) return;
      auto task = std::move(mTasks.front());
      mTasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::function<void()>> mTasks;
  bool mDone = false;
  std::thread mThread;
};

}  // namespace multipeer_test
