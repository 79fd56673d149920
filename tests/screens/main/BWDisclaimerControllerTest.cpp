/*
 * Checks who gets the disclaimer, how its agree toggle unlocks the start button, and that the main
 * screen takes its place once it is accepted. The screen tests build the application's own tree, a
 * side panel with a navigation stack in the centre, and look at which controller is on top. The
 * language and the stored acceptance are written to the user defaults before showApp(), since they
 * decide what the stack starts with. Defaults, storyboard, sharing and dispatcher are shared by
 * the whole process, so the fixture replaces them in SetUp and clears or restores them in
 * TearDown.
 */
#include "app/screens/main/BWDisclaimerController.h"

#include <gtest/gtest.h>

#include <set>

#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/main/BWMainController.h"
#include "app/shell/BWAppDelegate.h"
#include "app/shell/BWMediaSaveHintView.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/base/BWScreenProfile.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "app/ui/menu/BWShellScenes.h"
#include "core/common/DisplayText.h"
#include "fixtures/TempDir.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

TEST(Disclaimer, WhoMustAccept) {
  struct Case {
    const char* language;
    std::int64_t stored;  // 0 also stands for unset
    bool shown;
  };
  // Both Chinese variants pass without a stored value. In other languages a value of zero or less
  // still asks: "fr" with -3 is shown the text, while "en" with 1 and "de" with 2 are not.
  const Case cases[] = {{"zh-Hans", 0, false}, {"zh-Hant", 0, false}, {"en", 0, true},
                        {"fr", -3, true},      {"en", 1, false},      {"de", 2, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(BWDisclaimerController::needsDisclaimer(c.language, c.stored), c.shown)
        << c.language << " " << c.stored;
  }
}

class DisclaimerScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver owns its dispatcher, so the shared pointer gets a deleter that does nothing. The
    // one it replaces is kept for TearDown.
    previous = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
    // The home is set before ensureFolders(), so the folders are made inside this test's temporary
    // directory.
    platform::AppHome::setRoot(home.path());
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    platform::UserDefaults::standard().setStringList("AppleLanguages", {"en"});
    BWMainController::Sharing none;
    BWMainController::setSharing(none);
    BWMainController::registerScene();
    BWDisclaimerController::registerScene();
    BWMediaSaveHintView::registerInterfaceFile();
    BWRegisterShellScenes();
    ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  }
  void TearDown() override {
    // The delegate goes first, because its window pointer does not own the driver's window. The
    // screens follow while the driver's dispatcher is still the shared one, so the settle can run
    // what their removal queues. The former dispatcher comes back last.
    delegate.reset();
    driver.setRoot(nullptr);
    driver.settle();
    platform::UserDefaults::standard().remove("AppleLanguages");
    platform::UserDefaults::standard().remove(BWDisclaimerController::kAcceptKey);
    ui::Storyboard::shared().clear();
    BWMainController::setSharing(BWMainController::Sharing::standard());
    platform::dispatch::Dispatcher::setShared(previous);
  }
  // Reads the defaults as they are now, so a test sets language and acceptance before calling it.
  // A failed ASSERT leaves only this function, not the calling test.
  void showApp() {
    // The window's tree as the application makes it: the root side panel with the menu and
    // the centre stack, which starts with the disclaimer.
    side = std::dynamic_pointer_cast<ui::SidePanelController>(
        ui::Storyboard::shared().instantiate("rootController"));
    ASSERT_TRUE(side);
    nav = std::dynamic_pointer_cast<ui::NavigationController>(side->centerPanel());
    ASSERT_TRUE(nav);
    nav->setNavigationBarHidden(true);
    driver.setRoot(side);
    driver.settle();
    driver.advance(1);
  }
  std::string top() const {
    return nav->topViewController() ? nav->topViewController()->className() : "";
  }
  // Writes the frame to the build tree's screens folder; false when it is blank.
  bool render(const std::string& name) {
    const fs::path dir = fs::path(BRINDLOW_BINARY_DIR) / "shell-png";
    fs::create_directories(dir);
    if (!driver.renderPng(dir / (name + ".png"))) return false;
    // Looks at every second pixel in both directions of a 640 by 1136 frame, which is 320 times
    // 568 samples. Three colours or fewer count as blank, so a plain background with a single flat
    // shape does not pass.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < 1136; y += 2) {
      for (int x = 0; x < 640; x += 2) colours.insert(driver.renderer().pixel(x, y));
    }
    return colours.size() > 3;
  }

  // Declared first and so destroyed last: the controllers and the delegate below go while the
  // driver still exists.
  ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  testing_support::TempDir home;
  std::shared_ptr<ui::SidePanelController> side;
  std::shared_ptr<ui::NavigationController> nav;
  std::unique_ptr<BWAppDelegate> delegate;
};

