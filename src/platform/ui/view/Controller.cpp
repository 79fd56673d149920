/*
 * Runs the life of screens: loading their views on demand, sending paired appearance calls, and
 * keeping the parent, child and presenter links. Presenting, dismissing and changing a navigation
 * stack go through ViewController::transition, which sends the will calls, swaps the views, and
 * sends the did calls when the animation ends. NavigationController builds on it with one
 * replaceStack for its stack changes, while SidePanelController slides a centre screen over a left
 * one and sends its panels' calls itself. Owners hold shared pointers downwards and the links back
 * up are raw, so teardown must clear them. The free functions at the end find the screen in front.
 */
#include "platform/ui/view/Controller.h"

#include <algorithm>

#include "platform/log/PlatformLog.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {

ViewController::ViewController() = default;

// Children, the presented screen and the view can outlive this controller when others hold them.
// Their raw pointers back to it are cleared here, and would dangle otherwise.
ViewController::~ViewController() {
  *mAlive = false;
  // The view may have been given to another delegate since, which must not be unset.
  if (mView && mView->viewDelegate() == this) mView->setViewDelegate(nullptr);
  for (auto& c : mChildren) c->mParent = nullptr;
  if (mPresented) mPresented->mPresenting = nullptr;
}

// Loads the view on first use. An override of loadView must call setView before it calls view(),
// or it would enter itself again. By the time viewDidLoad runs the view is set, so view() can be
// used freely there.
const std::shared_ptr<View>& ViewController::view() {
  if (!mView) {
    checkUiThread("ViewController::view");
    loadView();
    // Covers an override of loadView that set no view.
    if (!mView) mView = std::make_shared<View>();
    mView->setViewDelegate(this);
    viewDidLoad();
  }
  return mView;
}

// The old view lets go of this controller before the new one takes it as its delegate. A view set
// ahead of the first view() call counts as loaded, so view() then runs neither loadView nor
// viewDidLoad.
void ViewController::setView(std::shared_ptr<View> view) {
  if (mView && mView->viewDelegate() == this) mView->setViewDelegate(nullptr);
  mView = std::move(view);
  if (mView) mView->setViewDelegate(this);
}

void ViewController::loadView() {
  Rect r{0, 0, 320, 568};
  if (auto* app = Application::current()) r = app->screenBounds();
  auto v = std::make_shared<View>(r);
  v->setBackgroundColor(Color::white());
  v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  setView(v);
}

void ViewController::didReceiveMemoryWarning() {
  // Loops over a copy, so a child that adds or removes children in its handler does not disturb
  // the loop.
  for (auto& c : std::vector(mChildren)) c->didReceiveMemoryWarning();
  if (mPresented) mPresented->didReceiveMemoryWarning();
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  if (!child || child.get() == this) return;
  // A child has one parent at a time, so it leaves the old one first. Adding it again to the same
  // parent moves it to the end of the list.
  child->removeFromParentViewController();
  child->mParent = this;
  mChildren.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  if (!mParent) return;
  // The parent's list may hold the last owner of this controller, and without this pointer the
  // erase could destroy it before mParent is cleared. The view stays where it is, so callers take
  // it out themselves.
  auto keep = shared_from_this();
  auto& v = mParent->mChildren;
  std::erase_if(v, [&](auto& c) { return c.get() == this; });
  mParent = nullptr;
}

NavigationController* ViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller does not find itself, only one it
  // is nested in.
  for (ViewController* p = mParent; p; p = p->mParent) {
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  }
  return nullptr;
}

// Events pass from the view's superview to the parent controller and then to the presenter. The
// first that exists is taken.
Responder* ViewController::nextResponder() const {
  if (mView && mView->superview()) return mView->superview();
  if (mParent) return mParent;
  return mPresenting;
}

void ViewController::attachToWindow(Window* w) {
  mWindow = w;
  // The view is in the window with its final frame before the appearance calls go out. Both halves
  // follow at once, as there is no animation to wait for.
  w->addSubview(view());
  view()->setFrame(w->bounds());
  beginAppearance(true, false);
  endAppearance();
}

