// The shell's screens as the window shows them (the side panel with the disclaimer, the main
// screen with every command, the menu open) at the window sizes a desktop user gives them, a
// maximised one included (its commands keep their size, centred):
// drawn to PNG (gallery-png/screens/main), laid out from their bounds with no control over
// another or outside the window, every label's text whole or ending in "…".
#include <gtest/gtest.h>

#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/screens/BWScreens.h"
#include "app/screens/main/BWDisclaimerController.h"
#include "app/screens/main/BWMainController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/menu/BWShellScenes.h"
#include "fixtures/LayoutCheck.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/text/Text.h"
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
  // The window at the sizes it opens at, the smallest and a maximised one included: one
  // layout, laid out for the size, whatever size it opened at (a window that opened wide takes
  // no large type of its own).
  const ui::ScreenSpec specs[] = {
      ui::ScreenSpec::desktop(320, 480, 2),  ui::ScreenSpec::desktop(320, 568, 2),
      ui::ScreenSpec::desktop(375, 667, 2),  ui::ScreenSpec::desktop(500, 700, 2),
      ui::ScreenSpec::desktop(768, 1024, 1), ui::ScreenSpec::desktop(1366, 768, 1),
      ui::ScreenSpec::desktop(1920, 1080, 1)};
  // Totals as a long use makes them: the header's line of them is read whole.
  BWUserDefaultUtils::increaseSendWithCountWithSize(12345, 48'758'784);
  for (const char* state : {"disclaimer", "main", "menu"}) {
    for (const ui::ScreenSpec& spec : specs) {
      const ui::Size s{spec.width, spec.height};
      shell_test::ShellUi shell(spec);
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
      if (std::string(state) == "main") {
        // Wide, the commands keep a phone's size in a centred column: no slab across the
        // screen.
        for (const char* outlet : {"btnSend", "btnReceive", "btnMusic", "btnInvite"}) {
          auto* v = front->view()->viewWithOutlet(outlet);
          ASSERT_TRUE(v) << what << " " << outlet;
          const ui::Rect r = v->convertRectToView(v->bounds(), nullptr);
          EXPECT_LE(r.size.width, 440) << what << " " << outlet;
          EXPECT_LE(r.size.height, 180) << what << " " << outlet;
        }
        auto* totals = dynamic_cast<ui::Label*>(front->view()->viewWithOutlet("lblTransInfo"));
        ASSERT_TRUE(totals) << what;
        const ui::TextFit fit =
            ui::fitOfUiText(totals->text(), totals->shownStyle(), totals->bounds());
        EXPECT_TRUE(fit.fits && !fit.ellipsized) << what << ": \"" << totals->text() << "\"";
        auto* send = front->view()->viewWithOutlet("btnSend");
        EXPECT_NEAR(send->convertRectToView(send->bounds(), nullptr).midX(), s.width / 2, 0.5)
            << what;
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
