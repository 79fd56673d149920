/*
 * Lets the base class wake first, then asks the shared storyboard for two scenes and installs
 * whichever come back.
 */
#include "app/ui/base/BWRootController.h"

#include "platform/ui/view/Storyboard.h"

void BWRootController::awakeFromNib() {
  SidePanelController::awakeFromNib();
  auto& board = platform::ui::Storyboard::shared();
  if (auto left = board.instantiate("leftNavigateController")) setLeftPanel(left);
  if (auto centre = board.instantiate("navigationController")) setCenterPanel(centre);
}