void ViewController::detachFromWindow() {
  if (!mWindow) return;
  mWindow = nullptr;
  if (mView) mView->removeFromSuperview();
}

// Only the attached root holds a window. Children reach it through their parent and presented
// screens through their presenter.
Window* ViewController::rootWindow() const {
  if (mWindow) return mWindow;
  if (mParent) return mParent->rootWindow();
  if (mPresenting) return mPresenting->rootWindow();
  return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
  mAppearingNow = appearing;
  mAppearAnimated = animated;
  // The state is 1 between the will and did calls, 2 once appeared and 0 once disappeared.
  // endAppearance acts only on 1.
  mAppearState = 1;
  if (appearing) {
    view();  // loads before will-appear
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  for (ViewController* c : appearanceChildren()) c->beginAppearance(appearing, animated);
}

void ViewController::endAppearance() {
  // An end without a begin is ignored, so the did calls do not repeat. This also covers a child
  // that became the top one between the two halves and had no begin.
  if (mAppearState != 1) return;
  mAppearState = mAppearingNow ? 2 : 0;
  if (mAppearingNow) {
    viewDidAppear(mAppearAnimated);
  } else {
    viewDidDisappear(mAppearAnimated);
  }
  for (ViewController* c : appearanceChildren()) c->endAppearance();
}

// The order is fixed: load the arriving view, will-disappear, will-appear, swap the views, then
// did-disappear, did-appear and the caller's done. Without animation all of it is over before the
// method returns. With animation the last part comes later, so done must not assume that the
// caller's objects still exist.
void ViewController::transition(ViewController* leaving, ViewController* arriving, bool animated,
                                const std::function<void()>& swap, std::function<void()> done) {
  // The finish step holds both screens, so neither is destroyed in the middle of an animation.
  // Both must be owned by a shared_ptr.
  std::shared_ptr<ViewController> keepLeaving = leaving ? leaving->shared_from_this() : nullptr;
  std::shared_ptr<ViewController> keepArriving = arriving ? arriving->shared_from_this() : nullptr;
  // The arriving screen's view loads first: it exists before anyone hears of the change.
  if (arriving) arriving->view();
  if (leaving) leaving->beginAppearance(false, animated);
  if (arriving) arriving->beginAppearance(true, animated);
  if (swap) swap();
  auto finish = [keepLeaving, keepArriving, done = std::move(done)] {
    if (keepLeaving) keepLeaving->endAppearance();
    if (keepArriving) keepArriving->endAppearance();
    if (done) done();
  };
  auto* app = Application::current();
  if (!animated || !app) {
    finish();
    return;
  }
  // The empty change makes this a timer for the finish step. A visible slide is started
  // separately, in swap, with the same duration.
  animate(kTransitionDuration, {}, [finish](bool) { finish(); });
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
  checkUiThread("ViewController::presentViewController");
  if (!controller) return;
  if (mPresented) {
    // One modal screen at a time from a presenter: the top of the chain presents instead.
    return mPresented->presentViewController(std::move(controller), animated,
                                             std::move(completion));
  }
  Window* w = rootWindow();
  if (!w) {
    logWarning("UI", "present of %s from a controller outside any window is ignored",
               controller->className());
    return;
  }
  // The links are made before the transition, so the presented screen can already reach the window
  // through its presenter in viewWillAppear.
  mPresented = controller;
  controller->mPresenting = this;
  auto container = std::make_shared<LayoutView>(w->bounds());
  container->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  // The presented screen fills the window at every size.
  std::weak_ptr<ViewController> presented = controller;
  // The controller owns this container through mPresentationContainer. A shared pointer here would
  // close a circle and keep both alive.
  container->onLayout = [presented] {
    auto c = presented.lock();
    if (c && c->isViewLoaded() && c->view()->superview()) {
      c->view()->setFrame(c->view()->superview()->bounds());
    }
  };
  controller->mPresentationContainer = container;
  std::weak_ptr<bool> alive = mAlive;
  // Numbers this presentation so that its late completion can tell whether it is still current. If
  // it gets 1 and a dismissal during the entrance raises the count to 2, the completion finds 1 !=
  // 2 and does not hide the presenter's view.
  const unsigned turn = ++mPresentationTurn;
  transition(
      this, controller.get(), animated,
      [w, container, controller] {
        // The container goes on top of the window's subviews. topPresentedViewController relies on
        // that order to find the front screen.
        container->addSubview(controller->view());
        controller->view()->setFrame(container->bounds());
        w->addSubview(container);
      },
      [this, alive, turn, completion = std::move(completion)] {
        if (alive.expired()) return;
        // The covered screen's view leaves the tree while covered; a dismiss that
        // started during the entrance has shown it again and it stays shown.
        if (mView && turn == mPresentationTurn) mView->setHidden(true);
        if (completion) completion();
      });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  checkUiThread("ViewController::dismissViewController");
  // Called on the presented screen, it asks its presenter.
  if (!mPresented && mPresenting) return mPresenting->dismissViewController(animated, std::move(completion));
  // Nothing is presented, yet the completion still runs, so a caller waiting for it is not left
  // hanging.
  if (!mPresented) {
    if (completion) completion();
    return;
  }
  // This copy, also held by the completion below, keeps the screen alive after mPresented is
  // reset.
  auto presented = mPresented;
  ++mPresentationTurn;
  // A screen it presented in turn goes with it, without calls of its own.
  if (presented->mPresented) {
    auto inner = presented->mPresented;
    if (inner->mPresentationContainer) inner->mPresentationContainer->removeFromSuperview();
    inner->mPresenting = nullptr;
    presented->mPresented = nullptr;
    ++presented->mPresentationTurn;
    // The view was hidden when the inner screen had covered it. It has to show again, since it is
    // the one seen leaving now.
    if (presented->mView) presented->mView->setHidden(false);
  }
  // Shown before the transition starts, because the presenter's view has to be in place as it
  // receives will-appear.
  if (mView) mView->setHidden(false);
  std::weak_ptr<bool> alive = mAlive;
  // No swap is passed: the container stays in the window during the transition and leaves it only
  // in the completion.
  transition(presented.get(), this, animated, {},
             [this, alive, presented, completion = std::move(completion)] {
               if (presented->mPresentationContainer) {
                 presented->mPresentationContainer->removeFromSuperview();
                 presented->mPresentationContainer.reset();
               }
               presented->mPresenting = nullptr;
               // Cleared only if it is still the screen this dismissal was for.
               if (!alive.expired() && mPresented == presented) mPresented.reset();
               if (completion) completion();
             });
}

bool ViewController::performSegueWithIdentifier(const std::string& identifier, void* sender) {
  return Storyboard::shared().performSegue(*this, identifier, sender);
}

// Goes back by one step, trying the innermost first: the presented screen, this screen's own
// action, its dismissal, then a pop of the enclosing stack. False means that nothing here could go
// back.
bool ViewController::goBack() {
  if (mPresented) return mPresented->goBack();
  if (backAction()) return true;
  if (mPresenting) {
    dismissViewController(true);
    return true;
  }
  if (auto* nav = navigationController()) {
    if (nav->viewControllers().size() > 1) {
      nav->popViewController(true);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kBarHeight = 44;  // a desktop window has no status area above it

}  // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    // The root becomes a child right away, but its view is not loaded until the navigation
    // controller's own view is.
    addChildViewController(root);
    mStack.push_back(std::move(root));
  }
}

void NavigationController::loadView() {
  // The screens fill what the bar leaves whatever size the window is given: their own views
  // need no autoresizing mask.
  auto root = std::make_shared<LayoutView>(
      Application::current() ? Application::current()->screenBounds() : Rect{0, 0, 320, 568});
  root->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  // The view is owned by this controller and the closure by the view, so the closure holds only a
  // weak pointer. A strong one would keep the controller alive for good.
  std::weak_ptr<ViewController> owner = weak_from_this();
  root->onLayout = [owner] {
    if (auto nav = std::static_pointer_cast<NavigationController>(owner.lock())) nav->layoutTop();
  };
  // Set before the first view() call below, which would otherwise start loadView again.
  setView(root);
  view()->setBackgroundColor(Color::white());
  mBar = std::make_shared<View>(Rect{0, 0, view()->bounds().size.width, kBarHeight});
  mBar->setOutlet("navigationBar");
  mBar->setBackgroundColor(Color::rgb(247, 247, 247));
  mBar->setAutoresizingMask(AutoresizingFlexibleWidth);
  // The bar may have been hidden before the view was loaded. setNavigationBarHidden then stored
  // only the flag, and it takes effect here.
  mBar->setHidden(mBarHidden);
  // Equal margins of 60 keep the title centred in the bar while leaving room for the back button:
  // in a width of 320 the label runs from 60 to 260, around 160.
  auto titleLabel = std::make_shared<Label>(Rect{60, 0, view()->bounds().size.width - 120, 44});
  titleLabel->setOutlet("navigationTitle");
  titleLabel->setTextAlignment(TextAlignment::Center);
  titleLabel->setFont({"Sans", 17, true});
  titleLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
  mBar->addSubview(titleLabel);
  auto back = std::make_shared<Button>(Rect{4, 0, 60, 44});
  back->setOutlet("navigationBack");
  back->setImage(UiImage::named("ic_back"));
  std::weak_ptr<ViewController> weak = weak_from_this();
  back->addTarget(weak, TouchUpInside, [weak](Control&) {
    if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) {
      self->popViewController(true);
    }
  });
  mBar->addSubview(back);
  if (!mStack.empty()) view()->addSubview(mStack.back()->view());
  view()->addSubview(mBar);
  layoutTop();
}

