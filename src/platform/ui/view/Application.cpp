/*
 * Routes touches, pointer moves, the wheel, pinches and keys to the views of the registered
 * windows, and keeps what must last between events: the touch in progress, the focus, the hovered
 * chain and the damage. Pointer input starts with hitTest(), which lays the windows out and
 * searches from the highest level down. Keys go to the focused view, or with none to the front
 * controller, and end in defaultKey() if not handled. A touch runs from touchDown() through
 * touchMove() to touchUp() or touchCancel() and may become a long press or a pan on the way; its
 * views and recognizers are held weakly and locked again at each step.
 */
#include "platform/ui/view/Application.h"

#include <algorithm>
#include <cmath>

#include "platform/log/PlatformLog.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/controls/TapGesture.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/Keyboard.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/DelayedCalls.h"
#include "platform/ui/view/ScrollView.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {
namespace {

Application* gCurrent = nullptr;

// A drag starts once the touch has moved this far from where it went down.
constexpr double kDragThreshold = 10;
// A press this soon after the last one, this close to it, continues a double click.
constexpr double kMultiClickSeconds = 0.4;
constexpr double kMultiClickDistance = 5;

// Climbs to the root because a hidden ancestor hides the view too. Alpha is tested view by view
// and not multiplied, so a view at 0.05 inside another at 0.05 still counts as visible.
bool visibleUpTo(const View* v) {
  for (; v; v = v->superview()) {
    if (v->hidden() || v->alpha() < 0.01) return false;
  }
  return true;
}

// The part of the view a person sees (window points): inside every ancestor that clips and
// inside its window.
Rect visibleRect(const View& v) {
  Rect r = v.convertRectToView(v.bounds(), nullptr);
  for (const View* a = v.superview(); a && !r.isEmpty(); a = a->superview()) {
    if (a->clipsToBounds() || !a->superview())
      r = r.intersection(a->convertRectToView(a->bounds(), nullptr));
  }
  return r;
}

// Reading order: top to bottom in rows (views whose middles lie within the first one's height
// share its row), left to right within a row.
void sortInReadingOrder(std::vector<std::pair<View*, Rect>>& views) {
  std::stable_sort(views.begin(), views.end(),
                   [](const auto& a, const auto& b) { return a.second.minY() < b.second.minY(); });
  // Each row is measured against its first view alone. If that one spans y 0 to 40, a view with
  // its middle at 30 joins the row and one with its middle at 60 starts the next. The views must
  // already be sorted by top edge for this single pass to work.
  for (std::size_t i = 0; i < views.size();) {
    std::size_t j = i + 1;
    while (j < views.size() && views[j].second.midY() < views[i].second.maxY()) ++j;
    std::stable_sort(
        views.begin() + std::ptrdiff_t(i), views.begin() + std::ptrdiff_t(j),
        [](const auto& a, const auto& b) { return a.second.minX() < b.second.minX(); });
    i = j;
  }
}

// The first scroll view of the subtree that scrolls up and down, depth first.
ScrollView* firstVerticalScroller(View& v) {
  // A hidden view rules out its whole subtree. A scroll view whose content has no vertical range
  // is not returned, but its subviews are still searched.
  if (v.hidden()) return nullptr;
  if (auto* s = dynamic_cast<ScrollView*>(&v);
      s && s->scrollEnabled && s->maxOffset().y > s->minOffset().y) {
    return s;
  }
  for (auto& sub : v.subviews()) {
    if (ScrollView* s = firstVerticalScroller(*sub)) return s;
  }
  return nullptr;
}

}  // namespace

ScreenSpec ScreenSpec::desktop(double width, double height, double scale) {
  return {width, height, scale, false};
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
  // The pending call captures this application, so it must not fire once the object is gone.
  mTouch.longPressCall.cancel();
  AlertCenter::shared().reset();
  // Completions and delayed calls belong to this application's screens: none outlives it.
  discardAnimations();
  discardPerformRequests();
  if (gCurrent == this) gCurrent = nullptr;
  clearUiOwnerThread();
}

Application* Application::current() { return gCurrent; }

double Application::now() const {
  return std::chrono::duration<double>(mDispatcher->clock()->now() - mStart).count();
}

