// The machine going to sleep and waking up, from logind's PrepareForSleep signal on the system
// bus (through GIO's D-Bus client). The application takes going to sleep for its background and
// waking for its foreground. Where there is no system bus (containers, minimal systems) the
// watch reports nothing and the application simply stays in the foreground.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

class SleepWatch {
 public:
  // Called on the watch's own thread: true before sleeping, false after waking.
  using Handler = std::function<void(bool sleeping)>;

  SleepWatch() = default;
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Subscribes on the system bus (or the bus at `address`, for tests); false with error() set
  // when no bus can be reached.
  bool start(Handler handler, const std::string& address = {});
  void stop();
  const std::string& error() const { return mError; }

 private:
  struct State;
  std::shared_ptr<State> mState;
  std::thread mThread;
  std::string mError;
};

}  // namespace platform
