// Delayed calls by target and name: a call made after a delay on the main loop, cancelled by
// (target, name, object) or by target. The target is held weakly: a call whose target is gone
// does not run.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

void performAfterDelay(std::weak_ptr<void> target, const std::string& name, const void* object,
                       double seconds, std::function<void()> call);
// Cancels the waiting calls of the target with this name and object.
void cancelPreviousPerformRequests(const void* target, const std::string& name, const void* object);
// Cancels every waiting call of the target.
void cancelPreviousPerformRequests(const void* target);
std::size_t waitingPerformRequests();
// Forgets every waiting call (the application ends).
void discardPerformRequests();

}  // namespace platform::ui