dispatch::DelayedCall Application::after(double seconds, std::function<void()> fn) {
  // A negative delay counts as zero, and 0.5 seconds becomes 500,000,000 nanoseconds.
  auto ns = std::chrono::nanoseconds(std::int64_t(std::max(0.0, seconds) * 1e9));
  return mDispatcher->main().after(ns, std::move(fn));
}

std::vector<Window*> Application::windows() const { return mWindows; }

void Application::addDamage(const Rect& r) {
  if (r.isEmpty()) return;
  // A flood of small rectangles becomes everything: bounded whatever the screens do.
  if (mDamage.size() >= 256) {
    // With 256 rectangles held, the next one drops them all and marks everything as damaged.
    // Further rectangles are not stored until takeDamage() clears the flag.
    mFullDamage = true;
    mDamage.clear();
  } else if (!mFullDamage) {
    mDamage.push_back(r);
  }
  mNeedsDisplay = true;
}

bool Application::takeDamage(std::vector<Rect>& out) {
  // The flag is read before it is cleared, and the rectangles are appended to whatever the caller
  // already has in the list. The request for a frame is separate and stays set until
  // clearNeedsDisplay().
  const bool full = mFullDamage;
  out.insert(out.end(), mDamage.begin(), mDamage.end());
  mDamage.clear();
  mFullDamage = false;
  return full;
}

void Application::setScreenSize(Size points) {
  checkUiThread("Application::setScreenSize");
  // Written as a negated test so that a NaN size is refused along with zero and negative ones.
  if (!(points.width > 0 && points.height > 0)) {
    reportUiFault("a screen's size is positive (the window host keeps it at its minimum)");
    return;
  }
  const Size old{mScreen.width, mScreen.height};
  if (old == points) return;
  mScreen.width = points.width;
  mScreen.height = points.height;
  // The new size is stored before the windows are resized, so code that runs during the resize
  // reads the new screen. The loop goes over a copy, so a window registered or unregistered
  // meanwhile does not invalidate the iteration.
  for (Window* w : std::vector<Window*>(mWindows)) {
    w->setFrame(autoresizedFrame(w->frame(), w->autoresizingMask(), old, points));
  }
  invalidateScreen();
}

void Application::resetScreen(const ScreenSpec& screen) {
  checkUiThread("Application::resetScreen");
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
  invalidateScreen();
}

void Application::setScale(double scale) {
  checkUiThread("Application::setScale");
  if (!(scale > 0)) {
    reportUiFault("a screen's scale is positive (DisplayScale.h keeps it within its bounds)");
    return;
  }
  if (scale == mScreen.scale) return;
  mScreen.scale = scale;
  invalidateScreen();
}

void Application::registerWindow(Window* w) {
  // Appended last and then stably sorted, so a new window ends up above the others of its own
  // level and below any higher level.
  mWindows.push_back(w);
  windowLevelChanged();
}

void Application::unregisterWindow(Window* w) {
  std::erase(mWindows, w);
  // When the key window goes, the highest window left becomes key, since the list is in level
  // order.
  if (mKey == w) mKey = mWindows.empty() ? nullptr : mWindows.back();
  invalidateScreen();
}

void Application::makeKey(Window* w) {
  mKey = w;
  setNeedsDisplay();
}

void Application::windowLevelChanged() {
  std::stable_sort(mWindows.begin(), mWindows.end(),
                   [](Window* a, Window* b) { return a->windowLevel() < b->windowLevel(); });
  invalidateScreen();
}

void Application::layoutWindows() {
  for (Window* w : std::vector<Window*>(mWindows)) w->layoutIfNeeded();
}

View* Application::hitTest(Point p) {
  layoutWindows();
  // From the highest window down: the first one to return a view wins, and a window that returns
  // none lets the point through to the one below.
  for (auto it = mWindows.rbegin(); it != mWindows.rend(); ++it) {
    Window* w = *it;
    if (w->hidden()) continue;
    if (View* v = w->hitTest(w->pointFromSuperview(p))) return v;
  }
  return nullptr;
}

// Reads the start and the tap count from mTouch, so it is valid only while that touch is still
// there. touchUp() and touchCancel() reset mTouch first and therefore build their Touch from the
// saved state.
Touch Application::makeTouch(Point p) const { return {p, mTouch.start, now(), mTouch.tapCount}; }