TEST_F(DisclaimerScreen, StartStaysOffUntilAgreedThenMainIsTheOnlyScreen) {
  showApp();
  ASSERT_EQ(top(), "BWDisclaimerController");
  EXPECT_TRUE(render("disclaimer"));
  // The text names the folder received files go to in this home, not Downloads for all.
  auto* body = driver.findAs<ui::Label>("lblBodyText");
  ASSERT_TRUE(body);
  // (set to wrap before its slashes only)
  EXPECT_NE(body->text().find(sdk::common::pathForWrapping(platform::AppHome::documents().string())),
            std::string::npos)
      << body->text();
  auto* start = driver.findAs<ui::Button>("btnStart");
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->enabled());
  EXPECT_EQ(start->imageName(), "dc_btn_start_disable");
  EXPECT_EQ(start->backgroundImageForState(ui::StateNormal)->name(), "dc_btn_start");
  EXPECT_EQ(start->backgroundImageForState(ui::StateSelected)->name(), "dc_btn_start_press");
  EXPECT_EQ(start->backgroundImageForState(ui::StateNormal)->caps().left, 15);
  EXPECT_EQ(start->backgroundImageForState(ui::StateNormal)->caps().top, 14);
  // The result of the tap is not checked, since the button is disabled. What counts is that the
  // disclaimer is still on top a second later.
  driver.tap("btnStart");
  driver.advance(1);
  EXPECT_EQ(top(), "BWDisclaimerController");
  driver.tap("btnAgree");
  EXPECT_TRUE(start->enabled());
  EXPECT_EQ(start->imageName(), "dc_btn_start");
  // The second tap takes the agreement back and must disable the button again; the third one
  // restores it, so the start tap below works.
  driver.tap("btnAgree");
  EXPECT_FALSE(start->enabled());
  driver.tap("btnAgree");
  ASSERT_TRUE(driver.tap("btnStart"));
  driver.advance(1);
  driver.settle();
  EXPECT_EQ(platform::UserDefaults::standard().intValue(BWDisclaimerController::kAcceptKey), 1);
  // A stack of one shows that the main screen replaced the disclaimer instead of being pushed over
  // it, so there is no way back to it.
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(top(), "BWMainController");
}

TEST_F(DisclaimerScreen, AcceptedOrChineseGoesStraightToMain) {
  // Round 0 keeps the English of SetUp with a stored acceptance of 2. Round 1 removes the
  // acceptance and switches to Traditional Chinese, so each reason for skipping the disclaimer is
  // tested without the other.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) platform::UserDefaults::standard().setInt(BWDisclaimerController::kAcceptKey, 2);
    if (round == 1) {
      platform::UserDefaults::standard().remove(BWDisclaimerController::kAcceptKey);
      platform::UserDefaults::standard().setStringList("AppleLanguages", {"zh-Hant"});
    }
    showApp();
    ASSERT_EQ(nav->viewControllers().size(), 1u) << round;
    EXPECT_EQ(top(), "BWMainController") << round;
    // Back to the root lands on the main screen.
    nav->popToRootViewController(false);
    EXPECT_EQ(top(), "BWMainController");
    // Drops this round's tree before the next one is built from the changed defaults.
    driver.setRoot(nullptr);
    driver.settle();
  }
  // The key was removed in round 1, so its absence shows that skipping the disclaimer for a
  // language does not store an acceptance.
  EXPECT_FALSE(platform::UserDefaults::standard().contains(BWDisclaimerController::kAcceptKey));
}

