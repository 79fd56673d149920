/*
 * Passes blocks to the shared dispatcher's main loop or global pool, and turns delays in seconds
 * into the nanoseconds its timer call takes.
 */
#include "app/foundation/system/BWThreadUtils.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/SerialQueue.h"

using platform::dispatch::Dispatcher;

void BWThreadUtils::backAsyncRun(Block block) {
  Dispatcher::shared()->global().async(std::move(block));
}

void BWThreadUtils::backSyncRun(Block block) {
  Dispatcher::shared()->global().sync(std::move(block));
}

void BWThreadUtils::mainAsyncRun(Block block) {
  Dispatcher::shared()->main().async(std::move(block));
}

void BWThreadUtils::mainSyncRun(Block block) {
  Dispatcher::shared()->main().sync(std::move(block));
}

platform::dispatch::DelayedCall BWThreadUtils::mainAfterRunDelayInSeconds(Block block,
                                                                          double seconds) {
  // The delay is clamped before it reaches the queue, so a huge or undefined number of seconds
  // does not overflow there.
  return Dispatcher::shared()->main().after(delayFromSeconds(seconds), std::move(block));
}

bool BWThreadUtils::isMainThread() { return Dispatcher::shared()->main().isCurrent(); }

std::chrono::nanoseconds BWThreadUtils::delayFromSeconds(double seconds) {
  // Tested first, because NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(seconds)) return std::chrono::nanoseconds::zero();
  const double ns = std::trunc(seconds * 1e9);
  // 2^63 is exactly representable; anything at or beyond it does not fit in 64 bits.
  constexpr double kLimit = 9223372036854775808.0;
  // 1.5 seconds gives 1500000000; 1e10 seconds would be 1e19, above the limit, and becomes the
  // longest delay.
  if (ns >= kLimit) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  // Strictly less, since -2^63 itself still fits.
  if (ns < -kLimit) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::shared_ptr<platform::dispatch::Queue> BWThreadUtils::serialQueue(const std::string& label) {
  return platform::dispatch::Dispatcher::shared()->serialQueue(label);
}
