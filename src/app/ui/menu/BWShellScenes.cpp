/*
 * Fills the shared storyboard with factories for the shell's screens, then registers the menu's
 * transitions and the nibs of the reusable views. No screen is built at registration: each factory
 * makes a new controller when it is run.
 */
#include "app/ui/menu/BWShellScenes.h"

#include "app/ui/base/BWNavigationController.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "app/ui/views/BWNoDataView.h"
#include "app/ui/views/BWUserInfoView.h"
#include "app/ui/views/BWUsernameEditView.h"
#include "platform/ui/view/Storyboard.h"

void BWRegisterShellScenes() {
  auto& board = platform::ui::Storyboard::shared();
  board.registerScene("rootController", [] {
    auto root = std::make_shared<BWRootController>();
    root->sceneId = "rootController";
    return root;
  });
  board.registerScene("leftNavigateController", [] {
    auto menu = std::make_shared<BWLeftNavigateController>();
    menu->sceneId = "leftNavigateController";
    return menu;
  });
  board.registerScene("navigationController", [] {
    auto& b = platform::ui::Storyboard::shared();
    // Chosen when the factory runs, not at registration, so a disclaimer scene registered later
    // still comes first. "mainController" has to be registered by then if there is no disclaimer.
    auto first = b.instantiate(b.hasScene("disclaimerController") ? "disclaimerController"
                                                                  : "mainController");
    auto nav = std::make_shared<BWNavigationController>(first);
    nav->sceneId = "navigationController";
    return nav;
  });
  BWLeftNavigateController::registerTransitions();
  BWRegisterNoDataViewNib();
  BWRegisterUserInfoViewNibs();
  BWRegisterUsernameEditViewNib();
}