Window* Application::modalWindow() const {
  // An alert takes every key and every press while it shows; otherwise the key window does.
  if (Window* alert = AlertCenter::shared().window(); alert && !alert->hidden()) return alert;
  if (mKey && !mKey->hidden()) return mKey;
  return nullptr;
}

View* Application::focusedView() const {
  auto f = mFocused.lock();
  if (!f) return nullptr;
  Window* modal = modalWindow();
  // The stored focus is only masked here, not cleared. A view covered by an alert reports no focus
  // while the alert shows and has it again afterwards, provided nothing else changed it.
  if (!modal || f->window() != modal || !visibleUpTo(f.get())) return nullptr;
  return f.get();
}

void Application::setFocusedView(View* v) { setFocus(v, false); }

void Application::setFocus(View* v, bool byKeyboard) {
  checkUiThread("Application::setFocusedView");
  auto old = mFocused.lock();
  mFocusRingVisible = byKeyboard && v;
  // Setting the same view again may only switch the ring on or off, so it is redrawn without a
  // focusChanged() call.
  if (old.get() == v) {
    if (v) v->setNeedsDisplay();
    return;
  }
  // Keeps the new view alive while the old one hears that it lost the focus, since that call may
  // remove views. mFocused is changed before either call, so both already see the new focus.
  auto keep = v ? v->shared_from_this() : nullptr;
  mFocused = v ? v->weak_from_this() : std::weak_ptr<View>{};
  if (old) {
    old->setNeedsDisplay();
    old->focusChanged(false, byKeyboard);
  }
  if (v) {
    v->setNeedsDisplay();
    v->focusChanged(true, byKeyboard);
  }
  setNeedsDisplay();
}

std::vector<View*> Application::focusableViews() {
  layoutWindows();
  std::vector<std::pair<View*, Rect>> found;
  Window* root = modalWindow();
  if (!root) return {};
  const Rect screen = screenBounds();
  std::function<void(View&)> walk = [&](View& v) {
    // Returning here leaves out the subviews as well: nothing inside a hidden, transparent or
    // non-interactive view can take the focus.
    if (v.hidden() || v.alpha() < 0.01 || !v.userInteractionEnabled()) return;
    if (v.canBecomeFocused()) {
      // On screen and not covered: a press at the middle of what shows of it reaches it.
      const Rect r = visibleRect(v).intersection(screen);
      if (!r.isEmpty()) {
        View* hit = hitTest(r.center());
        // A hit on a descendant counts too, because a view such as a label inside a button may be
        // what lies at the middle.
        if (hit && (hit == &v || hit->isDescendantOf(&v))) found.emplace_back(&v, r);
      }
    }
    for (auto& s : v.subviews()) walk(*s);
  };
  walk(*root);
  sortInReadingOrder(found);
  std::vector<View*> out;
  for (auto& f : found) out.push_back(f.first);
  return out;
}

bool Application::focusNext(bool backward) {
  checkUiThread("Application::focusNext");
  const std::vector<View*> views = focusableViews();
  if (views.empty()) return false;
  View* current = focusedView();
  auto it = std::find(views.begin(), views.end(), current);
  std::size_t next = 0;
  // With no focus, or a focused view that is not in the list, Tab starts at the first view and
  // backward at the last.
  if (it == views.end()) {
    next = backward ? views.size() - 1 : 0;
  } else {
    const std::size_t at = std::size_t(it - views.begin());
    // Adding the size before subtracting keeps the unsigned index from going below zero: with
    // three views, backward from 0 gives (0 + 3 - 1) % 3 = 2.
    next = backward ? (at + views.size() - 1) % views.size() : (at + 1) % views.size();
  }
  setFocus(views[next], true);
  return true;
}

bool Application::wantsTextInput() {
  View* f = focusedView();
  return f && f->acceptsTextInput();
}

Rect Application::textInputRect() {
  View* f = focusedView();
  if (!f) return {};
  // The layout must be current before the conversion, or the rectangle would be placed by old
  // frames.
  layoutWindows();
  return f->convertRectToView(f->textInputRect(), nullptr);
}

std::string Application::clipboardText() const {
  // The getter and the setter are tested separately, so connect both together: with only one
  // connected, text would be written in one place and read from another.
  return mClipboardGet ? mClipboardGet() : mClipboard;
}

