// A new name given in the settings shows on the main screen as soon as the settings close,
// whichever way they were opened: from the menu (they cover the whole side panel, and the main
// screen does not appear again when they go) or by the avatar in the main screen's header.
#include <gtest/gtest.h>

#include "app/screens/BWScreens.h"
#include "app/screens/main/BWDisclaimerController.h"
#include "app/screens/main/BWMainController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/menu/BWShellScenes.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Controller.h"

namespace {

namespace ui = platform::ui;

class RenameShown : public shell_test::ShellUiTest {};

TEST_F(RenameShown, ANameGivenInTheSettingsShowsOnTheMainScreenWhenTheyClose) {
  BWMainController::Sharing quiet;
  quiet.start = [](bool) {};
  quiet.stop = [] {};
  BWMainController::setSharing(quiet);
  ASSERT_TRUE(platform::AppHome::ensureFolders());
  platform::UserDefaults::standard().setInt(BWDisclaimerController::kAcceptKey, 1);
  struct Way {
    const char* name;
    std::function<void(shell_test::ShellUi&)> open;
  } ways[] = {
      {"the menu",
       [](shell_test::ShellUi& shell) {
         ASSERT_TRUE(shell.tap("btnMenu"));
         shell.advance(1);
         ASSERT_TRUE(shell.tap("go_settings"));
       }},
      {"the avatar", [](shell_test::ShellUi& shell) { ASSERT_TRUE(shell.tap("btnAvatar")); }},
  };
  int round = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    shell_test::ShellUi shell(ui::ScreenSpec::desktop(375, 667, 2));
    BWRegisterShellScenes();
    BWRegisterScreens();
    auto root = ui::Storyboard::shared().instantiate("rootController");
    if (auto* panel = dynamic_cast<ui::SidePanelController*>(root.get())) {
      if (auto* nav = dynamic_cast<ui::NavigationController*>(panel->centerPanel().get()))
        nav->setNavigationBarHidden(true);
    }
    shell.setRoot(root);
    shell.settle();
    ASSERT_NO_FATAL_FAILURE(way.open(shell));
    shell.advance(1);
    shell.settle();
    auto* field = shell.findAs<ui::TextField>("txtUserName");
    ASSERT_TRUE(field);
    // Typed as a person does: into the field, over what it held.
    ASSERT_TRUE(shell.tap(field));
    shell.pressKey(ui::Key::A, ui::ModCtrl);
    const std::string name = "Renamed Laptop " + std::to_string(++round);
    shell.typeText(name);
    ASSERT_TRUE(shell.tap("btnBack"));
    shell.advance(1);
    shell.settle();
    auto* front = ui::frontViewController(root.get());
    ASSERT_TRUE(dynamic_cast<BWMainController*>(front)) << ui::dumpViewTree(shell.app());
    auto* shown = dynamic_cast<ui::Label*>(front->view()->viewWithOutlet("lblUserName"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), name);
    shell.setRoot(nullptr);
    shell.settle();
    ui::Storyboard::shared().clear();
  }
  BWMainController::setSharing(BWMainController::Sharing::standard());
}

}  // namespace
