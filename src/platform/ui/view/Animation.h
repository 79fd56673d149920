// Animations on the run loop's clock: the changes are applied to the model at once and the
// completion runs after the duration with finished = true; a later animation with the same key
// replaces a running one, whose completion then runs at once with finished = false.
#pragma once

#include <functional>

#include "platform/ui/view/View.h"

namespace platform::ui {

void animate(double duration, const std::function<void()>& changes,
             std::function<void(bool finished)> completion = {}, const void* key = nullptr);

// Forgets every running animation without running its completion (the application ends).
void discardAnimations();

// Animations whose completion has not run yet.
std::size_t runningAnimations();

// What the renderer draws for a view while an animation moves it: the values between the ones
// it had before the animation and its model values, at the loop clock's time. False when the
// view is not being animated.
struct Presentation {
  Point center;
  Size size;
  double alpha = 1;
  Transform transform;
};
bool presentationOf(const View& view, Presentation& out);

}  // namespace platform::ui