void NavigationController::setNavigationBarHidden(bool hidden) {
  mBarHidden = hidden;
  if (mBar) mBar->setHidden(hidden);
  layoutTop();
}

// Fits the loaded screens in the root view below the bar and refreshes the bar from the top
// screen. In a view of 320 by 568 a screen gets 44 to 568, a height of 524, or the full height
// with the bar hidden. A screen's title is read here, so a later change shows at the next call.
void NavigationController::layoutTop() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  double top = mBarHidden ? 0 : kBarHeight;
  for (auto& c : mStack) {
    // Screens lower in the stack usually have no view in the tree, and view() must not be called
    // on them before they are needed, as it would load it.
    if (c->isViewLoaded() && c->view()->superview() == view().get()) {
      c->view()->setFrame({0, top, b.size.width, b.size.height - top});
    }
  }
  if (mBar) {
    // A screen's view added later would lie over the bar, so the bar is raised again each time.
    view()->bringSubviewToFront(mBar.get());
    if (auto* t = dynamic_cast<Label*>(mBar->viewWithOutlet("navigationTitle"))) {
      t->setText(mStack.empty() ? "" : mStack.back()->title);
    }
    if (auto* b2 = mBar->viewWithOutlet("navigationBack")) b2->setHidden(mStack.size() < 2);
  }
}

