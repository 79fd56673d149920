#include "platform/ui/view/RepeatingTimer.h"

#include "platform/ui/view/Application.h"

namespace platform::ui {

struct RepeatingTimer::State {
  double seconds = 0;
  std::function<void()> call;
  dispatch::DelayedCall pending;
  bool stopped = false;
};

void RepeatingTimer::start(double seconds, std::function<void()> call) {
  stop();
  // A zero or negative interval would spin the loop; it counts as one frame.
  auto state = std::make_shared<State>();
  state->seconds = seconds > 0 ? seconds : 1.0 / 60;
  state->call = std::move(call);
  mState = state;
  schedule(state);
}

void RepeatingTimer::stop() {
  if (!mState) return;
  mState->stopped = true;
  mState->pending.cancel();
  mState.reset();
}

double RepeatingTimer::interval() const { return mState ? mState->seconds : 0; }

void RepeatingTimer::schedule(const std::shared_ptr<State>& state) {
  auto* app = Application::current();
  if (!app) return;
  std::weak_ptr<State> weak = state;
  state->pending = app->after(state->seconds, [weak] {
    auto s = weak.lock();
    if (!s || s->stopped) return;
    // Scheduled before the call, so a call that stops the timer cancels the next one too.
    schedule(s);
    auto call = s->call;
    if (call) call();
  });
}

}  // namespace platform::ui
