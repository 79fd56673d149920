/*
 * Runs an application on a virtual clock and feeds it touches, keys and wheel input as a test
 * asks. Finders walk the view trees to a raw pointer, tapPoint turns that pointer into a point
 * that hit testing confirms, and the gestures send their events there. Nearly every input is
 * followed by settle(), which runs the main loop and the pool dry and lays the windows out, so the
 * next call sees the result. Virtual time is separate from this: it moves in advance() and turn(),
 * and gestures with a duration go through advance().
 */
#include "platform/ui/testing/UiTestDriver.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/ui/controls/Control.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/view/CollectionView.h"

namespace platform::ui::testing {
namespace {

// Parent before children, in subview order. The skip count is shared by reference through the
// whole recursion, so matches passed over in one branch count in the next.
View* findIn(View& v, const std::function<bool(View&)>& match, std::size_t& skip) {
  if (match(v)) {
    if (skip == 0) return &v;
    --skip;
  }
  for (auto& s : v.subviews()) {
    if (View* f = findIn(*s, match, skip)) return f;
  }
  return nullptr;
}

// Each ancestor's alpha is tested by itself, not multiplied: 0.05 inside 0.05 still counts as
// visible.
bool visibleInTree(const View* v) {
  for (; v; v = v->superview()) {
    if (v->hidden() || v->alpha() < 0.01) return false;
  }
  return true;
}

}  // namespace

// Built in order of dependence: the clock goes into the dispatcher, the dispatcher into the
// application, and the renderer refers to the application.
UiTestDriver::UiTestDriver(ScreenSpec screen) {
  mClock = std::make_shared<dispatch::VirtualClock>();
  dispatch::DispatcherOptions options;
  options.clock = mClock;
  mDispatcher = std::make_shared<dispatch::Dispatcher>(options);
  mApp = std::make_unique<Application>(mDispatcher, screen);
  mWindow = std::make_shared<Window>(mApp->screenBounds());
  mWindow->setBackgroundColor(Color::white());
  mWindow->makeKeyAndVisible();
  mRenderer = std::make_unique<Renderer>(*mApp);
}

// The renderer refers to the application, so it goes first and the application last. Alerts and
// toasts are reached through static accessors and not owned by the driver, so what a test left
// showing is cleared here before the window and dispatcher go.
UiTestDriver::~UiTestDriver() {
  mRenderer.reset();
  AlertCenter::shared().reset();
  for (auto& t : Toast::visibleToasts()) t->hide();
  mWindow->setRootViewController(nullptr);
  mWindow.reset();
  mDispatcher->shutdown();
  mApp.reset();
}

void UiTestDriver::setRoot(std::shared_ptr<ViewController> root) {
  mWindow->setRootViewController(std::move(root));
  settle();
}

// Hidden views are found too; it is tapPoint that refuses them.
View* UiTestDriver::find(const std::string& outlet) const {
  for (Window* w : mApp->windows()) {
    std::size_t skip = 0;
    if (View* v = findIn(*w, [&](View& x) { return x.outlet() == outlet; }, skip)) return v;
  }
  return nullptr;
}

View* UiTestDriver::findByText(const std::string& text) const {
  for (Window* w : mApp->windows()) {
    std::size_t skip = 0;
    if (View* v = findIn(*w, [&](View& x) { return visibleInTree(&x) && x.textContent() == text; }, skip)) {
      return v;
    }
  }
  return nullptr;
}

View* UiTestDriver::findByClass(const std::string& className, std::size_t index) const {
  // Declared outside the loop so that the index runs across windows: with index 2 and one match in
  // the first window, the second match of the next window is returned.
  std::size_t skip = index;
  for (Window* w : mApp->windows()) {
    if (View* v = findIn(*w, [&](View& x) { return className == x.className(); }, skip)) return v;
  }
  return nullptr;
}

// A null view is accepted and gives no point, so tap(find(...)) is simply false for an outlet that
// does not exist.
std::optional<Point> UiTestDriver::tapPoint(const View* view) const {
  if (!view || !view->window() || !visibleInTree(view)) return std::nullopt;
  mApp->layoutWindows();
  Rect b = view->bounds();
  // The centre of the part of the view inside every clipping ancestor and the screen.
  Rect r = view->convertRectToView(b, nullptr).intersection(mApp->screenBounds());
  // The bounds of every ancestor cut the rectangle. A view from x 0 to 100 in a parent that ends
  // at 60 is tapped at x 30, not 50.
  for (const View* a = view->superview(); a && !r.isEmpty(); a = a->superview()) {
    r = r.intersection(a->convertRectToView(a->bounds(), nullptr));
  }
  if (r.isEmpty()) return std::nullopt;
  Point p = r.center();
  View* hit = mApp->hitTest(p);
  // A hit on a descendant counts, as when a label inside a button gets the touch.
  if (!hit || !(hit == view || hit->isDescendantOf(view))) return std::nullopt;
  return p;
}

bool UiTestDriver::tap(const View* view) {
  auto p = tapPoint(view);
  if (!p) return false;
  tapAt(*p);
  return true;
}

// Settling between down and up lets work posted by the touch run before the release, though no
// virtual time passes.
void UiTestDriver::tapAt(Point p) {
  mApp->touchDown(p);
  settle();
  mApp->touchUp(p);
  settle();
}

bool UiTestDriver::tapRow(TableView& table, IndexPath ip) {
  Rect r = table.rectForRowAtIndexPath(ip);
  if (r.isEmpty()) return false;
  // The row is brought into view and laid out before its cell is asked for. A null cell ends as
  // false in tapPoint.
  table.scrollToRowAtIndexPath(ip, ScrollPosition::None, false);
  table.layoutIfNeeded();
  return tap(table.cellForRowAtIndexPath(ip).get());
}

bool UiTestDriver::tapItem(CollectionView& grid, IndexPath ip) {
  grid.scrollToItem(ip);
  grid.layoutIfNeeded();
  return tap(grid.cellForItemAtIndexPath(ip).get());
}

bool UiTestDriver::longPress(const View* view, double seconds) {
  auto p = tapPoint(view);
  if (!p) return false;
  mApp->touchDown(*p);
  settle();
  // The finger stays down while time moves in frame steps, so a timer armed by the touch can fall
  // due before the release.
  advance(seconds);
  mApp->touchUp(*p);
  settle();
  return true;
}

bool UiTestDriver::swipeRow(TableView& table, IndexPath ip) {
  table.scrollToRowAtIndexPath(ip, ScrollPosition::None, false);
  table.layoutIfNeeded();
  auto p = tapPoint(table.cellForRowAtIndexPath(ip).get());
  if (!p) return false;
  // 120 points to the left in six moves of 20, each after 0.025 virtual seconds: 800 points a
  // second.
  drag(*p, {p->x - 120, p->y}, 0.15, 6);
  return true;
}

void UiTestDriver::drag(Point from, Point to, double seconds, int steps, double pauseAtEnd) {
  // At least one step, as the count is a divisor below. The last step has k = 1, so the finger
  // reaches the end point before it is lifted.
  steps = std::max(1, steps);
  mApp->touchDown(from);
  settle();
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps);
    double k = double(i) / steps;
    mApp->touchMove({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
    settle();
  }
  if (pauseAtEnd > 0) advance(pauseAtEnd);
  mApp->touchUp(to);
  settle();
}

bool UiTestDriver::doubleTap(const View* view) {
  // The point is worked out once; the second tap lands there even if the first moved or covered
  // the view.
  auto p = tapPoint(view);
  if (!p) return false;
  tapAt(*p);
  tapAt(*p);
  return true;
}

void UiTestDriver::pinch(Point center, double fromDistance, double toDistance, double seconds,
                         int steps) {
  steps = std::max(1, steps);
  // The fingers lie on a horizontal line: a distance of 100 about x 200 puts them at 150 and 250.
  // From 100 to 200 in 10 steps, step 5 has them 150 apart.
  auto fingers = [&](double d) {
    return std::pair<Point, Point>{{center.x - d / 2, center.y}, {center.x + d / 2, center.y}};
  };
  auto [a0, b0] = fingers(fromDistance);
  mApp->pinchBegan(a0, b0);
  settle();
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps);
    auto [a, b] = fingers(fromDistance + (toDistance - fromDistance) * i / steps);
    mApp->pinchMoved(a, b);
    settle();
  }
  mApp->pinchEnded();
  settle();
}

