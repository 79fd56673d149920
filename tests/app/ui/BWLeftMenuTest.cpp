// The side panel and the left menu: the station entry by language and cloud switch, entries
// only for pages that exist, the red dots from the visited flags and the feedback notice, the
// new-event dot and the version badge.
#include <gtest/gtest.h>

#include <thread>

#include "ShellTestSupport.h"
#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWConfig.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/ui/base/BWNavigationController.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "app/ui/menu/BWNewEventView.h"
#include "app/ui/menu/BWShellScenes.h"
#include "app/ui/views/BWVersionHintView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/testing/TreeDump.h"

namespace {

using platform::ui::Button;
using platform::ui::Rect;
using platform::ui::Storyboard;
using platform::ui::View;

class PageScreen : public BWViewController {
 public:
  const char* className() const override { return "PageScreen"; }
};

class HomeScreen : public BWViewController {
 public:
  const char* className() const override { return "HomeScreen"; }
  void loadView() override {
    BWViewController::loadView();
    view()->setBackgroundColor(platform::ui::Color::rgb(250, 250, 250));
  }
};

class BWLeftMenuTest : public shell_test::ShellUiTest {
 protected:
  void SetUp() override {
    ShellUiTest::SetUp();
    BWCloudConfig::defaultInstance().setScEnable(false);
    BWFeedbackService::defaultService()->setHasNewFeedback(false);
    BWRegisterShellScenes();
    Storyboard::shared().registerScene("mainController",
                                       [] { return std::make_shared<HomeScreen>(); });
  }
  void TearDown() override {
    BWCloudConfig::defaultInstance().setScEnable(false);
    BWFeedbackService::defaultService()->setHasNewFeedback(false);
    ShellUiTest::TearDown();
  }
  static void setLanguage(const std::string& language) {
    platform::UserDefaults::standard().setStringList("AppleLanguages", {language});
  }
  // Every page of the menu built, as a later version has them.
  static void registerAllPages() {
    for (const auto& e : BWLeftNavigateController::entries()) {
      Storyboard::shared().registerScene(e.scene, [] { return std::make_shared<PageScreen>(); });
    }
  }
  std::shared_ptr<BWRootController> showRoot(shell_test::ShellUi& ui) {
    auto root = std::dynamic_pointer_cast<BWRootController>(
        Storyboard::shared().instantiate("rootController"));
    ui.setRoot(root);
    root->showLeftPanel(false);
    ui.settle();
    return root;
  }
};

TEST_F(BWLeftMenuTest, StationEntryByLanguageAndCloudSwitch) {
  struct Case {
    const char* language;
    bool scEnable;
    bool station;
  } cases[] = {{"en", false, false},
               {"en", true, false},
               {"zh-Hant", true, false},
               {"zh-Hans", false, false},
               {"zh-Hans", true, true}};
  for (const auto& c : cases) {
    shell_test::ShellUi ui;
    setLanguage(c.language);
    BWCloudConfig::defaultInstance().setScEnable(c.scEnable);
    registerAllPages();
    auto menu = std::make_shared<BWLeftNavigateController>();
    menu->view();  // loads
    View* station = menu->view()->viewWithTag(100);
    View* history = menu->view()->viewWithTag(101);
    ASSERT_TRUE(station && history);
    EXPECT_EQ(station->hidden(), !c.station) << c.language << " " << c.scEnable;
    // Everything else sits 64 points higher when the station goes, the status strip excepted
    // (none tall on the desktop).
    EXPECT_EQ(history->frame().origin.y, c.station ? 64 : 0) << c.language << " " << c.scEnable;
    EXPECT_EQ(menu->statusBar()->frame().origin.y, 0);
    EXPECT_EQ(menu->statusBar()->backgroundColor(), platform::ui::Color::rgb(59, 59, 59));
    for (auto& sub : menu->view()->subviews()) {
      if (auto* b = dynamic_cast<Button*>(sub.get())) {
        ASSERT_TRUE(b->backgroundImageForState(platform::ui::StateHighlighted));
        EXPECT_EQ(b->backgroundImageForState(platform::ui::StateHighlighted)->name(),
                  "bg_left_cell_pressed");
        EXPECT_EQ(b->backgroundImageForState(platform::ui::StateSelected)->name(),
                  "bg_left_cell_pressed");
      }
    }
  }
}

// The cloud switch is answered some time after launch, often after the menu has loaded: the
// entry follows the switch each time the menu shows, and the entries under it move with it.
TEST_F(BWLeftMenuTest, TheStationEntryFollowsASwitchThatArrivesAfterTheMenuLoaded) {
  shell_test::ShellUi ui;
  setLanguage("zh-Hans");
  registerAllPages();
  auto root = showRoot(ui);
  auto menu = std::dynamic_pointer_cast<BWLeftNavigateController>(root->leftPanel());
  ASSERT_TRUE(menu);
  View* station = menu->view()->viewWithTag(100);
  View* history = menu->view()->viewWithTag(101);
  ASSERT_TRUE(station && history);
  EXPECT_TRUE(station->hidden());
  EXPECT_EQ(history->frame().origin.y, 0);
  for (const bool on : {true, true, false, true}) {
    SCOPED_TRACE(on);
    BWCloudConfig::defaultInstance().setScEnable(on);
    root->showCenterPanel(false);
    ui.settle();
    root->showLeftPanel(false);
    ui.settle();
    EXPECT_EQ(station->hidden(), !on);
    EXPECT_EQ(history->frame().origin.y, on ? 64 : 0);
    EXPECT_EQ(menu->statusBar()->frame().origin.y, 0);
  }
}

TEST_F(BWLeftMenuTest, EntriesShowOnlyForPagesThatExist) {
  shell_test::ShellUi ui;
  setLanguage("zh-Hans");
  BWCloudConfig::defaultInstance().setScEnable(true);
  Storyboard::shared().registerScene("voteController",
                                     [] { return std::make_shared<PageScreen>(); });
  auto menu = std::make_shared<BWLeftNavigateController>();
  menu->view();
  // No station page: the switch alone does not keep an entry that would open nothing.
  EXPECT_TRUE(menu->view()->viewWithTag(100)->hidden());
  EXPECT_EQ(menu->view()->viewWithTag(101), nullptr);
  ASSERT_NE(menu->view()->viewWithTag(106), nullptr);
  EXPECT_EQ(menu->view()->viewWithTag(106)->frame().origin.y, 0);  // first, at the top
  EXPECT_TRUE(menu->imgAccessVotePage.lock());
  EXPECT_FALSE(menu->imgConnectPc.lock());
}

TEST_F(BWLeftMenuTest, FreshInstallShowsDotsAndOpeningVoteClearsItsDotForGood) {
  for (const char* language : {"en", "zh-Hans"}) {
    testing_support::TempDir freshHome;
    platform::AppHome::setRoot(freshHome.path());
    shell_test::ShellUi ui;
    setLanguage(language);
    registerAllPages();
    auto root = showRoot(ui);
    auto menu = std::dynamic_pointer_cast<BWLeftNavigateController>(root->leftPanel());
    ASSERT_TRUE(menu);
    EXPECT_EQ(root->state(), 2);
    EXPECT_FALSE(menu->imgAccessVotePage.lock()->hidden()) << language;
    EXPECT_FALSE(menu->imgConnectPc.lock()->hidden()) << language;
    EXPECT_EQ(menu->imgAccessBBS.lock()->hidden(), std::string(language) == "en") << language;
    EXPECT_TRUE(menu->imgNewFeedback.lock()->hidden()) << language;

    auto newEvent = BWNewEventView::make(Rect{0, 0, 10, 10});
    EXPECT_FALSE(newEvent->hidden());
    int posted = 0;
    auto observer = platform::notify::NotificationCenter::defaultCenter().addObserver(
        kBWNotificationAccessVotePage, [&](const platform::notify::Notification&) { ++posted; });

    ASSERT_TRUE(ui.tap(menu->view()->viewWithTag(106))) << language;
    EXPECT_TRUE(menu->imgAccessVotePage.lock()->hidden());
    EXPECT_TRUE(BWUserDefaultUtils::getAccessVotePage());
    EXPECT_EQ(posted, 1);
    ASSERT_NE(menu->presentedViewController(), nullptr);
    EXPECT_STREQ(menu->presentedViewController()->className(), "PageScreen");
    menu->presentedViewController()->dismissViewController(false);

    // Connect-to-computer (and on Chinese systems the forum) are still new. The page closed
    // the menu with it: the menu is opened again for the next entry.
    ui.settle();
    EXPECT_EQ(root->state(), 1);
    EXPECT_FALSE(newEvent->hidden());
    root->showLeftPanel(false);
    ui.settle();
    ASSERT_TRUE(ui.tap(menu->view()->viewWithTag(104)));
    menu->presentedViewController()->dismissViewController(false);
    BWUserDefaultUtils::setAccessBBS(true);
    platform::notify::NotificationCenter::defaultCenter().post(kBWNotificationAccessBBS);
    ui.settle();
    EXPECT_TRUE(newEvent->hidden()) << language << ": nothing new is left";

    // For good: the next opening of the menu keeps the dots off.
    root->showCenterPanel(false);
    root->showLeftPanel(false);
    EXPECT_TRUE(menu->imgAccessVotePage.lock()->hidden());
    EXPECT_TRUE(menu->imgConnectPc.lock()->hidden());
  }
}

TEST_F(BWLeftMenuTest, FeedbackNoticeShowsAndHidesItsDotOnTheMainLoop) {
  shell_test::ShellUi ui;
  setLanguage("en");
  registerAllPages();
  auto root = showRoot(ui);
  auto menu = std::dynamic_pointer_cast<BWLeftNavigateController>(root->leftPanel());
  auto dot = menu->imgNewFeedback.lock();
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  struct Step {
    bool value;
    bool hidden;
  } steps[] = {{true, false}, {false, true}, {true, false}};
  for (const auto& s : steps) {
    std::thread poster([&] {
      center.post(platform::notify::Notification(BWFeedbackService::kNewFeedback, std::any(s.value),
                                                 nullptr));
    });
    poster.join();
    ui.settle();
    EXPECT_EQ(dot->hidden(), s.hidden) << s.value;
  }
  // Opening the feedback page hides it.
  ASSERT_TRUE(ui.tap(menu->view()->viewWithTag(105)));
  EXPECT_TRUE(dot->hidden());
}

TEST_F(BWLeftMenuTest, VersionBadgeFollowsTheVersionNoticeFromAnyThread) {
  shell_test::ShellUi ui;
  auto drawn = BWVersionHintView::make(Rect{0, 0, 36, 18});
  auto given =
      BWVersionHintView::make(Rect{0, 0, 36, 18}, platform::ui::UiImage::named("ic_check"));
  EXPECT_TRUE(drawn->hidden());
  ASSERT_EQ(drawn->subviews().size(), 1u);
  EXPECT_EQ(drawn->subviews()[0]->textContent(), "NEW");
  EXPECT_EQ(drawn->image()->name(), "newbg");
  EXPECT_TRUE(given->subviews().empty()) << "an image of its own gets no label";
  EXPECT_EQ(given->image()->name(), "ic_check");

  std::thread lookup([] { BWConfig::defaultConfig()->setStoreVersion("999.0"); });
  lookup.join();
  EXPECT_TRUE(drawn->hidden()) << "changed on the main loop, not on the lookup's thread";
  ui.settle();
  EXPECT_FALSE(drawn->hidden());
  EXPECT_FALSE(given->hidden());
}

// A page the menu opened covers the whole window: keys that no focused view takes reach it,
// with the menu open under it or closed, and the tree names it the top screen; Escape, after
// passing it, closes it, and the menu closes with it.
TEST_F(BWLeftMenuTest, KeysReachThePageTheMenuOpened) {
  using platform::ui::Key;
  class KeyPage : public BWViewController {
   public:
    const char* className() const override { return "KeyPage"; }
    bool keyDown(Key key, unsigned modifiers) override {
      keys.push_back(key);
      return BWViewController::keyDown(key, modifiers);
    }
    std::vector<Key> keys;
  };
  for (const bool menuOpen : {true, false}) {
    SCOPED_TRACE(menuOpen ? "menu open" : "menu closed");
    shell_test::ShellUi ui;
    std::shared_ptr<KeyPage> page;
    Storyboard::shared().registerScene("settingsController", [&page] {
      page = std::make_shared<KeyPage>();
      return page;
    });
    auto root = showRoot(ui);
    ASSERT_TRUE(ui.tap("go_settings"));
    ui.advance(1);
    ASSERT_TRUE(page);
    ASSERT_EQ(root->leftPanel()->presentedViewController(), page);
    if (!menuOpen) {
      root->showCenterPanel(false);
      ui.settle();
    }
    EXPECT_NE(platform::ui::dumpViewTree(ui.app()).find("controller=KeyPage top"),
              std::string::npos)
        << platform::ui::dumpViewTree(ui.app());

    ui.pressKey(Key::Return);
    EXPECT_EQ(page->keys, std::vector<Key>{Key::Return});
    ui.pressKey(Key::Escape);
    ui.advance(1);
    EXPECT_EQ(page->keys, (std::vector<Key>{Key::Return, Key::Escape}));
    EXPECT_EQ(root->leftPanel()->presentedViewController(), nullptr);
    // The menu closed with the page it opened: the main screen shows again.
    EXPECT_EQ(root->state(), 1);
  }
}

// A page the menu opened stays the menu's until it leaves: bringing the main screen back (a
// document opened from outside) finds it and closes it, and the menu with it.
TEST_F(BWLeftMenuTest, BringingTheMainScreenBackClosesThePageTheMenuOpened) {
  shell_test::ShellUi ui;
  setLanguage("en");
  registerAllPages();
  auto root = showRoot(ui);
  ASSERT_TRUE(ui.tap("go_settings"));
  ui.advance(1);
  ASSERT_NE(root->leftPanel()->presentedViewController(), nullptr);
  BWUIUtils::resetViewController();
  ui.settle();
  EXPECT_EQ(root->leftPanel()->presentedViewController(), nullptr);
  EXPECT_EQ(platform::ui::topPresentedViewController(root.get()), nullptr);
  EXPECT_EQ(root->state(), 1);
}

TEST_F(BWLeftMenuTest, CentreStackStartsWithTheFirstScreen) {
  shell_test::ShellUi ui;
  auto root = std::dynamic_pointer_cast<BWRootController>(
      Storyboard::shared().instantiate("rootController"));
  ui.setRoot(root);
  auto* nav = dynamic_cast<BWNavigationController*>(root->centerPanel().get());
  ASSERT_TRUE(nav);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_STREQ(nav->topViewController()->className(), "HomeScreen");
  EXPECT_EQ(root->state(), 1);
  root->toggleLeftPanel();
  ui.advance(1);
  EXPECT_EQ(root->state(), 2);
}

}  // namespace