// Only the top screen is on view. Those beneath it had their disappearance calls when they were
// covered.
std::vector<ViewController*> NavigationController::appearanceChildren() const {
  if (mStack.empty()) return {};
  return {mStack.back().get()};
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> c, bool animated) {
  checkUiThread("NavigationController::pushViewController");
  if (!c) return;
  // A screen has one view and one parent, so it can have only one place in the stack.
  if (std::any_of(mStack.begin(), mStack.end(), [&](auto& s) { return s == c; })) {
    logWarning("UI", "push of a screen already on the stack is ignored");
    return;
  }
  auto stack = mStack;
  stack.push_back(std::move(c));
  replaceStack(std::move(stack), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  if (mStack.size() < 2) return nullptr;
  auto top = mStack.back();
  auto stack = mStack;
  stack.pop_back();
  replaceStack(std::move(stack), animated);
  return top;
}

// Returns the removed screens from the lowest up: popping A, B, C to A gives B, C. A controller
// that is not on the stack changes nothing and gives an empty list.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    ViewController* c, bool animated) {
  auto it = std::find_if(mStack.begin(), mStack.end(), [&](auto& s) { return s.get() == c; });
  if (it == mStack.end()) return {};
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, mStack.end());
  std::vector<std::shared_ptr<ViewController>> stack(mStack.begin(), it + 1);
  replaceStack(std::move(stack), animated);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(
    bool animated) {
  if (mStack.empty()) return {};
  return popToViewController(mStack.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> stack,
                                              bool animated) {
  replaceStack(std::move(stack), animated);
}

// The one place where mStack changes after construction. It updates the stack and the parent links
// first and then moves the views, with a transition only if the visible top changes while on
// screen.
void NavigationController::replaceStack(std::vector<std::shared_ptr<ViewController>> stack,
                                        bool animated) {
  if (mBusy) {
    // A transition is running: this one follows it, in the order they were asked for.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The request carries the stack it was asked for. The weak pointer lets the controller go away
    // while requests wait.
    mWaiting.push_back([weak, stack = std::move(stack), animated] {
      if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) {
        self->replaceStack(stack, animated);
      }
    });
    return;
  }
  std::shared_ptr<ViewController> oldTop = mStack.empty() ? nullptr : mStack.back();
  std::shared_ptr<ViewController> newTop = stack.empty() ? nullptr : stack.back();
  auto old = std::move(mStack);
  mStack = std::move(stack);
  // Only screens that are not in the new stack lose their parent. The old vector still holds them,
  // so they survive this loop.
  for (auto& c : old) {
    if (std::find(mStack.begin(), mStack.end(), c) == mStack.end()) c->removeFromParentViewController();
  }
  for (auto& c : mStack) {
    if (c->parentViewController() != this) addChildViewController(c);
  }
  // Appearance calls go only when this stack itself is on screen.
  const bool onScreen = isAppearing() || (isViewLoaded() && view()->window());
  // Off screen, or with the same top screen as before, the views are put right without appearance
  // calls. Before the view is loaded even that is left to loadView.
  if (!isViewLoaded() || oldTop == newTop || !onScreen) {
    if (isViewLoaded()) {
      if (oldTop && oldTop != newTop && oldTop->isViewLoaded()) oldTop->view()->removeFromSuperview();
      if (newTop) view()->addSubview(newTop->view());
      layoutTop();
    }
    return;
  }
  // Only an animated change stays open after this method returns. Without animation the completion
  // runs inside transition, so nothing could queue up behind it.
  mBusy = animated;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // A push slides the new screen in from the right; a pop slides the old one out to the right.
  const bool forward = std::find(old.begin(), old.end(), newTop) == old.end();
  transition(oldTop.get(), newTop.get(), animated,
             [this, newTop, oldTop, animated, forward] {
               // This part runs inside the call to transition, so it may use this directly. The
               // completion can come later and goes through the weak pointer.
               if (newTop) view()->addSubview(newTop->view());
               layoutTop();
               if (!animated) return;
               const double width = view()->bounds().size.width;
               if (forward && newTop) {
                 auto v = newTop->view();
                 // layoutTop has just set the final frame, so the slide starts one width to the
                 // right of it: in a width of 320, from x = 320 to x = 0.
                 const Rect to = v->frame();
                 v->setFrame({to.minX() + width, to.minY(), to.size.width, to.size.height});
                 animate(kTransitionDuration, [v, to] { v->setFrame(to); }, {}, v.get());
               } else if (!forward && oldTop && oldTop->isViewLoaded()) {
                 auto v = oldTop->view();
                 // The new view was added above the old one, so the old one is raised to be seen
                 // sliding away, and the bar is raised over both.
                 view()->bringSubviewToFront(v.get());
                 if (mBar) view()->bringSubviewToFront(mBar.get());
                 const Rect from = v->frame();
                 const Rect to{from.minX() + width, from.minY(), from.size.width, from.size.height};
                 // The frame is put back after the slide, so the view is not left one width off if
                 // the screen is shown again.
                 animate(kTransitionDuration, [v, to] { v->setFrame(to); },
                         [v, from](bool) { v->setFrame(from); }, v.get());
               }
             },
             [weak, oldTop, newTop] {
               auto self = std::static_pointer_cast<NavigationController>(weak.lock());
               if (!self) return;
               // The old view had to stay in the tree for the slide and is taken out only now,
               // unless its screen is the top one again.
               if (oldTop && oldTop->isViewLoaded() &&
                   (self->mStack.empty() || self->mStack.back() != oldTop)) {
                 oldTop->view()->removeFromSuperview();
               }
               // Cleared before the waiting requests run, or they would queue themselves again.
               // They are moved out of mWaiting first, since the first animated one sets mBusy and
               // those after it add themselves to the list being emptied.
               self->mBusy = false;
               auto waiting = std::move(self->mWaiting);
               self->mWaiting.clear();
               for (auto& w : waiting) w();
             });
}

