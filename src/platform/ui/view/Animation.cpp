/*
 * Applies an animation's changes to the views at once and keeps, per view, the values to draw from
 * and to. animate() compares a snapshot taken before the changes with the model after them, and
 * presentationOf() blends the two by the application's clock when asked. One id ties an
 * animation's entries in gRunning, gByKey and gMoving together, and finish() removes them all,
 * whether the timer fires or a newer animation takes the key.
 */
#include "platform/ui/view/Animation.h"

#include <map>
#include <memory>

#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

#include <algorithm>

namespace platform::ui {
namespace {

struct Running {
  std::function<void(bool)> completion;
  dispatch::DelayedCall call;
};

struct Moving {
  std::uint64_t id;
  std::weak_ptr<View> view;
  Presentation from, to;
  double start, duration;
};

Presentation modelOf(const View& v) { return {v.center(), v.bounds().size, v.alpha(), v.transform()}; }

bool samePresentation(const Presentation& a, const Presentation& b) {
  return a.center == b.center && a.size == b.size && a.alpha == b.alpha && a.transform == b.transform;
}

void snapshot(View& v, std::vector<std::pair<std::weak_ptr<View>, Presentation>>& out) {
  out.emplace_back(v.weak_from_this(), modelOf(v));
  for (auto& s : v.subviews()) snapshot(*s, out);
}

std::map<const View*, Moving> gMoving;

std::map<std::uint64_t, std::shared_ptr<Running>> gRunning;
std::map<const void*, std::uint64_t> gByKey;
std::uint64_t gNext = 0;

// Clears the id from every table before the completion runs, so the completion may start another
// animation, even with the same key. An id already gone is ignored, so no completion runs twice.
void finish(std::uint64_t id, bool finished) {
  auto it = gRunning.find(id);
  if (it == gRunning.end()) return;
  auto r = it->second;
  gRunning.erase(it);
  for (auto k = gByKey.begin(); k != gByKey.end();) {
    k = k->second == id ? gByKey.erase(k) : std::next(k);
  }
  r->call.cancel();
  std::erase_if(gMoving, [id](auto& m) { return m.second.id == id; });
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
  auto* app = Application::current();
  // What every view looked like before: views the changes move are drawn moving from there.
  std::vector<std::pair<std::weak_ptr<View>, Presentation>> before;
  // Without a positive duration nothing is snapshotted, so no Moving entry is made and
  // presentationOf() never divides by zero; the completion still comes through the timer.
  if (app && duration > 0) {
    for (Window* w : app->windows()) snapshot(*w, before);
  }
  if (changes) changes();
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
  for (auto& [weak, from] : before) {
    auto v = weak.lock();
    if (!v) continue;
    Presentation to = modelOf(*v);
    if (samePresentation(from, to)) continue;
    // A view still moving starts from where it is drawn now.
    Presentation shown;
    if (presentationOf(*v, shown)) from = shown;
    // Replaces an entry left by an older animation, whose finish() then passes this view over
    // because the ids differ.
    gMoving[v.get()] = Moving{id, v, from, to, app->now(), duration};
  }
  app->setNeedsDisplay();
}

std::size_t runningAnimations() { return gRunning.size(); }

void discardAnimations() {
  for (auto& [id, r] : gRunning) r->call.cancel();
  gRunning.clear();
  gByKey.clear();
  gMoving.clear();
}

bool presentationOf(const View& view, Presentation& out) {
  auto it = gMoving.find(&view);
  auto* app = Application::current();
  // The map is keyed by address, so the expiry check stops a new view at a reused address from
  // picking up an old entry.
  if (it == gMoving.end() || !app || it->second.view.expired()) return false;
  const Moving& m = it->second;
  // Eased in and out: slow at both ends.
  double t = std::clamp((app->now() - m.start) / m.duration, 0.0, 1.0);
  // A quarter of the time gives 0.25 * 0.25 * 2.5 = 0.156, so an alpha going from 0 to 1 is drawn
  // at about 0.16.
  t = t * t * (3 - 2 * t);
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  out.center = {mix(m.from.center.x, m.to.center.x), mix(m.from.center.y, m.to.center.y)};
  out.size = {mix(m.from.size.width, m.to.size.width), mix(m.from.size.height, m.to.size.height)};
  out.alpha = mix(m.from.alpha, m.to.alpha);
  const Transform& a = m.from.transform;
  const Transform& b = m.to.transform;
  out.transform = {mix(a.a, b.a), mix(a.b, b.b), mix(a.c, b.c), mix(a.d, b.d), mix(a.tx, b.tx), mix(a.ty, b.ty)};
  app->setNeedsDisplay();  // the next frame moves on
  return true;
}

}  // namespace platform::ui
