/*
 * Answers the rotation questions from one set of rules, reports page visits, and places the
 * status-bar strip and the dimming control. The virtual rotation methods only add the tablet test
 * and pass the question to BWOrientationRules, which keeps no state and so can serve other classes
 * too. The dimming control reports touches back to its screen through fullScreenControlClicked().
 */
#include "app/ui/base/BWViewController.h"

#include "app/cloud/BWAnalysiser.h"
#include "app/service/BWShareService.h"
#include "app/ui/base/BWScreenProfile.h"

using platform::ui::AutoresizingFlexibleHeight;
using platform::ui::AutoresizingFlexibleWidth;
using platform::ui::Color;
using platform::ui::Control;
using platform::ui::Rect;
using platform::ui::View;

bool BWOrientationRules::shouldAutorotateToInterfaceOrientation(int orientation, bool pad) {
  if (pad)
    return orientation == BWOrientationPortrait || orientation == BWOrientationPortraitUpsideDown;
  return orientation == BWOrientationPortrait;
}

bool BWOrientationRules::shouldAutorotate(bool pad) { return pad; }

// Bit n of a mask stands for orientation n: 2 is 1 << 1, portrait, and 6 adds 1 << 2, upside down.
// The masks must agree with shouldAutorotateToInterfaceOrientation().
unsigned BWOrientationRules::supportedInterfaceOrientations(bool pad) {
  return pad ? kBWOrientationMaskPortraitBothWays : kBWOrientationMaskPortrait;
}

int BWOrientationRules::preferredInterfaceOrientationForPresentation(bool pad) {
  if (!pad) return BWOrientationPortrait;
  const int current = BWScreenProfile::statusBarOrientation();
  // On a tablet a status bar at 3 or 4 gives 1, while 2 stays 2, so the answer fits the supported
  // mask.
  if (current == BWOrientationLandscapeLeft || current == BWOrientationLandscapeRight) {
    return BWOrientationPortrait;
  }
  return current;
}

// An override in a screen must call this one, and likewise for viewWillDisappear(), or the enter
// and exit reports no longer pair up.
void BWViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  BWAnalysiser::enterView(className());
}

void BWViewController::viewWillDisappear(bool animated) {
  BWAnalysiser::exitView(className());
  ViewController::viewWillDisappear(animated);
}

bool BWViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
  return BWOrientationRules::shouldAutorotateToInterfaceOrientation(orientation, isPad());
}

bool BWViewController::shouldAutorotate() const {
  return BWOrientationRules::shouldAutorotate(isPad());
}

unsigned BWViewController::supportedInterfaceOrientations() const {
  return BWOrientationRules::supportedInterfaceOrientations(isPad());
}

int BWViewController::preferredInterfaceOrientationForPresentation() const {
  return BWOrientationRules::preferredInterfaceOrientationForPresentation(isPad());
}

double BWViewController::statusBarHeight() { return BWScreenProfile::statusBarHeight(); }

std::shared_ptr<View> BWViewController::showIOS7StatusBar() {
  return showIOS7StatusBarWithColor(Color::rgb(8, 133, 205, 1.0));
}

std::shared_ptr<View> BWViewController::showIOS7StatusBarWithColor(Color color) {
  if (!BWScreenProfile::systemVersionAtLeast("7.0")) return nullptr;
  auto& root = view();
  // The width is taken once here; the flexible-width mask makes the strip follow later changes.
  auto strip = std::make_shared<View>(Rect{0, 0, root->bounds().size.width, statusBarHeight()});
  strip->setAutoresizingMask(AutoresizingFlexibleWidth);
  strip->setBackgroundColor(color);
  strip->setOutlet("statusBar");
  root->addSubview(strip);
  mStatusBar = strip;
  return strip;
}

namespace {

// The frame is in the coordinates of the view that will hold the control, which is why both
// callers pass that view's bounds.
std::shared_ptr<Control> makeDimmingControl(BWViewController& screen, const Rect& frame) {
  auto control = std::make_shared<Control>(frame);
  control->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  control->setBackgroundColor(Color::black());
  control->setAlpha(0.2);
  control->setOutlet("fullScreenControl");
  // The control keeps this action and the screen's views keep the control, so a strong pointer
  // would form a cycle and the screen would not be freed.
  std::weak_ptr<platform::ui::ViewController> weakScreen = screen.weak_from_this();
  control->addAction(platform::ui::TouchDown, [weakScreen](Control& sender) {
    if (auto s = weakScreen.lock())
      static_cast<BWViewController&>(*s).fullScreenControlClicked(sender);
  });
  return control;
}

}  // namespace

std::shared_ptr<Control> BWViewController::fullScreenControl() {
  // An existing control is answered before any placement, so a request for another position does
  // not move it.
  if (auto existing = mFullScreenControl.lock()) return existing;
  auto& root = view();
  auto control = makeDimmingControl(*this, root->bounds());
  root->addSubview(control);
  mFullScreenControl = control;
  return control;
}

std::shared_ptr<Control> BWViewController::fullScreenControlBelowSubview(View& below) {
  if (auto existing = mFullScreenControl.lock()) return existing;
  View* parent = below.superview();
  if (!parent) return nullptr;  // a view outside any tree has nothing to dim
  auto control = makeDimmingControl(*this, parent->bounds());
  // Going into the same parent just under the given view leaves that view undimmed and touchable,
  // while the siblings behind it are covered.
  parent->insertSubviewBelow(control, &below);
  mFullScreenControl = control;
  return control;
}

std::shared_ptr<BWShareService> BWViewController::shareService() const {
  return BWShareService::defaultShareService();
}

bool BWViewController::isPad() const { return BWScreenProfile::isPad(); }

void BWViewController::closeMeAnimated(bool animated) {
  // The stack comes first: a screen inside one is popped, and dismissal is used only when there is
  // no stack.
  if (auto* nav = navigationController()) {
    nav->popViewController(animated);
    return;
  }
  dismissViewController(animated);
}
