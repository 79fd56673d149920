/*
 * Answers the stack's rotation questions by passing them to the screen on top. When that screen is
 * not a BWViewController, the answer comes from BWOrientationRules and depends on whether the
 * device is a pad.
 */
#include "app/ui/base/BWNavigationController.h"

#include "app/ui/base/BWScreenProfile.h"
#include "app/ui/base/BWViewController.h"

namespace {

// The screen on top when it is one of ours; screens of the platform follow the same rules.
const BWViewController* topScreen(const platform::ui::NavigationController& nav) {
  // A null top and a screen of another class both come out as null here, which sends the callers
  // to the shared rules.
  return dynamic_cast<const BWViewController*>(nav.topViewController());
}

}  // namespace

bool BWNavigationController::shouldAutorotateToInterfaceOrientation(int orientation) const {
  if (auto* top = topScreen(*this)) return top->shouldAutorotateToInterfaceOrientation(orientation);
  return BWOrientationRules::shouldAutorotateToInterfaceOrientation(orientation,
                                                                    BWScreenProfile::isPad());
}

bool BWNavigationController::shouldAutorotate() const {
  if (auto* top = topScreen(*this)) return top->shouldAutorotate();
  return BWOrientationRules::shouldAutorotate(BWScreenProfile::isPad());
}

unsigned BWNavigationController::supportedInterfaceOrientations() const {
  // Nothing is kept between calls, so after a push or a pop the next call answers for the new top
  // screen.
  if (auto* top = topScreen(*this)) return top->supportedInterfaceOrientations();
  return BWOrientationRules::supportedInterfaceOrientations(BWScreenProfile::isPad());
}

int BWNavigationController::preferredInterfaceOrientationForPresentation() const {
  if (auto* top = topScreen(*this)) return top->preferredInterfaceOrientationForPresentation();
  return BWOrientationRules::preferredInterfaceOrientationForPresentation(BWScreenProfile::isPad());
}
