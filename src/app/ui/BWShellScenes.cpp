/*
 * Registers the shell's scenes with the shared storyboard, handing it factories rather than built
 * controllers, then registers the menu's transitions and the nibs of three views.
 */
#include "app/ui/BWShellScenes.h"

#include "app/ui/BWLeftNavigateController.h"
#include "app/ui/BWNavigationController.h"
#include "app/ui/BWNoDataView.h"
#include "app/ui/BWRootController.h"
#include "app/ui/BWUserInfoView.h"
#include "app/ui/BWUsernameEditView.h"
#include "platform/ui/Storyboard.h"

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
    // The first screen is chosen when this factory runs, not at registration, so its scene may be
    // registered later than this one. Without a disclaimer scene, mainController is asked for
    // unchecked and has to be registered by then.
    auto& b = platform::ui::Storyboard::shared();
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
