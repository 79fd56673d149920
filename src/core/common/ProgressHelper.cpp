/*
 * Paces progress reports by growth and elapsed time. A yes from shouldReport has to be followed by
 * reported, or the next call still measures from the old value and time.
 */
#include "core/common/ProgressHelper.h"

namespace sdk::common {

ProgressHelper::ProgressHelper(int64_t total, int64_t start, TimeSource now)
    : mNow(std::move(now)), mLastValue(start) {
  // A total of 1000 gives step 2, 300 gives 3, 50 falls through to 5, and 0 ends at 1.
  int64_t step = total >= 500 ? total / 500 : total / 100;
  if (step <= 0) step = total / 10;
  if (step <= 0) step = 1;
  mStep = step;
  mLastTime = this->now();
}

bool ProgressHelper::shouldReport(int64_t value) const {
  if (value > 0 && mLastValue == 0) return true;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now() - mLastTime).count();
  if (elapsed > 201 && value - mLastValue >= mStep) return true;
  return value > mLastValue && elapsed > 1001;
}

void ProgressHelper::reported(int64_t value) {
  mLastValue = value;
  mLastTime = now();
}

}  // namespace sdk::common
