// The station screen as the menu opens it in the application's own window: a video played from
// it and closed with Escape goes back to the station screen, and closing the station screen,
// even while it still slides in, shows the main screen with the menu closed.
#include <stdlib.h>

#include "app/screens/viewers/BWVideoFileOpener.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "app/ui/menu/BWShellScenes.h"
#include "fixtures/MediaFiles.h"
#include "screens/station/StationScreenSupport.h"

namespace station_test {
namespace {

class StationInTheShell : public StationScreen {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    StationScreen::SetUp();
    address = "192.168.1.5";  // off the station's network: the no-station panel
    BWRegisterShellScenes();
    ui::Storyboard::shared().registerScene("mainController",
                                           [] { return std::make_shared<BaseScreen>(); });
    root = std::dynamic_pointer_cast<ui::SidePanelController>(
        ui::Storyboard::shared().instantiate("rootController"));
    ASSERT_TRUE(root && root->leftPanel() && root->centerPanel());
    driver.setRoot(root);
    root->showLeftPanel(false);
    driver.settle();
  }
  void TearDown() override {
    BWUtils::setFileOpener(nullptr);
    root.reset();
    StationScreen::TearDown();
  }
  BWStationController* openStation() {
    EXPECT_TRUE(ui::Storyboard::shared().performSegue(*root->leftPanel(), "go_station", nullptr));
    return dynamic_cast<BWStationController*>(root->leftPanel()->presentedViewController().get());
  }
  // Drawn: in the window with nothing around it hidden.
  bool shown(const std::shared_ptr<ui::View>& v) {
    for (const ui::View* p = v.get(); p; p = p->superview()) {
      if (p->hidden()) return false;
      if (p == &driver.window()) return true;
    }
    return false;
  }
  void expectMenuAndMainShown() {
    EXPECT_EQ(root->leftPanel()->presentedViewController(), nullptr);
    EXPECT_EQ(ui::topPresentedViewController(root.get()), nullptr);
    EXPECT_TRUE(shown(root->view()));
    EXPECT_TRUE(shown(root->leftPanel()->view()));
    EXPECT_TRUE(shown(root->centerPanel()->view()));
  }
  // The station closed: the main screen shows, and the menu it was opened from closed with it.
  void expectMainShownMenuClosed() {
    EXPECT_EQ(root->leftPanel()->presentedViewController(), nullptr);
    EXPECT_EQ(ui::topPresentedViewController(root.get()), nullptr);
    EXPECT_TRUE(shown(root->view()));
    EXPECT_FALSE(shown(root->leftPanel()->view()));
    EXPECT_TRUE(shown(root->centerPanel()->view()));
  }
  std::shared_ptr<ui::SidePanelController> root;
};

TEST_F(StationInTheShell, APlayerClosedWithEscapeReturnsToTheStationAndClosingItToTheMainScreen) {
  auto* stationScreen = openStation();
  ASSERT_TRUE(stationScreen);
  driver.advance(1);
  ASSERT_TRUE(stationScreen->noStationView);

  BWUtils::setFileOpener(std::make_shared<BWVideoFileOpener>(nullptr));
  const fs::path clip = mHome.path() / "clip.mp4";
  ASSERT_TRUE(testing_support::makeSplitVideo(clip));
  ASSERT_TRUE(BWUtils::playVideo(clip.string()));
  driver.advance(0.5);
  auto* player =
      dynamic_cast<mvMoviePlayerController*>(stationScreen->presentedViewController().get());
  ASSERT_TRUE(player) << "the player goes over the station screen, not under it";
  EXPECT_FALSE(shown(stationScreen->view()));

  driver.pressKey(ui::Key::Escape);
  driver.advance(1);
  EXPECT_EQ(stationScreen->presentedViewController(), nullptr);
  ASSERT_EQ(root->leftPanel()->presentedViewController().get(), stationScreen);
  EXPECT_TRUE(shown(stationScreen->view()));

  driver.pressKey(ui::Key::Escape);
  driver.advance(1);
  expectMainShownMenuClosed();
}

// Closed by its button or by Escape while it still slides in: the menu closes with it as it
// does after a whole entrance, and opens again from the main screen.
TEST_F(StationInTheShell, ClosingTheNoStationScreenDuringItsEntranceClosesTheMenuToo) {
  for (const bool byEscape : {false, true}) {
    SCOPED_TRACE(byEscape ? "Escape" : "close button");
    auto* stationScreen = openStation();
    ASSERT_TRUE(stationScreen);
    driver.advance(ui::kTransitionDuration / 4);
    ASSERT_TRUE(stationScreen->noStationView);
    if (byEscape) {
      driver.pressKey(ui::Key::Escape);
    } else {
      ASSERT_TRUE(driver.tap("btnClose"));
    }
    driver.advance(1);
    expectMainShownMenuClosed();
    root->showLeftPanel(false);
    driver.settle();
    expectMenuAndMainShown();
  }
}

}  // namespace
}  // namespace station_test
