// The base of every screen of the application. It reports each appearance to the usage
// reports as one page enter (after it appeared) and one page exit (before it disappears)
// under the screen's class name, answers the status-bar and rotation questions alike for all
// screens (portrait only on a phone; portrait either way up on a tablet), lays the coloured
// strip behind the status bar, keeps the dimming control that screens put behind a panel,
// and gives every screen the sharing service and a way to close itself.
#pragma once

#include <memory>
#include <string>

#include "app/ui/base/BWViewCategories.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Controller.h"

class BWShareService;

// Interface orientations, orientation masks and status-bar styles as the screens answer them.
enum BWInterfaceOrientation : int {
  BWOrientationPortrait = 1,
  BWOrientationPortraitUpsideDown = 2,
  BWOrientationLandscapeLeft = 3,
  BWOrientationLandscapeRight = 4,
};
constexpr unsigned kBWOrientationMaskPortrait = 2;
constexpr unsigned kBWOrientationMaskPortraitBothWays = 6;
constexpr int kBWStatusBarStyleLightContent = 1;

// The rotation answers shared by the screens and the composers: the tablet test is given.
struct BWOrientationRules {
  static bool shouldAutorotateToInterfaceOrientation(int orientation, bool pad);
  static bool shouldAutorotate(bool pad);
  static unsigned supportedInterfaceOrientations(bool pad);
  // A tablet presents in the status bar's orientation, landscape turned to portrait.
  static int preferredInterfaceOrientationForPresentation(bool pad);
};

class BWViewController : public platform::ui::ViewController {
 public:
  // The phone's status bar; what a screen leaves free at its top is statusBarHeight().
  static constexpr double kStatusBarHeight = 20;
  // 0 on the desktop (BWScreenProfile): a title bar starts at the window's top.
  static double statusBarHeight();

  const char* className() const override { return "BWViewController"; }

  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  virtual int preferredStatusBarStyle() const { return kBWStatusBarStyleLightContent; }
  virtual bool shouldAutorotateToInterfaceOrientation(int orientation) const;
  virtual bool shouldAutorotate() const;
  virtual unsigned supportedInterfaceOrientations() const;
  virtual int preferredInterfaceOrientationForPresentation() const;

  // The strip behind the status bar in the accent colour; see the colour variant.
  std::shared_ptr<platform::ui::View> showIOS7StatusBar();
  // A new strip of statusBarHeight() points (none tall on the desktop) across the top of the
  // view, in front of what is there, on system version 7.0 and later (null below, and nothing
  // is added). An earlier strip stays; the statusBar property names the newest.
  std::shared_ptr<platform::ui::View> showIOS7StatusBarWithColor(platform::ui::Color color);
  std::shared_ptr<platform::ui::View> statusBar() const { return mStatusBar.lock(); }

  // The dimming control (black at alpha 0.2 over the whole view), made on first request and
  // kept while it is in a view: once a screen removes it, the next request makes a new one.
  // While one exists, both operations answer it unchanged, wherever it was placed.
  std::shared_ptr<platform::ui::Control> fullScreenControl();
  // The same control over the given view's superview, directly below the given view.
  std::shared_ptr<platform::ui::Control> fullScreenControlBelowSubview(platform::ui::View& view);
  // A touch went down on the dimming control; screens showing a panel close it here.
  virtual void fullScreenControlClicked(platform::ui::Control& sender) { (void)sender; }

  // The application delegate and the root side panel around this screen (null when none).
  BWAppDelegate* app() const { return BWApp(); }
  BWRootController* rootController() const { return BWRootControllerOf(*this); }

  // The sharing service, asked for at every call.
  std::shared_ptr<BWShareService> shareService() const;
  bool isPad() const;

  // The first screen of the class (or a subclass) in the navigation stack, from the bottom.
  template <class T>
  T* findViewControllerByClass() const {
    auto* nav = navigationController();
    if (!nav) return nullptr;
    for (auto& c : nav->viewControllers()) {
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
  }

  // A screen's usual root: a layout view (the phone's 320 x 568 until it is placed) that calls
  // `layout` on this screen, held weakly, whenever it lays out its subviews.
  template <class Screen>
  std::shared_ptr<platform::ui::LayoutView> makeRootView(void (Screen::*layout)()) {
    auto root = std::make_shared<platform::ui::LayoutView>(platform::ui::Rect{0, 0, 320, 568});
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    root->onLayout = [weak, layout] {
      if (auto self = weak.lock()) (static_cast<Screen&>(*self).*layout)();
    };
    return root;
  }

  // Pops this screen's stack when it is in one, else dismisses it.
  void closeMe() { closeMeAnimated(true); }
  void closeMeAnimated(bool animated);

 private:
  std::weak_ptr<platform::ui::View> mStatusBar;
  // Weak: the view that holds the control keeps it; removing it ends it.
  std::weak_ptr<platform::ui::Control> mFullScreenControl;
};
