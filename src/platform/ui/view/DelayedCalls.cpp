/*
 * Calls made after a delay that can still be cancelled by target, name and object.
 * performAfterDelay hands a closure to the application's scheduler and records a request under a
 * fresh id; the cancel functions search the list, cancel the scheduled call and drop the entry. A
 * closure that comes due removes its own entry by id, so the list holds only calls still waiting.
 */
#include "platform/ui/view/DelayedCalls.h"

#include <list>

#include "platform/dispatch/Task.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

struct Request {
  std::uint64_t id;
  const void* target;
  std::string name;
  const void* object;
  dispatch::DelayedCall call;
};

// Only touched on the main thread.
std::list<Request> gRequests;
std::uint64_t gNextId = 0;

void forget(std::uint64_t id) {
  gRequests.remove_if([id](const Request& r) { return r.id == id; });
}

}  // namespace

void performAfterDelay(std::weak_ptr<void> target, const std::string& name, const void* object,
                       double seconds, std::function<void()> call) {
  checkUiThread("performAfterDelay");
  auto* app = Application::current();
  auto t = target.lock();
  if (!app || !t) return;
  const std::uint64_t id = ++gNextId;
  // The entry goes before the call runs, so a call that schedules or cancels under the same name
  // acts on other requests, not on its own.
  auto delayed = app->after(seconds, [id, target, call = std::move(call)] {
    forget(id);
    if (auto alive = target.lock()) call();
  });
  gRequests.push_back({id, t.get(), name, object, delayed});
}

void cancelPreviousPerformRequests(const void* target, const std::string& name, const void* object) {
  checkUiThread("cancelPreviousPerformRequests");
  gRequests.remove_if([&](Request& r) {
    if (r.target != target || r.name != name || r.object != object) return false;
    r.call.cancel();
    return true;
  });
}

void cancelPreviousPerformRequests(const void* target) {
  checkUiThread("cancelPreviousPerformRequests");
  gRequests.remove_if([&](Request& r) {
    if (r.target != target) return false;
    r.call.cancel();
    return true;
  });
}

std::size_t waitingPerformRequests() { return gRequests.size(); }

void discardPerformRequests() {
  for (auto& r : gRequests) r.call.cancel();
  gRequests.clear();
}

}  // namespace platform::ui