void Application::setClipboardText(const std::string& utf8) {
  if (mClipboardSet) {
    mClipboardSet(utf8);
  } else {
    mClipboard = utf8;
  }
}

void Application::setClipboard(std::function<std::string()> get,
                               std::function<void(const std::string&)> set) {
  mClipboardGet = std::move(get);
  mClipboardSet = std::move(set);
}

void Application::drop(const Drop& d) {
  checkUiThread("Application::drop");
  // A drop with neither files nor anything else is ignored, even if filesLeftOut is set.
  if (d.files.empty() && !d.notFiles) return;
  if (d.files.size() > kMaxDroppedFiles) {
    reportUiFault("a drop holds at most kMaxDroppedFiles files (the window host counts the rest)");
    Drop bounded = d;
    // The excess is counted before the list is cut: 1003 files add 3 to filesLeftOut and leave
    // 1000 in the list.
    bounded.filesLeftOut += bounded.files.size() - kMaxDroppedFiles;
    bounded.files.resize(kMaxDroppedFiles);
    if (mDropHandler) mDropHandler(bounded);
    return;
  }
  if (mDropHandler) mDropHandler(d);
}

// Compares the old chain of hovered views with the new one, so an ancestor common to both hears
// nothing when the pointer moves between its subviews. Both lists are complete, and hold their
// views strongly, before the first hoverChanged() call, because such a call may change the view
// tree. Views that were left are told before those that were entered.
void Application::setHovered(View* v) {
  std::vector<View*> chain;
  for (View* a = v; a; a = a->superview()) chain.push_back(a);
  std::vector<std::shared_ptr<View>> left;
  for (auto& w : mHovered) {
    auto h = w.lock();
    if (h && std::find(chain.begin(), chain.end(), h.get()) == chain.end()) left.push_back(h);
  }
  std::vector<std::shared_ptr<View>> entered;
  for (View* a : chain) {
    if (!a->mHovered) entered.push_back(a->shared_from_this());
  }
  mHovered.clear();
  for (View* a : chain) mHovered.push_back(a->weak_from_this());
  for (auto& h : left) {
    h->mHovered = false;
    h->hoverChanged(false);
  }
  for (auto& h : entered) {
    h->mHovered = true;
    h->hoverChanged(true);
  }
  mCursor = v ? v->cursor() : Cursor::Arrow;
}

void Application::pointerMoved(Point p) {
  checkUiThread("Application::pointerMoved");
  mPointer = p;
  if (mTouch.active) return;  // a press in progress keeps what it began on
  setHovered(hitTest(p));
}

View* Application::hoveredView() const {
  return mHovered.empty() ? nullptr : mHovered.front().lock().get();
}

void Application::pointerLeft() {
  checkUiThread("Application::pointerLeft");
  mPointer.reset();
  setHovered(nullptr);
}

bool Application::secondaryClick(Point p) {
  checkUiThread("Application::secondaryClick");
  if (mTouch.active) return false;
  View* hit = hitTest(p);
  for (View* v = hit; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      if (!g->enabled() || !dynamic_cast<LongPressGestureRecognizer*>(g.get())) continue;
      // The recognizer and the hit view are held through both calls, since the command they run
      // may remove them from the screen. Began and Ended follow each other at once because no
      // press is held.
      auto keep = g;
      auto keepView = hit->shared_from_this();
      g->fire(GestureState::Began, p);
      g->fire(GestureState::Ended, p);
      return true;
    }
  }
  return false;
}

