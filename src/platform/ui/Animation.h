// Animations on the run loop's clock: the changes are applied to the model at once and the
// completion runs after the duration with finished = true; a later animation with the same key
// replaces a running one, whose completion then runs at once with finished = false.
#pragma once

#include <functional>

namespace platform::ui {

void animate(double duration, const std::function<void()>& changes,
             std::function<void(bool finished)> completion = {}, const void* key = nullptr);

// Animations whose completion has not run yet.
std::size_t runningAnimations();

}  // namespace platform::ui
