// Stopwatch on a monotonic clock, with a replaceable clock source so that timed rules
// (heartbeats, silence time-outs) can be driven by hand in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace sdk::common {

// A source of monotonic time in microseconds from an arbitrary origin.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual int64_t nowMicros() const = 0;
};

// The process-wide monotonic clock every Timing reads. By default it is the system's
// monotonic clock (unaffected by wall-clock or time-zone changes); tests install a
// ManualClock instead.
class SteadyClock {
 public:
  static int64_t nowMicros();
  // Installs a source and returns the previous one; null restores the system clock.
  static std::shared_ptr<ClockSource> setSource(std::shared_ptr<ClockSource> source);
};

// A clock that moves only when told to.
class ManualClock : public ClockSource {
 public:
  explicit ManualClock(int64_t startMicros = 0) : mNow(startMicros) {}
  int64_t nowMicros() const override { return mNow.load(); }
  void advance(std::chrono::microseconds step) { mNow.fetch_add(step.count()); }
  void set(int64_t micros) { mNow.store(micros); }

 private:
  std::atomic<int64_t> mNow;
};

// Installs a clock source for the lifetime of the object, then restores the previous one.
class ScopedClockSource {
 public:
  explicit ScopedClockSource(std::shared_ptr<ClockSource> source)
      : mPrevious(SteadyClock::setSource(std::move(source))) {}
  ~ScopedClockSource() { SteadyClock::setSource(mPrevious); }
  ScopedClockSource(const ScopedClockSource&) = delete;
  ScopedClockSource& operator=(const ScopedClockSource&) = delete;

 private:
  std::shared_ptr<ClockSource> mPrevious;
};

// Stopwatch: started at construction; delta() is the whole milliseconds elapsed since
// (rounded toward zero). Restarting and reading may happen on different threads.
class Timing {
 public:
  Timing();
  Timing(const Timing& other);
  // Takes the other stopwatch's start instant: assigning a new Timing restarts this one.
  Timing& operator=(const Timing& other);

  int64_t delta() const;
  void restart();

 private:
  std::atomic<int64_t> mStartMicros;
};

}  // namespace sdk::common
