/*
 * Holds the screen, the windows in back-to-front order, the focused view and the state of a single
 * touch, and routes input among them. A touch starts at the view that hitTest finds; it then stays
 * with that view, turns into a pan for it or an ancestor, or turns into a long press, and touchUp
 * reports the end to whichever has it. Text goes to the focused view, while Escape has its own
 * chain of takers. Changes only ask for a frame through setNeedsDisplay; the renderer lays out and
 * draws the windows later.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <cmath>

#include "platform/log/PlatformLog.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Controller.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/DisplayScale.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/UiThread.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

Application* gCurrent = nullptr;

// A drag starts once the touch has moved this far from where it went down.
constexpr double kDragThreshold = 10;

}  // namespace

// The last field is true from kTabletMinWidth up, that width included.
ScreenSpec ScreenSpec::desktop(double width, double height, double scale) {
  return {width, height, scale, width >= kTabletMinWidth};
}

void requestDisplay() {
  if (gCurrent) gCurrent->setNeedsDisplay();
}

Application::Application(std::shared_ptr<dispatch::Dispatcher> dispatcher, ScreenSpec screen)
    : mDispatcher(std::move(dispatcher)), mScreen(screen) {
  mStart = mDispatcher->clock()->now();
  gCurrent = this;
  setUiOwnerThread(std::this_thread::get_id());
}

Application::~Application() {
  // The pending call captures this, so it must not fire once the application is gone.
  mTouch.longPressCall.cancel();
  AlertCenter::shared().reset();
  // Completions and delayed calls belong to this application's screens: none outlives it.
  discardAnimations();
  discardPerformRequests();
  // A newer application may have taken the place already, and then it keeps it.
  if (gCurrent == this) gCurrent = nullptr;
  clearUiOwnerThread();
}

Application* Application::current() { return gCurrent; }

double Application::now() const {
  return std::chrono::duration<double>(mDispatcher->clock()->now() - mStart).count();
}

dispatch::DelayedCall Application::after(double seconds, std::function<void()> fn) {
  // A negative delay counts as zero; 0.25 s becomes 250,000,000 ns.
  auto ns = std::chrono::nanoseconds(std::int64_t(std::max(0.0, seconds) * 1e9));
  return mDispatcher->main().after(ns, std::move(fn));
}

std::vector<Window*> Application::windows() const { return mWindows; }

void Application::setScreenSize(Size points) {
  checkUiThread("Application::setScreenSize");
  // Written as a negated test so that NaN is refused along with zero and negative sizes.
  if (!(points.width > 0 && points.height > 0)) {
    reportUiFault("a screen's size is positive (the window host keeps it at its minimum)");
    return;
  }
  const Size old{mScreen.width, mScreen.height};
  if (old == points) return;
  mScreen.width = points.width;
  mScreen.height = points.height;
  // Loops over a copy, since a change of frame may run code that adds or removes windows, which
  // would invalidate iterators into mWindows.
  for (Window* w : std::vector<Window*>(mWindows)) {
    w->setFrame(autoresizedFrame(w->frame(), w->autoresizingMask(), old, points));
  }
  setNeedsDisplay();
}

void Application::resetScreen(const ScreenSpec& screen) {
  checkUiThread("Application::resetScreen");
  // With windows open the setters do the work, so that frames follow the new size through their
  // autoresizing masks; with none, the spec is replaced whole.
  if (!mWindows.empty()) {
    setScale(screen.scale);
    setScreenSize({screen.width, screen.height});
    return;
  }
  if (!(screen.width > 0 && screen.height > 0 && screen.scale > 0)) {
    reportUiFault("a screen has a positive size and scale");
    return;
  }
  mScreen = screen;
  setNeedsDisplay();
}

void Application::setScale(double scale) {
  checkUiThread("Application::setScale");
  if (!(scale > 0)) {
    reportUiFault("a screen's scale is positive (DisplayScale.h keeps it within its bounds)");
    return;
  }
  if (scale == mScreen.scale) return;
  mScreen.scale = scale;
  setNeedsDisplay();
}

void Application::registerWindow(Window* w) {
  mWindows.push_back(w);
  windowLevelChanged();
}

void Application::unregisterWindow(Window* w) {
  std::erase(mWindows, w);
  // The list is sorted by level, so the key role passes to the frontmost window left.
  if (mKey == w) mKey = mWindows.empty() ? nullptr : mWindows.back();
  setNeedsDisplay();
}

void Application::makeKey(Window* w) {
  mKey = w;
  setNeedsDisplay();
}

void Application::windowLevelChanged() {
  // Stable, so windows of one level keep their order, and a newly registered one lands in front of
  // its equals.
  std::stable_sort(mWindows.begin(), mWindows.end(),
                   [](Window* a, Window* b) { return a->windowLevel() < b->windowLevel(); });
  setNeedsDisplay();
}

void Application::layoutWindows() {
  for (Window* w : std::vector<Window*>(mWindows)) w->layoutIfNeeded();
}

View* Application::hitTest(Point p) {
  // Layout comes first so that the test sees current frames; the windows are then tried from front
  // to back.
  layoutWindows();
  for (auto it = mWindows.rbegin(); it != mWindows.rend(); ++it) {
    Window* w = *it;
    if (w->hidden()) continue;
    if (View* v = w->hitTest(w->pointFromSuperview(p))) return v;
  }
  return nullptr;
}

Touch Application::makeTouch(Point p) const {
  return {p, mTouch.start, now()};
}

void Application::setFocusedView(View* v) {
  // Held weakly, so focus lapses when the view is destroyed.
  mFocused = v ? v->weak_from_this() : std::weak_ptr<View>{};
  setNeedsDisplay();
}

void Application::touchDown(Point p) {
  checkUiThread("Application::touchDown");
  // One touch is tracked at a time: a second touch down cancels the first.
  if (mTouch.active) touchCancel();
  mTouch = TouchState{};
  View* hit = hitTest(p);
  mTouch.active = true;
  mTouch.start = mTouch.last = p;
  mTouch.startTime = mTouch.lastTime = now();
  if (!hit) return;
  mTouch.target = hit->weak_from_this();
  // Focus follows taps: a view that takes text keeps it, anything else drops it.
  if (!hit->acceptsTextInput() && focusedView()) setFocusedView(nullptr);
  // Collects long presses from the hit view outwards, so the front entry is the innermost one; its
  // duration sets the timer, and it alone is fired.
  for (View* v = hit; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      if (g->enabled() && dynamic_cast<LongPressGestureRecognizer*>(g.get())) {
        mTouch.longPresses.push_back(g);
      }
    }
  }
  if (!mTouch.longPresses.empty()) {
    double wait = 0.5;
    if (auto g = std::dynamic_pointer_cast<LongPressGestureRecognizer>(
            mTouch.longPresses.front().lock())) {
      wait = g->minimumPressDuration;
    }
    mTouch.longPressCall = after(wait, [this] { fireLongPress(); });
  }
  // The handler may take the view out of the tree; this reference keeps it alive until the call
  // returns.
  auto keep = hit->shared_from_this();
  hit->touchesBegan(makeTouch(p));
}

void Application::fireLongPress() {
  if (!mTouch.active || mTouch.panning) return;
  auto g = mTouch.longPresses.empty() ? nullptr : mTouch.longPresses.front().lock();
  if (!g) return;
  // Set before the callbacks, so that later moves and the lift go to the recognizer. The view
  // under the touch gets a cancel now and no touchesEnded later.
  mTouch.longPressed = true;
  if (auto t = mTouch.target.lock()) t->touchesCancelled(makeTouch(mTouch.last));
  g->fire(GestureState::Began, mTouch.last);
}

void Application::touchMove(Point p) {
  checkUiThread("Application::touchMove");
  if (!mTouch.active) return;
  double t = now();
  // Velocity comes from the latest step alone: 10 points in 0.02 s give 500 points per second. A
  // move at the same clock time keeps the earlier value, which avoids dividing by zero.
  if (t > mTouch.lastTime) {
    double dt = t - mTouch.lastTime;
    mTouch.velocity = {(p.x - mTouch.last.x) / dt, (p.y - mTouch.last.y) / dt};
  }
  mTouch.last = p;
  mTouch.lastTime = t;
  Point tr{p.x - mTouch.start.x, p.y - mTouch.start.y};
  if (mTouch.longPressed) {
    if (auto g = mTouch.longPresses.front().lock()) g->fire(GestureState::Changed, p);
    return;
  }
  // A move of (6, 8) from the start has length 10 and counts as a drag. The long press is dropped
  // even when no view accepts the pan; in that case the views are asked again on the next move.
  if (!mTouch.panning && std::hypot(tr.x, tr.y) >= kDragThreshold) {
    mTouch.longPressCall.cancel();
    auto target = mTouch.target.lock();
    // The innermost view that accepts the pan takes it, and the touched view is told that its
    // touch is cancelled.
    for (View* v = target.get(); v; v = v->superview()) {
      if (v->acceptsPan(mTouch.start, tr)) {
        mTouch.panning = true;
        mTouch.panner = v->weak_from_this();
        if (target) target->touchesCancelled(makeTouch(p));
        break;
      }
    }
  }
  if (mTouch.panning) {
    if (auto pan = mTouch.panner.lock()) pan->panChanged(tr);
    return;
  }
  if (auto target = mTouch.target.lock()) target->touchesMoved(makeTouch(p));
}

void Application::touchUp(Point p) {
  checkUiThread("Application::touchUp");
  if (!mTouch.active) return;
  // The state is moved out and reset before any callback, so a handler that starts or cancels a
  // touch does not meet the finished one.
  TouchState done = std::move(mTouch);
  mTouch = TouchState{};
  done.longPressCall.cancel();
  Point tr{p.x - done.start.x, p.y - done.start.y};
  if (done.longPressed) {
    if (auto g = done.longPresses.front().lock()) g->fire(GestureState::Ended, p);
    return;
  }
  if (done.panning) {
    // A touch that rested before lifting has no velocity left.
    Point v = (now() - done.lastTime) > 0.1 ? Point{} : done.velocity;
    if (auto pan = done.panner.lock()) pan->panEnded(tr, v);
    return;
  }
  auto target = done.target.lock();
  if (target) {
    // Built by hand because makeTouch reads its start from mTouch, which has been reset by now.
    Touch t{p, done.start, now()};
    target->touchesEnded(t);
  }
}

void Application::touchCancel() {
  if (!mTouch.active) return;
  TouchState done = std::move(mTouch);
  mTouch = TouchState{};
  done.longPressCall.cancel();
  // A cancelled pan ends at its last translation with zero velocity, so no fling follows from it.
  if (done.panning) {
    if (auto pan = done.panner.lock()) pan->panEnded({done.last.x - done.start.x, done.last.y - done.start.y}, {});
  } else if (auto t = done.target.lock()) {
    t->touchesCancelled({done.last, done.start, now()});
  }
}

void Application::memoryWarning() {
  checkUiThread("Application::memoryWarning");
  // Controllers go first, so that images they let go of are already released when the purge runs.
  for (Window* w : std::vector<Window*>(mWindows)) {
    if (auto root = w->rootViewController()) root->didReceiveMemoryWarning();
  }
  UiImage::purgeUnusedNamedImages();
}

void Application::wheel(Point p, double dx, double dy) {
  checkUiThread("Application::wheel");
  // The innermost view that returns true uses up the wheel step; the others pass it to their
  // superview.
  for (View* v = hitTest(p); v; v = v->superview()) {
    if (v->scrollByWheel(dx, dy)) return;
  }
}

void Application::keyText(const std::string& utf8) {
  checkUiThread("Application::keyText");
  if (auto f = mFocused.lock()) f->insertText(utf8);
}

void Application::keyPress(Key key) {
  checkUiThread("Application::keyPress");
  auto f = mFocused.lock();
  switch (key) {
    case Key::Escape:
      // The first taker ends the chain: a visible alert, then the back handler, then the key
      // window's root controller.
      if (AlertCenter::shared().cancelVisible()) break;
      if (mBackHandler && mBackHandler()) break;
      if (mKey && mKey->rootViewController()) mKey->rootViewController()->goBack();
      break;
    case Key::Backspace:
      if (f) f->deleteBackward();
      break;
    case Key::Return:
      if (f) f->returnPressed();
      break;
    default:
      break;
  }
}

}  // namespace platform::ui