// The screens of the shell as PNG files in the build tree, each with something drawn.
TEST_F(DisclaimerScreen, ScreensRenderToPng) {
  // With the acceptance stored, showApp() starts on the main screen, which is the one to be drawn
  // here.
  platform::UserDefaults::standard().setInt(BWDisclaimerController::kAcceptKey, 1);
  // Stand-ins for the screens the main screen leads to, so its commands show.
  auto& board = ui::Storyboard::shared();
  board.registerScene("standIn", [] { return std::make_shared<ui::ViewController>(); });
  for (const char* id : {"pick_media", "wait_receive", "main_select_music", "main_files"})
    board.registerTransition("BWMainController", id, "standIn", ui::SegueKind::Push);
  // And for the menu's pages, so its entries show.
  for (const auto& entry : BWLeftNavigateController::entries())
    board.registerScene(entry.scene, [] { return std::make_shared<ui::ViewController>(); });
  showApp();
  EXPECT_TRUE(render("main"));
  side->showLeftPanel(false);
  driver.advance(1);
  EXPECT_TRUE(render("main-menu-open"));
  // Closes the menu again, so the last picture shows the hint over the main screen.
  side->showCenterPanel(false);
  delegate = std::make_unique<BWAppDelegate>(BWAppDelegate::Services{});
  // The window belongs to the driver, hence the empty deleter. It is assigned before the launch
  // call, so the delegate works with the window being drawn and not one of its own.
  delegate->window = std::shared_ptr<ui::Window>(&driver.window(), [](auto*) {});
  delegate->applicationDidFinishLaunching();
  // The count travels as an int inside std::any. A reader has to cast to exactly that type, so
  // changing the literal's type here would break the cast.
  platform::notify::NotificationCenter::defaultCenter().post(
      platform::notify::Notification(BWMediaSaveHintView::kCountChange, std::any(24), nullptr));
  driver.advance(0.5);
  EXPECT_TRUE(render("main-save-hint"));
}

// On a tablet the screen fills the tablet's window: the start button spans it at the bottom,
// the body stays above the agree toggle.
TEST_F(DisclaimerScreen, TabletLayout) {
  // A second driver with its own dispatcher, which replaces the fixture's for the length of this
  // test. The value kept below is therefore the fixture driver's dispatcher, and TearDown still
  // restores the one from before the test.
  ui::testing::UiTestDriver tablet(ui::ScreenSpec::tabletScreen());
  auto previousDispatcher = platform::dispatch::Dispatcher::setShared(
      std::shared_ptr<platform::dispatch::Dispatcher>(&tablet.dispatcher(), [](auto*) {}));
  // Set before the scene is instantiated, so the controllers are built with the tablet profile
  // from the start.
  BWScreenProfile::setPadOverride(1);
  auto root = std::dynamic_pointer_cast<ui::SidePanelController>(ui::Storyboard::shared().instantiate("rootController"));
  ASSERT_TRUE(root);
  std::dynamic_pointer_cast<ui::NavigationController>(root->centerPanel())->setNavigationBarHidden(true);
  tablet.setRoot(root);
  tablet.settle();
  tablet.advance(1);
  const fs::path dir = fs::path(BRINDLOW_BINARY_DIR) / "shell-png";
  fs::create_directories(dir);
  EXPECT_TRUE(tablet.renderPng(dir / "disclaimer-tablet.png"));
  auto* start = tablet.find("btnStart");
  auto* agree = tablet.find("btnAgree");
  auto* body = tablet.find("lblBodyText");
  ASSERT_TRUE(start && agree && body);
  // The button, the toggle and the body may sit in different parents, so their bounds are
  // converted to one common space before they are compared.
  const ui::Rect s = start->convertRectToView(start->bounds(), nullptr);
  // On the 768 by 1024 tablet the button must be 728 wide, start below 904 and end no lower than
  // 1024.
  EXPECT_EQ(s.size.width, 768 - 40);
  EXPECT_GT(s.minY(), 1024 - 120);
  EXPECT_LE(s.maxY(), 1024);
  EXPECT_LT(body->convertRectToView(body->bounds(), nullptr).maxY(),
            agree->convertRectToView(agree->bounds(), nullptr).minY());
  // The tree goes while the tablet's dispatcher is still shared. The fixture's dispatcher is put
  // back before the tablet driver leaves scope, as the shared pointer does not keep the tablet's
  // alive.
  tablet.setRoot(nullptr);
  tablet.settle();
  BWScreenProfile::reset();
  platform::dispatch::Dispatcher::setShared(previousDispatcher);
}

}  // namespace
