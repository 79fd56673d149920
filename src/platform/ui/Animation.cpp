/*
 * Keeps a record of each running animation under its id and, when a key was given, finds that id
 * by key; the timer and a later animation with the same key both end a record through finish.
 */
#include "platform/ui/Animation.h"

#include <map>
#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/UiThread.h"

namespace platform::ui {
namespace {

struct Running {
  std::function<void(bool)> completion;
  dispatch::DelayedCall call;
};

std::map<std::uint64_t, std::shared_ptr<Running>> gRunning;
std::map<const void*, std::uint64_t> gByKey;
std::uint64_t gNext = 0;

void finish(std::uint64_t id, bool finished) {
  auto it = gRunning.find(id);
  if (it == gRunning.end()) return;
  // The record leaves both maps before the completion runs, so a completion may start another
  // animation with the same key without ending this one twice.
  auto r = it->second;
  gRunning.erase(it);
  for (auto k = gByKey.begin(); k != gByKey.end();) {
    k = k->second == id ? gByKey.erase(k) : std::next(k);
  }
  r->call.cancel();
  if (r->completion) r->completion(finished);
}

}  // namespace

void animate(double duration, const std::function<void()>& changes,
             std::function<void(bool)> completion, const void* key) {
  checkUiThread("animate");
  if (key) {
    auto k = gByKey.find(key);
    if (k != gByKey.end()) finish(k->second, false);
  }
  if (changes) changes();
  auto* app = Application::current();
  // With no application there is no clock to wait on, so the completion runs at once.
  if (!app) {
    if (completion) completion(true);
    return;
  }
  const std::uint64_t id = ++gNext;
  auto r = std::make_shared<Running>();
  r->completion = std::move(completion);
  gRunning[id] = r;
  if (key) gByKey[key] = id;
  r->call = app->after(std::max(0.0, duration), [id] { finish(id, true); });
  app->setNeedsDisplay();
}

std::size_t runningAnimations() { return gRunning.size(); }

}  // namespace platform::ui
