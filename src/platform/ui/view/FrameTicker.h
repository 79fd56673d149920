// A step run at every frame for a while, on the loop's clock: what moves a scroll view's
// content or zoom smoothly (the page a drag settles on, an animated zoom). Each step gets the
// progress from 0 to 1 along the curve, the last one exactly 1, and the completion follows it.
// Stopping, restarting or destroying the ticker runs neither any more; a step or a completion
// may destroy the ticker's owner.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Task.h"

namespace platform::ui {

class FrameTicker {
 public:
  static constexpr double kFrame = 1.0 / 60;
  enum class Curve { EaseOut, EaseInOut };

  FrameTicker() = default;
  ~FrameTicker() { stop(); }
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;

  // Without an application (or for a duration of 0) the last step and the completion run at
  // once.
  void start(double duration, Curve curve, std::function<void(double progress)> step,
             std::function<void()> done = {});
  void stop();
  bool running() const { return mState != nullptr; }

 private:
  struct State;
  static void tick(const std::shared_ptr<State>& state);
  std::shared_ptr<State> mState;
};

}  // namespace platform::ui
