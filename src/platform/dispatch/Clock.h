// Time sources of the dispatch layer. Delayed calls are measured on a Clock: the steady clock
// in the application, a VirtualClock in tests, where time moves only when the test advances it,
// so a delay of minutes is tested in microseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform::dispatch {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // True for a clock that moves only when advanced: timers then fire inside advance().
  virtual bool isVirtual() const = 0;
  // Calls the function after every move of the clock, on the thread that moved it, until the
  // returned handle is released. A real clock never calls it.
  virtual std::shared_ptr<void> subscribe(std::function<void()> onAdvance) = 0;

  // The process's steady clock.
  static std::shared_ptr<Clock> steady();
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(time_point start = time_point{});
  time_point now() const override;
  bool isVirtual() const override { return true; }
  std::shared_ptr<void> subscribe(std::function<void()> onAdvance) override;

  // Moves time forward (a negative step is ignored) and lets every subscriber react.
  void advance(duration step);

 private:
  struct Shared {
    std::mutex mutex;
    time_point now;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> subscribers;
  };
  std::shared_ptr<Shared> mShared;
};

}  // namespace platform::dispatch