void Application::touchDown(Point p) {
  checkUiThread("Application::touchDown");
  if (mTouch.active) touchCancel();
  mTouch = TouchState{};
  View* hit = hitTest(p);
  mTouch.active = true;
  mTouch.start = mTouch.last = p;
  mTouch.startTime = mTouch.lastTime = now();
  // The time is measured from the previous press and not from the first: presses at 1.0, 1.3 and
  // 1.6 seconds on one spot count 1, 2 and 3. mLastDownTime starts at -1, so the very first press
  // never continues another.
  const bool again = mLastDownTime >= 0 && mTouch.startTime - mLastDownTime <= kMultiClickSeconds &&
                     std::hypot(p.x - mLastDown.x, p.y - mLastDown.y) <= kMultiClickDistance;
  mTapCount = again ? mTapCount + 1 : 1;
  mTouch.tapCount = mTapCount;
  mLastDown = p;
  mLastDownTime = mTouch.startTime;
  // The pointer took over from the keyboard: no ring until the next Tab.
  if (mFocusRingVisible) {
    mFocusRingVisible = false;
    setNeedsDisplay();
  }
  // A press on nothing stays active without a target, so later moves and the release find no view
  // to tell. The focus is left as it was.
  if (!hit) return;
  mTouch.target = hit->weak_from_this();
  // Focus follows presses: a view that takes text keeps it, anything else drops it unless it
  // is one that leaves the focus alone.
  bool keepFocus = hit->acceptsTextInput();
  for (View* v = hit; v && !keepFocus; v = v->superview()) keepFocus = Keyboard::keepsUpOnPress(*v);
  if (!keepFocus && mFocused.lock()) setFocus(nullptr, false);
  // Collected from the touched view up, so the front entry, the one that is timed and fired, is
  // the nearest. Unlike the taps below, this search does not stop at an enabled control.
  for (View* v = hit; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      if (g->enabled() && dynamic_cast<LongPressGestureRecognizer*>(g.get())) {
        mTouch.longPresses.push_back(g);
      }
    }
  }
  // Tap recognizers from the touched view up; an enabled control keeps its tap to itself.
  for (View* v = hit; v; v = v->superview()) {
    for (auto& g : v->gestureRecognizers()) {
      auto tap = std::dynamic_pointer_cast<TapGestureRecognizer>(g);
      if (tap && tap->enabled()) {
        mTouch.taps.push_back(tap);
        tap->touchBegan(p);
      }
    }
    if (auto* control = dynamic_cast<Control*>(v); control && control->enabled()) break;
  }
  if (!mTouch.longPresses.empty()) {
    double wait = 0.5;
    if (auto g = std::dynamic_pointer_cast<LongPressGestureRecognizer>(
            mTouch.longPresses.front().lock())) {
      wait = g->minimumPressDuration;
    }
    mTouch.longPressCall = after(wait, [this] { fireLongPress(); });
  }
  // Holds the view for the length of the call, as its handler may take it off the screen.
  auto keep = hit->shared_from_this();
  hit->touchesBegan(makeTouch(p));
}

void Application::fireLongPress() {
  // The timer may find the touch over or already panning, and then does nothing.
  if (!mTouch.active || mTouch.panning) return;
  auto g = mTouch.longPresses.empty() ? nullptr : mTouch.longPresses.front().lock();
  if (!g) return;
  // From here on touchMove() sends Changed and touchUp() sends Ended to this recognizer. The taps
  // fail and the target's touch is cancelled, so the same press does not also act as a tap.
  mTouch.longPressed = true;
  failTaps(mTouch);
  if (auto t = mTouch.target.lock()) t->touchesCancelled(makeTouch(mTouch.last));
  g->fire(GestureState::Began, mTouch.last);
}

void Application::touchMove(Point p) {
  checkUiThread("Application::touchMove");
  if (!mTouch.active) return;
  double t = now();
  // Two events at the same clock time keep the earlier velocity and avoid a division by zero. A
  // move of 5 points in 0.01 seconds gives 500 points per second.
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
  if (!mTouch.panning && std::hypot(tr.x, tr.y) >= kDragThreshold) {
    // Reaching the threshold ends the chance of a long press even when no view accepts the pan. A
    // move of (6, 8) is exactly 10 points and is enough.
    mTouch.longPressCall.cancel();
    auto target = mTouch.target.lock();
    // The nearest view that accepts the pan takes it, and the target's own touch is cancelled. If
    // none accepts, the target goes on receiving moves, and the search is repeated at the next
    // move that is still far enough from the start.
    for (View* v = target.get(); v; v = v->superview()) {
      if (v->acceptsPan(mTouch.start, tr)) {
        mTouch.panning = true;
        mTouch.panner = v->weak_from_this();
        failTaps(mTouch);
        if (target) target->touchesCancelled(makeTouch(p));
        break;
      }
    }
  }
  if (mTouch.panning) {
    // The translation is counted from where the touch went down, so the first call already
    // includes the distance covered before the pan began.
    if (auto pan = mTouch.panner.lock()) pan->panChanged(tr);
    return;
  }
  if (auto target = mTouch.target.lock()) target->touchesMoved(makeTouch(p));
}

