// Controllers: a screen's controller owns its view (loaded on first use), receives the
// appearance calls, presents and dismisses modal screens and goes back on Escape. Containers
// (navigation stack, side panel) hold their children and forward appearance calls to the
// screens they show.
//
// Appearance order of every transition: at its start will-disappear of the leaving screen,
// then will-appear of the arriving one; at its end did-disappear, then did-appear. Unanimated
// transitions end in the same turn; animated ones after kTransitionDuration on the loop's clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/View.h"

namespace platform::ui {

class NavigationController;
class Window;
struct Segue;

constexpr double kTransitionDuration = 0.35;

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  virtual const char* className() const { return "ViewController"; }

  // The view, made by loadView then viewDidLoad at the first request.
  const std::shared_ptr<View>& view();
  bool isViewLoaded() const { return mView != nullptr; }
  void setView(std::shared_ptr<View> view);

  std::string title;
  // The controller's name in its interface file ("scene" identifier), for tests and dumps.
  std::string sceneId;

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void didReceiveMemoryWarning();
  virtual void awakeFromNib() {}
  // A transition from this screen is about to run; its destination has not loaded its view.
  virtual void prepareForSegue(Segue& segue, void* sender) { (void)segue; (void)sender; }
  // Runs the transition the scene table gives for (this class, identifier).
  bool performSegueWithIdentifier(const std::string& identifier, void* sender);

  // The interface turns (Rotation.h: only a test turns it, a desktop window never does):
  // before, the orientation it turns to (1 portrait, 2 portrait upside down, 3 and 4 the
  // landscapes) and how long the turn takes; after, the orientation it came from.
  virtual void willRotateToInterfaceOrientationDuration(int orientation, double duration) {
    (void)orientation;
    (void)duration;
  }
  virtual void didRotateFromInterfaceOrientation(int fromOrientation) { (void)fromOrientation; }
  // Asks for the status bar's look to be read again: a desktop window has no status bar, so
  // nothing happens.
  void setNeedsStatusBarAppearanceUpdate() {}

  // Containment.
  ViewController* parentViewController() const { return mParent; }
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const {
    return mChildren;
  }
  void addChildViewController(std::shared_ptr<ViewController> child);
  void removeFromParentViewController();
  NavigationController* navigationController() const;
  // The nearest container of the type around this controller (itself excluded).
  template <class T>
  T* findAncestor() const {
    for (ViewController* p = mParent; p; p = p->mParent) {
      if (auto* t = dynamic_cast<T*>(p)) return t;
    }
    if (mPresenting) return mPresenting->findAncestor<T>();
    return nullptr;
  }

  // Modal presentation: the presented screen covers the window; the screen it covers gets
  // will-disappear and did-disappear.
  void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion = {});
  void dismissViewController(bool animated, std::function<void()> completion = {});
  const std::shared_ptr<ViewController>& presentedViewController() const { return mPresented; }
  ViewController* presentingViewController() const { return mPresenting; }

  // Escape: the top screen's own back action; by default dismiss when presented, else pop.
  // True when something went back.
  virtual bool goBack();
  // The screen's own back action (Escape or the back gesture); false lets the container go
  // back as usual.
  virtual bool backAction() { return false; }

  Responder* nextResponder() const override;

  // Appearance, driven by the containers: calls this controller's method, then forwards it to
  // the children it shows.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance();
  bool isAppearing() const { return mAppearState == 2; }
  // The children that appear and disappear with this controller.
  virtual std::vector<ViewController*> appearanceChildren() const { return {}; }

  // The window whose root this is (set by Window).
  void attachToWindow(Window* w);
  void detachFromWindow();
  Window* rootWindow() const;

 protected:
  // Runs one transition in the documented order: swap places the views; done follows the
  // did calls.
  static void transition(ViewController* leaving, ViewController* arriving, bool animated,
                         const std::function<void()>& swap, std::function<void()> done);

 private:
  std::shared_ptr<View> mView;
  ViewController* mParent = nullptr;
  std::vector<std::shared_ptr<ViewController>> mChildren;
  std::shared_ptr<ViewController> mPresented;
  ViewController* mPresenting = nullptr;
  std::shared_ptr<View> mPresentationContainer;
  Window* mWindow = nullptr;
  int mAppearState = 0;  // 0 gone, 1 appearing/disappearing, 2 shown
  bool mAppearingNow = false;
  bool mAppearAnimated = false;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
  // Counts presents and dismisses: the end of a present hides the covered screen only when
  // no dismiss (or other present) started since, else a screen closed during its entrance
  // would leave its presenter hidden for good.
  unsigned mPresentationTurn = 0;
  friend class NavigationController;
  friend ViewController* topPresentedViewController(ViewController* root);
};

// A stack of screens: the top one shows, the others wait below it.
class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
  const char* className() const override { return "NavigationController"; }

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return mStack; }
  ViewController* topViewController() const { return mStack.empty() ? nullptr : mStack.back().get(); }
  void pushViewController(std::shared_ptr<ViewController> c, bool animated);
  std::shared_ptr<ViewController> popViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* c, bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> stack, bool animated);
  void setNavigationBarHidden(bool hidden);

  void loadView() override;
  bool goBack() override;
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  void replaceStack(std::vector<std::shared_ptr<ViewController>> stack, bool animated);
  void layoutTop();
  std::vector<std::shared_ptr<ViewController>> mStack;
  std::shared_ptr<View> mBar;
  bool mBarHidden = false;
  // A transition is running: further pushes and pops wait for its end.
  bool mBusy = false;
  std::vector<std::function<void()>> mWaiting;
};

// The side panel: a left panel that slides in beside the centre panel. State 1 shows the
// centre, state 2 the left panel. Opening and closing the left panel sends the left panel its
// appearance calls and none to the centre stack.
class SidePanelController : public ViewController {
 public:
  static constexpr double kLeftVisibleWidth = 256;

  const char* className() const override { return "SidePanelController"; }
  std::shared_ptr<ViewController> leftPanel() const { return mLeft; }
  void setLeftPanel(std::shared_ptr<ViewController> c);
  std::shared_ptr<ViewController> centerPanel() const { return mCenter; }
  void setCenterPanel(std::shared_ptr<ViewController> c);
  int state() const { return mState; }
  void toggleLeftPanel();
  void showLeftPanel(bool animated);
  void showCenterPanel(bool animated);
  // Opening by a swipe on the centre, and by dragging the centre past its edge.
  bool allowLeftSwipe = true;
  bool allowLeftOverpan = true;

  void loadView() override;
  bool goBack() override;
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  class CenterContainer;
  void place(bool animated);
  void leftPanelAppearance(bool changed, bool appearing, bool animated);
  std::shared_ptr<ViewController> mLeft, mCenter;
  std::shared_ptr<View> mLeftContainer, mCenterContainer;
  int mState = 1;
};

// The side panel around a controller, wherever it is inside it.
SidePanelController* sidePanelOf(const ViewController* c);

// The screen the user is on, from a root controller: inside the modal screen on top (whoever
// presented it, the menu too, open or closed; see topPresentedViewController), else inside the
// root, the top of a navigation stack, the left panel while it is open, the centre panel
// otherwise, else the last child that appears with its container. Null for a null root.
ViewController* frontViewController(ViewController* root);

// The modal screen on top of the window under a root controller, whoever presented it (the
// root, the menu, a screen of a navigation stack, or another modal screen): the one shown
// last, which covers all the others. Null when nothing is presented. A new modal screen is
// presented from it, so that Escape and its dismiss restore exactly what it covered.
ViewController* topPresentedViewController(ViewController* root);

}  // namespace platform::ui
