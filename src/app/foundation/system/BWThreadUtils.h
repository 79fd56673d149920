// Moves work between the main thread and the background: the main run loop and the global
// background pool of the shared dispatcher.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Task.h"

class BWThreadUtils {
 public:
  using Block = std::function<void()>;

  // Queues the block on the global background pool and returns.
  static void backAsyncRun(Block block);
  // Runs the block on the global background pool and waits for it.
  static void backSyncRun(Block block);
  // Queues the block on the main loop and returns; blocks queued from one thread run in order.
  static void mainAsyncRun(Block block);
  // Runs the block on the main loop and waits for it. Called on the main thread (or from work
  // that the main thread waits for) it runs the block at once instead of waiting for itself.
  static void mainSyncRun(Block block);
  static platform::dispatch::DelayedCall mainAfterRunDelayInSeconds(Block block, double seconds);
  // Whether the caller runs on the main loop's thread.
  static bool isMainThread();

  // A queue of its own on the background pool: its blocks run one at a time, in the order
  // they were queued (each call makes a new queue).
  static std::shared_ptr<platform::dispatch::Queue> serialQueue(const std::string& label);

  // A delay in seconds as nanoseconds, truncated toward zero; a delay that is not a number
  // counts as none and one beyond the representable range as the longest one.
  static std::chrono::nanoseconds delayFromSeconds(double seconds);
};