void UiTestDriver::wheel(Point p, double dx, double dy) {
  mApp->wheel(p, dx, dy);
  settle();
}

void UiTestDriver::zoomWheel(Point p, double steps) {
  mApp->zoomWheel(p, steps);
  settle();
}

void UiTestDriver::typeText(const std::string& utf8) {
  mApp->keyText(utf8);
  settle();
}

void UiTestDriver::pressKey(Key key, unsigned modifiers) {
  mApp->keyPress(key, modifiers);
  settle();
}

void UiTestDriver::compose(const std::string& utf8, int cursor) {
  mApp->keyComposition(utf8, cursor);
  settle();
}

void UiTestDriver::hover(Point p) {
  mApp->pointerMoved(p);
  settle();
}

bool UiTestDriver::rightClick(const View* view) {
  auto p = tapPoint(view);
  if (!p) return false;
  // False can mean that the view had no tap point or that the application did not take the click.
  const bool taken = mApp->secondaryClick(*p);
  settle();
  return taken;
}

bool UiTestDriver::pressAlertButton(const std::string& title) {
  auto a = AlertCenter::shared().visible();
  if (!a) return false;
  // Through the button on screen, as a person would.
  for (std::size_t i = 0; i < a->actions().size(); ++i) {
    // The first action with the title decides; its index names the button's outlet. Queued alerts
    // are not looked at.
    if (a->actions()[i].title != title) continue;
    return tap(find("alertButton" + std::to_string(i)));
  }
  return false;
}

