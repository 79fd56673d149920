// The shell's screens as the window shows them (the side panel with the disclaimer, the main
// screen with every command, the menu open) at the window sizes a desktop user gives them:
// drawn to PNG (gallery-png/screens/main), laid out from their bounds with no control over
// another or outside the window, every label's text whole or ending in "…".
#include <gtest/gtest.h>

#include "app/screens/BWScreens.h"
#include "app/screens/main/BWDisclaimerController.h"
#include "app/screens/main/BWMainController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/menu/BWShellScenes.h"
#include "fixtures/LayoutCheck.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/view/Controller.h"

namespace {

namespace ui = platform::ui;

class Destination : public ui::ViewController {
 public:
  const char* className() const override { return "Destination"; }
};

class ShellScreenSizes : public shell_test::ShellUiTest {};

TEST_F(ShellScreenSizes, EveryScreenFitsEveryWindowSize) {
  const auto dir = std::filesystem::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "main";
  std::filesystem::create_directories(dir);
  BWMainController::Sharing quiet;
  quiet.start = [](bool) {};
  quiet.stop = [] {};
  BWMainController::setSharing(quiet);
  const ui::Size sizes[] = {{320, 568}, {375, 667}, {500, 700}, {768, 1024}};
  for (const char* state : {"disclaimer", "main", "menu"}) {
    for (ui::Size s : sizes) {
      const bool tablet = s.width >= 768;
      shell_test::ShellUi shell(ui::ScreenSpec::desktop(s.width, s.height, tablet ? 1 : 2));
      BWRegisterShellScenes();
      BWRegisterScreens();
      // Every command of the main screen shows: each leads somewhere.
      auto& board = ui::Storyboard::shared();
      board.registerScene("destination", [] { return std::make_shared<Destination>(); });
      for (const char* id : {"pick_media", "wait_receive", "main_select_music", "main_files"}) {
        board.registerTransition("BWMainController", id, "destination", ui::SegueKind::Push);
      }
      platform::UserDefaults::standard().setInt(BWDisclaimerController::kAcceptKey,
                                                std::string(state) == "disclaimer" ? 0 : 1);
      auto root = board.instantiate("rootController");
      if (auto* panel = dynamic_cast<ui::SidePanelController*>(root.get())) {
        if (auto* nav = dynamic_cast<ui::NavigationController*>(panel->centerPanel().get())) {
          nav->setNavigationBarHidden(true);
        }
      }
      shell.setRoot(root);
      shell.settle();
      if (std::string(state) == "menu") {
        ui::sidePanelOf(root.get())->showLeftPanel(false);
        shell.settle();
      }
      const std::string what = std::string(state) + "-" + std::to_string(int(s.width)) + "x" +
                               std::to_string(int(s.height));
      ASSERT_TRUE(shell.renderPng(dir / (what + ".png"))) << what;
      // The screen the user is on fills the window's width.
      auto* front = ui::frontViewController(root.get());
      ASSERT_TRUE(front && front->isViewLoaded()) << what;
      if (std::string(state) != "menu") {
        EXPECT_EQ(front->view()->frame().size.width, s.width) << what;
      }
      for (const std::string& p : testing_support::layoutProblems(shell.app())) {
        ADD_FAILURE() << what << ": " << p;
      }
      shell.setRoot(nullptr);
      board.clear();
    }
  }
  BWMainController::setSharing(BWMainController::Sharing::standard());
}

}  // namespace