// The order follows what covers what: a screen presented by this controller, one presented by the
// top screen, the top screen's own action, then a pop. At the root the base method may still
// dismiss this controller or pop an outer stack.
bool NavigationController::goBack() {
  if (presentedViewController()) return presentedViewController()->goBack();
  if (auto* top = topViewController()) {
    if (top->presentedViewController()) return top->goBack();
    // The top screen may have its own back action.
    if (top->backAction()) return true;
  }
  if (mStack.size() > 1) {
    popViewController(true);
    return true;
  }
  return ViewController::goBack();
}

// ---------------------------------------------------------------------------------------------

class SidePanelController::CenterContainer : public View {
 public:
  // The owner is a raw pointer, used in layout and in touches, so the panel controller must live
  // as long as this view is in use.
  explicit CenterContainer(SidePanelController* owner) : mOwner(owner) {}
  const char* className() const override { return "SidePanelCenter"; }
  // The centre screen fills the panel at every size.
  void layoutSubviews() override {
    if (mOwner->mCenter && mOwner->mCenter->isViewLoaded() &&
        mOwner->mCenter->view()->superview() == this) {
      mOwner->mCenter->view()->setFrame(bounds());
    }
  }
  // Takes only pans that are more sideways than vertical, so scrolling in the centre still works.
  // State 1 is the closed panel, which moves only to the right and only if allowLeftSwipe is set.
  // An open one moves only to the left.
  bool acceptsPan(Point, Point t) override {
    if (std::abs(t.x) <= std::abs(t.y)) return false;
    if (mOwner->mState == 1) return t.x > 0 && mOwner->allowLeftSwipe;
    return t.x < 0;
  }
  void panChanged(Point t) override {
    // The pan is measured from the resting place of the current state, not from the present frame,
    // so t is the whole distance since the pan began.
    double base = mOwner->mState == 2 ? kLeftVisibleWidth : 0;
    double x = std::clamp(base + t.x, 0.0, mOwner->allowLeftOverpan ? kLeftVisibleWidth + 40 : kLeftVisibleWidth);
    Rect f = frame();
    setFrame({x, f.minY(), f.size.width, f.size.height});
  }
  void touchesEnded(const Touch& t) override {
    // With the left panel open, place() has switched off touches on the centre's subviews, so a
    // tap there arrives here and closes the panel.
    if (mOwner->mState == 2) {
      mOwner->showCenterPanel(true);
      return;
    }
    View::touchesEnded(t);
  }
  void panEnded(Point t, Point v) override {
    double base = mOwner->mState == 2 ? kLeftVisibleWidth : 0;
    // A fifth of the speed is added to the distance, so a quick flick counts as a longer drag: 30
    // moved at a speed of 500 gives 130 from the closed position. The panel opens if this passes
    // half its width.
    double x = base + t.x + v.x * 0.2;
    if (x > kLeftVisibleWidth / 2) {
      mOwner->showLeftPanel(true);
    } else {
      mOwner->showCenterPanel(true);
    }
  }