void Application::touchUp(Point p) {
  checkUiThread("Application::touchUp");
  if (!mTouch.active) return;
  // The state is moved out and reset before any handler runs, so a handler that asks about the
  // touch or starts another finds none in progress. The order of the cases below matters: a long
  // press comes before a pan, and both before a tap.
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
    Touch t{p, done.start, now(), done.tapCount};
    target->touchesEnded(t);
  }
  // Only the distance between press and release counts here. A finger that wandered off without
  // starting a pan and came back within 10 points still taps.
  if (std::hypot(tr.x, tr.y) >= kDragThreshold) {
    failTaps(done);
    return;
  }
  std::vector<std::shared_ptr<TapGestureRecognizer>> taps;
  for (auto& w : done.taps) {
    // The static cast holds because touchDown() puts nothing but tap recognizers in this list.
    if (auto tap = std::static_pointer_cast<TapGestureRecognizer>(w.lock())) taps.push_back(tap);
  }
  TapGestureRecognizer::deliverTap(taps, p);
}

void Application::failTaps(TouchState& touch) {
  // The list is taken out first, so each recognizer hears of the failure once, even if
  // touchFailed() leads back here.
  auto taps = std::move(touch.taps);
  touch.taps.clear();
  for (auto& w : taps) {
    if (auto tap = std::static_pointer_cast<TapGestureRecognizer>(w.lock())) tap->touchFailed();
  }
}

void Application::touchCancel() {
  if (!mTouch.active) return;
  TouchState done = std::move(mTouch);
  mTouch = TouchState{};
  done.longPressCall.cancel();
  failTaps(done);
  if (done.panning) {
    // The pan ends where the touch last was, with zero velocity, so it carries no speed from the
    // cancelled drag.
    if (auto pan = done.panner.lock()) pan->panEnded({done.last.x - done.start.x, done.last.y - done.start.y}, {});
  } else if (auto t = done.target.lock()) {
    t->touchesCancelled({done.last, done.start, now(), done.tapCount});
  }
}

void Application::memoryWarning() {
  checkUiThread("Application::memoryWarning");
  // The controllers are told first, so images they let go of can be dropped by the purge that
  // follows.
  for (Window* w : std::vector<Window*>(mWindows)) {
    if (auto root = w->rootViewController()) root->didReceiveMemoryWarning();
  }
  UiImage::purgeUnusedNamedImages();
}

void Application::wheel(Point p, double dx, double dy) {
  checkUiThread("Application::wheel");
  for (View* v = hitTest(p); v; v = v->superview()) {
    // A view that returns false passes the wheel to its superview.
    if (v->scrollByWheel(dx, dy)) return;
  }
}

void Application::pinchBegan(Point a, Point b) {
  checkUiThread("Application::pinchBegan");
  if (mTouch.active) touchCancel();
  if (mPinch.active) pinchEnded();
  const Point c{(a.x + b.x) / 2, (a.y + b.y) / 2};
  mPinch = PinchState{};
  mPinch.active = true;
  // At least 1, because pinchMoved() divides by it. Fingers that start 100 points apart and move
  // to 150 give a scale of 1.5.
  mPinch.startDistance = std::max(1.0, std::hypot(b.x - a.x, b.y - a.y));
  mPinch.center = c;
  for (View* v = hitTest(c); v; v = v->superview()) {
    auto keep = v->shared_from_this();
    // Began is also the question whether the view zooms: the first one to return true gets the
    // later phases. With no taker the pinch stays active but reaches no view.
    if (v->pinch(PinchPhase::Began, c, 1)) {
      mPinch.view = keep;
      break;
    }
  }
}

void Application::pinchMoved(Point a, Point b) {
  checkUiThread("Application::pinchMoved");
  if (!mPinch.active) return;
  mPinch.center = {(a.x + b.x) / 2, (a.y + b.y) / 2};
  mPinch.scale = std::hypot(b.x - a.x, b.y - a.y) / mPinch.startDistance;
  if (auto v = mPinch.view.lock()) v->pinch(PinchPhase::Changed, mPinch.center, mPinch.scale);
}

