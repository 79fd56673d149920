/*
 * Runs a step about once per frame by scheduling one delayed call after another. start puts the
 * run's data in a shared State, and tick reschedules itself from there until the time is up. The
 * scheduled closures hold State weakly while a running tick holds it strongly, so a step may
 * destroy the ticker under it. stop clears the owner, which tells a tick in progress to go no
 * further.
 */
#include "platform/ui/view/FrameTicker.h"

#include <algorithm>

#include "platform/ui/view/Application.h"

namespace platform::ui {

struct FrameTicker::State {
  FrameTicker* owner = nullptr;
  double start = 0;
  double duration = 0;
  Curve curve = Curve::EaseOut;
  std::function<void(double)> step;
  std::function<void()> done;
  dispatch::DelayedCall call;
};

void FrameTicker::start(double duration, Curve curve, std::function<void(double)> step,
                        std::function<void()> done) {
  stop();
  auto* app = Application::current();
  if (!app || duration <= 0) {
    if (step) step(1);
    if (done) done();
    return;
  }
  auto state = std::make_shared<State>();
  state->owner = this;
  state->start = app->now();
  state->duration = duration;
  state->curve = curve;
  state->step = std::move(step);
  state->done = std::move(done);
  mState = state;
  std::weak_ptr<State> weak = state;
  state->call = app->after(kFrame, [weak] {
    if (auto s = weak.lock()) tick(s);
  });
}

void FrameTicker::stop() {
  if (!mState) return;
  mState->call.cancel();
  mState->owner = nullptr;
  mState.reset();
}

void FrameTicker::tick(const std::shared_ptr<State>& state) {
  auto* app = Application::current();
  if (!app || !state->owner) return;
  // Progress comes from elapsed time, not from a count of frames, so late frames do not lengthen
  // the run.
  const double t = std::clamp((app->now() - state->start) / state->duration, 0.0, 1.0);
  // Halfway, at t = 0.5, EaseOut gives 1 - 0.125 = 0.875 and EaseInOut gives 0.25 * 2 = 0.5.
  const double k =
      state->curve == Curve::EaseOut ? 1 - (1 - t) * (1 - t) * (1 - t) : t * t * (3 - 2 * t);
  if (t >= 1) {
    // The ticker is over before its last step: a step that starts it again is not undone.
    state->owner->mState.reset();
    state->owner = nullptr;
    if (state->step) state->step(1);
    if (state->done) state->done();
    return;
  }
  if (state->step) state->step(k);
  if (!state->owner) return;  // the step stopped or restarted it
  std::weak_ptr<State> weak = state;
  state->call = app->after(kFrame, [weak] {
    if (auto s = weak.lock()) tick(s);
  });
}

}  // namespace platform::ui