 private:
  SidePanelController* mOwner;
};

void SidePanelController::loadView() {
  ViewController::loadView();
  Rect b = view()->bounds();
  view()->setBackgroundColor(Color::rgb(40, 40, 40));
  auto left = std::make_shared<LayoutView>(b);
  // The left screen keeps its width and takes the panel's height at every size.
  left->onLayout = [this] {
    if (mLeft && mLeft->isViewLoaded() && mLeft->view()->superview() == mLeftContainer.get()) {
      mLeft->view()->setFrame({0, 0, kLeftVisibleWidth, mLeftContainer->bounds().size.height});
    }
  };
  mLeftContainer = left;
  mLeftContainer->setOutlet("leftPanel");
  mLeftContainer->setAutoresizingMask(AutoresizingFlexibleHeight);
  mCenterContainer = std::make_shared<CenterContainer>(this);
  mCenterContainer->setFrame(b);
  mCenterContainer->setOutlet("centerPanel");
  mCenterContainer->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  // The left container goes in first, so the centre lies above it and uncovers it by sliding away.
  view()->addSubview(mLeftContainer);
  view()->addSubview(mCenterContainer);
  // Panels given before the view was loaded are only linked as children. Setting them again, now
  // that the containers exist, adds their views.
  if (mLeft) setLeftPanel(mLeft);
  if (mCenter) setCenterPanel(mCenter);
  place(false);
}