void Application::pinchEnded() {
  checkUiThread("Application::pinchEnded");
  if (!mPinch.active) return;
  PinchState done = mPinch;
  mPinch = PinchState{};
  if (auto v = done.view.lock()) v->pinch(PinchPhase::Ended, done.center, done.scale);
}

void Application::zoomWheel(Point p, double steps) {
  checkUiThread("Application::zoomWheel");
  for (View* v = hitTest(p); v; v = v->superview()) {
    auto keep = v->shared_from_this();
    if (v->zoomByWheel(p, steps)) return;
  }
}

void Application::keyText(const std::string& utf8) {
  checkUiThread("Application::keyText");
  if (View* f = focusedView()) {
    // The view is held through the call, because its reaction to the text may remove it.
    auto keep = f->shared_from_this();
    f->insertText(utf8);
  }
}

void Application::keyComposition(const std::string& utf8, int cursor) {
  checkUiThread("Application::keyComposition");
  if (View* f = focusedView(); f && f->acceptsTextInput()) {
    auto keep = f->shared_from_this();
    f->setMarkedText(utf8, cursor);
  }
}

void Application::keyPress(Key key, unsigned modifiers) {
  checkUiThread("Application::keyPress");
  if (modifiers & ModCtrl) {
    // The desktop's window commands: close the top screen, end the program.
    if (key == Key::W) {
      // Ctrl+W becomes a plain Escape here, so the focused view or the front controller may handle
      // it before defaultKey() does.
      key = Key::Escape;
      modifiers = ModNone;
    } else if (key == Key::Q) {
      if (mQuitHandler) mQuitHandler();
      return;
    }
  }
  bool handled = false;
  // With a view focused, the front controller is not asked, and a key the view declines goes
  // straight to defaultKey(). An alert without a focused view also keeps the key from the
  // controller beneath it.
  if (View* f = focusedView()) {
    auto keep = f->shared_from_this();
    handled = f->keyDown(key, modifiers);
  } else if (!(AlertCenter::shared().window() && !AlertCenter::shared().window()->hidden()) &&
             mKey && mKey->rootViewController()) {
    // Nothing focused: the screen the user is on hears it (its own shortcuts).
    if (ViewController* front = frontViewController(mKey->rootViewController().get())) {
      auto keep = front->shared_from_this();
      handled = front->keyDown(key, modifiers);
    }
  }
  if (!handled) defaultKey(key, modifiers);
}

bool Application::defaultKey(Key key, unsigned modifiers) {
  View* f = focusedView();
  const auto& alert = AlertCenter::shared().visible();
  switch (key) {
    case Key::Tab:
      return focusNext(modifiers & ModShift);
    case Key::Escape:
      // A visible alert gets Escape before the screens do, so one press does not both cancel the
      // alert and go back.
      if (AlertCenter::shared().cancelVisible()) return true;
      if (mKey && mKey->rootViewController()) return mKey->rootViewController()->goBack();
      return false;
    case Key::Return:
    case Key::Space:
      // The cast gives null when nothing has the focus, so no separate test is needed.
      if (auto* c = dynamic_cast<Control*>(f); c && c->enabled()) {
        auto keep = c->shared_from_this();
        c->activate();
        return true;
      }
      // Return in an alert takes its preferred button when no button has the focus.
      if (key == Key::Return && alert) {
        if (auto i = alert->preferredIndex()) return alert->pressButtonAtIndex(*i);
      }
      return false;
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown:
    case Key::Home:
    case Key::End: {
      // Nothing took it: the top screen's scrolling content moves.
      if (alert || !mKey || !mKey->rootViewController()) return false;
      ViewController* front = frontViewController(mKey->rootViewController().get());
      // The view is asked for only when it is already loaded, so a scrolling key does not cause it
      // to be loaded.
      ScrollView* s =
          front && front->isViewLoaded() ? firstVerticalScroller(*front->view()) : nullptr;
      return s && s->keyDown(key, modifiers);
    }
    case Key::Menu:
      // The Menu key acts as a secondary click at the middle of the focused view, so hitTest()
      // there decides whose long press is fired.
      if (f) return secondaryClick(f->convertRectToView(f->bounds(), nullptr).center());
      return false;
    default:
      return false;
  }
}

}  // namespace platform::ui
