// A throttle for progress reports: says when a growing count is worth reporting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace sdk::common {

class ProgressHelper {
 public:
  using Clock = std::chrono::steady_clock;
  using TimeSource = std::function<Clock::time_point()>;

  // step = total/500 for totals of 500 or more, else total/100; total/10 when that is
  // not positive; at least 1. The last reported value is start, reported now.
  ProgressHelper(int64_t total, int64_t start, TimeSource now = {});

  // True when the value is positive and nothing was reported yet (last value 0); or
  // when more than 201 ms have passed and the value grew by at least the step; or when
  // more than 1001 ms have passed and it grew at all. Changes nothing.
  bool shouldReport(int64_t value) const;
  // Records a report of the value, made now.
  void reported(int64_t value);

  int64_t step() const { return mStep; }
  int64_t lastValue() const { return mLastValue; }

 private:
  Clock::time_point now() const { return mNow ? mNow() : Clock::now(); }

  TimeSource mNow;
  int64_t mStep;
  int64_t mLastValue;
  Clock::time_point mLastTime;
};

}  // namespace sdk::common
