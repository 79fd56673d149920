// The centre navigation stack. Its rotation answers are those of the screen on top, so the
// rules of the base screen hold for every pushed screen.
#pragma once

#include "platform/ui/view/Controller.h"

class BWNavigationController : public platform::ui::NavigationController {
 public:
  using NavigationController::NavigationController;
  const char* className() const override { return "BWNavigationController"; }

  bool shouldAutorotateToInterfaceOrientation(int orientation) const;
  bool shouldAutorotate() const;
  unsigned supportedInterfaceOrientations() const;
  int preferredInterfaceOrientationForPresentation() const;
};
