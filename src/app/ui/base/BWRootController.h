// The root of the main window: the side panel that holds the left menu (scene
// "leftNavigateController") in its left panel and the centre navigation stack (scene
// "navigationController") in its centre panel. State 1 shows the centre, 2 the left menu.
#pragma once

#include "platform/ui/view/Controller.h"

class BWRootController : public platform::ui::SidePanelController {
 public:
  const char* className() const override { return "BWRootController"; }
  // Fills both panels from their scenes (a scene that is not registered leaves its panel
  // empty).
  void awakeFromNib() override;
  int preferredStatusBarStyle() const { return 1; }
};