void UiTestDriver::advance(double seconds) {
  // Steps of one frame, so timers that re-arm themselves (deceleration, animations) run.
  const double step = 1.0 / 120;
  double left = seconds;
  settle();
  // The tolerance absorbs what floating-point subtraction leaves over. The last step may be
  // shorter: 0.02 seconds is two frames of 1/120 and a rest of about 0.0033.
  while (left > 1e-9) {
    double d = std::min(step, left);
    mClock->advance(std::chrono::nanoseconds(std::int64_t(d * 1e9)));
    left -= d;
    settle();
  }
}

// Work already queued runs at the old time, then the clock jumps by the whole amount at once,
// unlike in advance().
void UiTestDriver::turn(double seconds) {
  mDispatcher->main().runUntilIdle();
  if (seconds > 0) mClock->advance(std::chrono::nanoseconds(std::int64_t(seconds * 1e9)));
  mDispatcher->main().runUntilIdle();
  mApp->layoutWindows();
}

void UiTestDriver::settle() {
  // Real time, since pool threads run in it and the virtual clock stands still here. After ten
  // seconds the wait ends without an error, and the layout below still happens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::size_t ran = mDispatcher->main().runUntilIdle();
    auto& pool = mDispatcher->global();
    // An empty queue is not enough: a task being run has left the queue, but its thread is not
    // idle.
    const bool poolIdle = pool.queuedCount() == 0 && pool.idleCount() == pool.threadCount();
    // The main queue is checked after the pool, because a pool task may have posted to it since
    // runUntilIdle returned.
    if (ran == 0 && poolIdle && mDispatcher->main().queuedCount() == 0) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mApp->layoutWindows();
}

std::vector<ViewController*> UiTestDriver::stack() const {
  // The search goes through child controllers only, so a navigation controller inside a modal
  // screen is not found unless it is also a child.
  std::function<NavigationController*(ViewController*)> findNav = [&](ViewController* c) -> NavigationController* {
    if (!c) return nullptr;
    if (auto* n = dynamic_cast<NavigationController*>(c)) return n;
    for (auto& ch : c->childViewControllers()) {
      if (auto* n = findNav(ch.get())) return n;
    }
    return nullptr;
  };
  auto* nav = findNav(mWindow->rootViewController().get());
  std::vector<ViewController*> v;
  if (nav) {
    for (auto& c : nav->viewControllers()) v.push_back(c.get());
  }
  return v;
}

ViewController* UiTestDriver::presented() const {
  ViewController* top = nullptr;
  std::function<void(ViewController*)> walk = [&](ViewController* c) {
    if (!c) return;
    // Once a controller presents, the walk follows the presented one and leaves its children out.
    // If two sibling branches both present, the later one wins.
    if (c->presentedViewController()) {
      top = c->presentedViewController().get();
      walk(top);
      return;
    }
    for (auto& ch : c->childViewControllers()) walk(ch.get());
  };
  walk(mWindow->rootViewController().get());
  return top;
}

void UiTestDriver::closePresented() {
  // A dismiss closes the top screen with whatever it presented; one that closes nothing (its
  // presenter left the window) ends the loop.
  for (ViewController* top = presented(); top;) {
    // Without animation, so that presented() can see the change at once; a dismissal still pending
    // would look like one that closed nothing and end the loop.
    top->dismissViewController(false);
    ViewController* next = presented();
    if (next == top) break;
    top = next;
  }
  settle();
}

std::vector<std::shared_ptr<Alert>> UiTestDriver::alerts() const {
  std::vector<std::shared_ptr<Alert>> v;
  if (auto a = AlertCenter::shared().visible()) v.push_back(a);
  for (auto& q : AlertCenter::shared().queued()) v.push_back(q);
  return v;
}

std::string UiTestDriver::dump() const { return dumpViewTree(*mApp); }

bool UiTestDriver::renderPng(const std::filesystem::path& path) {
  // Draws the state as it stands: nothing is settled first, and no time passes.
  mRenderer->render();
  return mRenderer->writePng(path);
}

}  // namespace platform::ui::testing