void SidePanelController::setLeftPanel(std::shared_ptr<ViewController> c) {
  if (mLeft && mLeft != c) {
    mLeft->removeFromParentViewController();
    if (mLeft->isViewLoaded()) mLeft->view()->removeFromSuperview();
  }
  mLeft = std::move(c);
  if (!mLeft) return;
  if (mLeft->parentViewController() != this) addChildViewController(mLeft);
  // Without a container there is nowhere to put the view, so it is not loaded yet and loadView
  // calls this method again.
  if (mLeftContainer) {
    mLeftContainer->addSubview(mLeft->view());
    mLeft->view()->setFrame({0, 0, kLeftVisibleWidth, mLeftContainer->bounds().size.height});
  }
}

void SidePanelController::setCenterPanel(std::shared_ptr<ViewController> c) {
  auto old = mCenter;
  if (old && old != c) {
    old->removeFromParentViewController();
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  mCenter = std::move(c);
  if (!mCenter) return;
  if (mCenter->parentViewController() != this) addChildViewController(mCenter);
  if (mCenterContainer) {
    mCenterContainer->addSubview(mCenter->view());
    mCenter->view()->setFrame(mCenterContainer->bounds());
    // Appearance calls go out only for a real change of screen while the panel is shown. loadView
    // passes the same controller again and so causes none.
    if (isAppearing() && old != mCenter) {
      if (old) { old->beginAppearance(false, false); old->endAppearance(); }
      mCenter->beginAppearance(true, false);
      mCenter->endAppearance();
    }
  }
}

// The left panel is left out: its calls come from leftPanelAppearance as the menu opens and
// closes.
std::vector<ViewController*> SidePanelController::appearanceChildren() const {
  std::vector<ViewController*> v;
  if (mCenter) v.push_back(mCenter.get());
  return v;
}

void SidePanelController::toggleLeftPanel() {
  if (mState == 2) {
    showCenterPanel(true);
  } else {
    showLeftPanel(true);
  }
}

void SidePanelController::showLeftPanel(bool animated) {
  // Read before mState changes, so opening an already open panel moves the views but sends no
  // second appearance call.
  const bool opening = mState != 2;
  mState = 2;
  if (mLeft && isViewLoaded() && mLeft->view()->superview() != mLeftContainer.get()) setLeftPanel(mLeft);
  place(animated);
  leftPanelAppearance(opening, true, animated);
}

void SidePanelController::showCenterPanel(bool animated) {
  // A short drag that ends on a closed panel comes through here too. The centre slides back to 0,
  // and as nothing was closing, the left panel gets no calls.
  const bool closing = mState == 2;
  mState = 1;
  place(animated);
  leftPanelAppearance(closing, false, animated);
}

void SidePanelController::leftPanelAppearance(bool changed, bool appearing, bool animated) {
  // The left panel appears each time it opens (and disappears when it closes) while the side
  // panel itself is shown; the centre hears nothing of it.
  // A left panel covered by a screen it presented had its calls from that presentation.
  if (!changed || !mLeft || !isAppearing() || mLeft->presentedViewController()) return;
  // Both halves go out together, so did-appear does not wait for the slide to end.
  mLeft->beginAppearance(appearing, animated);
  mLeft->endAppearance();
}

void SidePanelController::place(bool animated) {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  Rect target{mState == 2 ? kLeftVisibleWidth : 0, 0, b.size.width, b.size.height};
  auto center = mCenterContainer;
  // The closure holds the container itself, not this controller, so the slide does not depend on
  // the controller's life.
  animate(animated ? 0.25 : 0, [center, target] { center->setFrame(target); }, {}, center.get());
  mLeftContainer->setHidden(mState != 2);
  // While the left panel shows, a tap on the visible centre closes it instead of reaching it.
  mCenterContainer->setUserInteractionEnabled(true);
  // Only the subviews are switched off. The container stays enabled, because it takes the closing
  // tap and the pan.
  for (auto& s : mCenterContainer->subviews()) s->setUserInteractionEnabled(mState != 2);
}

bool SidePanelController::goBack() {
  if (presentedViewController()) return presentedViewController()->goBack();
  // A screen the menu or the centre presented covers the whole window, the open menu too:
  // it is what the person sees, so it goes back first.
  for (const auto& panel : {mLeft, mCenter}) {
    if (panel && panel->presentedViewController()) return panel->goBack();
  }
  if (mState == 2) {
    showCenterPanel(true);
    return true;
  }
  // The last step belongs to the centre screen, whose answer is returned. Without a centre screen
  // there is nothing to go back from.
  return mCenter && mCenter->goBack();
}

SidePanelController* sidePanelOf(const ViewController* c) {
  if (!c) return nullptr;
  // A side panel counts as its own, so the controller itself is tested before its ancestors.
  if (auto* s = dynamic_cast<const SidePanelController*>(c)) return const_cast<SidePanelController*>(s);
  return c->findAncestor<SidePanelController>();
}

ViewController* frontViewController(ViewController* root) {
  // A modal screen covers the whole window, the open or closed menu too, whoever presented
  // it: the one on top is where the person is, and only inside it do the containers decide.
  ViewController* c = topPresentedViewController(root);
  if (!c) c = root;
  // Steps inwards one container or presented screen at a time until a screen has nothing further
  // inside. The limit of 64 ends the walk even if the links form a circle.
  for (int depth = 0; c && depth < 64; ++depth) {
    if (auto& presented = c->presentedViewController()) {
      c = presented.get();
    } else if (auto* side = dynamic_cast<SidePanelController*>(c)) {
      // The open menu is where the person is. If the panel is closed or has no left screen, the
      // centre is followed.
      ViewController* next = side->state() == 2 && side->leftPanel() ? side->leftPanel().get()
                                                                     : side->centerPanel().get();
      if (!next) return c;
      c = next;
    } else {
      auto children = c->appearanceChildren();
      if (children.empty()) return c;
      c = children.back();
    }
  }
  return c;
}

ViewController* topPresentedViewController(ViewController* root) {
  if (!root) return nullptr;
  Window* w = root->rootWindow();
  // Every presentation adds its container to the window last: the highest container among
  // the screens presented under this root is the top one.
  ViewController* top = nullptr;
  // An index of -1 stands for a container that is not in the window. Such a screen is taken only
  // if none was found before, and one with a real index replaces it.
  long topIndex = -1;
  auto indexInWindow = [w](const ViewController* c) -> long {
    if (!w || !c->mPresentationContainer) return -1;
    const auto& subviews = w->subviews();
    for (size_t i = 0; i < subviews.size(); ++i) {
      if (subviews[i] == c->mPresentationContainer) return static_cast<long>(i);
    }
    return -1;
  };
  // Visits children as well as presented screens, since any of them may have presented something.
  // With containers at positions 1 and 3 in the window, the screen at 3 wins, in whatever order
  // they are found. The visit count is capped, so a circle of links cannot loop for ever.
  std::vector<ViewController*> pending{root};
  for (size_t visited = 0; !pending.empty() && visited < 4096; ++visited) {
    ViewController* c = pending.back();
    pending.pop_back();
    if (const auto& presented = c->presentedViewController()) {
      const long index = indexInWindow(presented.get());
      if (!top || index > topIndex) {
        top = presented.get();
        topIndex = index;
      }
      pending.push_back(presented.get());
    }
    for (const auto& child : c->childViewControllers()) pending.push_back(child.get());
  }
  return top;
}

}  // namespace platform::ui
