/*
 * Drives the about screen on the headless driver and checks its rows, buttons, toasts and what it
 * hands to other programs. The fixture replaces the launchers with recorders, so a tap on a row or
 * button ends as a line in a list instead of starting a browser or mail program. Addresses, the
 * language and the store version are shared state: SetUp fills in the addresses, show() sets the
 * language before it presents the screen, and TearDown clears them all again. Tests that need an
 * address missing from the start remove it before show().
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../app/ui/ShellTestSupport.h"
#include "app/cloud/BWAnalysiser.h"
#include "app/cloud/BWConfig.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/info/BWAboutController.h"
#include "app/ui/desktop/BWHandOver.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "core/common/JsonUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/locale/LocalizedFormat.h"
#include "screens/ScreenGallery.h"

namespace ui = platform::ui;

namespace {

// Builds on the shell fixture, whose SetUp runs first and whose TearDown runs last, around this
// class's own settings.
class AboutScreen : public shell_test::ShellUiTest {
 protected:
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWAboutController::registerScene();
    // The hand-overs recorded instead of run.
    BWHandOver::setLaunchers(
        [this](const std::string& url, BWHandOver::Done done) {
          handed.push_back("mail " + url);
          if (done) done(true);
        },
        [this](const std::string& url, BWHandOver::Done done) {
          handed.push_back("open " + url);
          if (done) done(true);
        });
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(BWHandOver::kStorePageKey, "https://store.example/brindlow");
    defaults.setString(BWHandOver::kSiteKey, "https://example.org/");
    defaults.setString(BWHandOver::kSiteChineseKey, "https://example.cn/");
    defaults.setString(BWHandOver::kForumKey, "https://forum.example.cn/");
    defaults.setString(BWHandOver::kSupportMailKey, "help@example.org");
    // The store version is kept in a shared configuration object; a leftover one could put a mark
    // on row zero in tests that expect none.
    BWConfig::defaultConfig()->setStoreVersion(std::nullopt);
  }
  void TearDown() override {
    // The screen is taken down before the launchers and addresses it uses are reset. From here on
    // the about pointer must not be used.
    driver.setRoot(nullptr);
    driver.settle();
    BWHandOver::setLaunchers(nullptr, nullptr);
    auto& defaults = platform::UserDefaults::standard();
    for (const char* key : {BWHandOver::kStorePageKey, BWHandOver::kSiteKey, BWHandOver::kSiteChineseKey,
                            BWHandOver::kForumKey, BWHandOver::kSupportMailKey, "AppleLanguages"}) {
      defaults.remove(key);
    }
    // The visit to the forum is remembered outside the screen, so it is reset here; otherwise the
    // red dot would be missing in a later test.
    BWUserDefaultUtils::setAccessBBS(false);
    BWConfig::defaultConfig()->setStoreVersion(std::nullopt);
    shell_test::ShellUiTest::TearDown();
  }
  // The language is stored before the controller is made, so that the screen is built in it. Each
  // call starts from a new root and may be repeated within a test, which then gets a new about
  // pointer. The assertion at the end returns from this helper only, so the calling test goes on
  // after a failure.
  void show(const std::string& language) {
    platform::UserDefaults::standard().setStringList("AppleLanguages", {language});
    first = std::make_shared<ui::ViewController>();
    driver.setRoot(first);
    driver.settle();
    first->presentViewController(ui::Storyboard::shared().instantiate(BWAboutController::kSceneId), false);
    finish();
    about = dynamic_cast<BWAboutController*>(first->presentedViewController().get());
    ASSERT_TRUE(about);
  }
  // The first settle runs the queued work, the advance lets animations pass, and the second settle
  // runs what those have queued.
  void finish() {
    driver.settle();
    driver.advance(1);
    driver.settle();
  }
  bool tapRow(int row) { return driver.tapRow(*about->tableView, {0, row}); }
  // Gives the logged event names that start with the prefix, in log order: "Action" finds
  // "ActionComment" as well as "ActionOpenSite". Lines that don't parse are skipped.
  std::vector<std::string> events(const std::string& prefix) const {
    std::vector<std::string> out;
    std::ifstream in(BWAnalysiser::logFile());
    for (std::string line; std::getline(in, line);) {
      auto value = std::make_shared<Json::Value>();
      if (!parseJson(line, value)) continue;
      const std::string event = (*value)["event"].asString();
      if (event.rfind(prefix, 0) == 0) out.push_back(event);
    }
    return out;
  }

  shell_test::ShellUi driver;
  std::shared_ptr<ui::ViewController> first;
  // Not owned: the presenting controller keeps it alive, so it is valid until the screen is
  // dismissed or the root replaced.
  BWAboutController* about = nullptr;
  std::vector<std::string> handed;
};

TEST_F(AboutScreen, InEnglishTwoRowsLeadToTheStoreAndTheSiteIsTheInternationalOne) {
  show("en");
  // The titles are about_0 and about_2, with no forum row in English.
  ASSERT_EQ(about->titles(),
            (std::vector<std::string>{BWLocalizedString("about_0"), BWLocalizedString("about_2")}));
  EXPECT_EQ(driver.findAs<ui::Label>("lblAppVersion")->text(), "v " + BWConfig::bundleShortVersion());
  EXPECT_EQ(driver.findAs<ui::Label>("lblAppName")->text(), "Brindlow");
  auto cell = about->tableView->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->reuseIdentifier(), "about_cell");
  EXPECT_EQ(cell->accessoryType(), ui::CellAccessory::DisclosureIndicator);
  // No store version is known here, so row zero carries no mark.
  EXPECT_EQ(cell->accessoryView(), nullptr);
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("info") / "about.png"));

  ASSERT_TRUE(tapRow(0));
  ASSERT_TRUE(tapRow(1));
  EXPECT_FALSE(about->tableView->indexPathForSelectedRow()) << "no row stays selected";
  ASSERT_TRUE(driver.tap("btnWebSite"));
  finish();
  // Both rows lead to the same store page, so the order of the events below is what tells the two
  // taps apart.
  EXPECT_EQ(handed, (std::vector<std::string>{"open https://store.example/brindlow",
                                              "open https://store.example/brindlow",
                                              "open https://example.org/"}));
  EXPECT_EQ(events("Action"), (std::vector<std::string>{"ActionCheckVersion", "ActionComment",
                                                        "ActionOpenSite"}));
}

TEST_F(AboutScreen, InTraditionalChineseTheForumRowShowsItsDotUntilTheFirstVisit) {
  show("zh-Hant");
  ASSERT_EQ(about->titles().size(), 3u);
  EXPECT_EQ(about->titles()[2], BWAboutController::kForumTitle);
  // Counts the notices of a first forum visit; the observer is added before the first tap so that
  // none is missed.
  int posted = 0;
  auto registration = platform::notify::NotificationCenter::defaultCenter().addObserver(
      kBWNotificationAccessBBS, [&](const platform::notify::Notification&) { ++posted; });
  auto cell = about->tableView->cellForRowAtIndexPath({0, 2});
  ASSERT_TRUE(cell);
  ASSERT_TRUE(cell->contentView()->viewWithTag(BWAboutController::kRedDotTag));

  ASSERT_TRUE(tapRow(2));
  // The cell fetched before the tap is looked at again, so the dot has to leave the cell already
  // on screen.
  EXPECT_FALSE(cell->contentView()->viewWithTag(BWAboutController::kRedDotTag));
  EXPECT_TRUE(BWUserDefaultUtils::getAccessBBS());
  ASSERT_TRUE(tapRow(2));
  driver.settle();
  // Two taps give two hand-overs but a single notice, because the second visit is no longer the
  // first.
  EXPECT_EQ(posted, 1);
  ASSERT_TRUE(driver.tap("btnWebSite"));
  finish();
  EXPECT_EQ(handed, (std::vector<std::string>{"open https://forum.example.cn/", "open https://forum.example.cn/",
                                              "open https://example.cn/"}));
}

TEST_F(AboutScreen, ANewerVersionFoundWhileShownMarksRowZero) {
  show("en");
  // Set after show(), so the screen has to notice the change while it is open. The number is far
  // above the application's own version and so counts as newer.
  BWConfig::defaultConfig()->setStoreVersion("999.0");
  finish();
  auto cell = about->tableView->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  ASSERT_TRUE(cell->accessoryView());
  EXPECT_EQ(cell->accessoryView()->frame().size, (ui::Size{38, 20}));
  EXPECT_EQ(about->tableView->cellForRowAtIndexPath({0, 1})->accessoryView(), nullptr);
}

TEST_F(AboutScreen, MailGoesToSupportOrSaysThereIsNoMailProgram) {
  show("en");
  ASSERT_TRUE(driver.tap("btnEmail"));
  finish();
  const std::string subject = BWLocalizedString("email_title");
  ASSERT_EQ(handed.size(), 1u);
  // The expected address is built with the same function the screen's hand-over is compared to, so
  // the next check spells out the start of the result by hand: the @ of the support address must
  // appear as %40.
  EXPECT_EQ(handed[0], "mail " + BWHandOver::mailtoUrl("help@example.org", subject, subject));
  EXPECT_EQ(handed[0].rfind("mail mailto:help%40example.org?subject=", 0), 0u) << handed[0];
  EXPECT_EQ(events("ActionEmail").size(), 1u);

  // A support address removed while the screen shows: nothing is handed over and a toast says
  // that no address is set (not that the computer lacks a mail program).
  platform::UserDefaults::standard().remove(BWHandOver::kSupportMailKey);
  // Emptied so that the checks below see only what is handed over after the address was removed.
  handed.clear();
  ASSERT_TRUE(driver.tap("btnEmail"));
  driver.settle();
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(driver.findByText(BWLocalizedString("address_not_set")));
  EXPECT_FALSE(driver.findByText(BWLocalizedString("email_no")));
  finish();
  // An unset page address: one short toast, nothing opened.
  platform::UserDefaults::standard().remove(BWHandOver::kSiteKey);
  ASSERT_TRUE(driver.tap("btnWebSite"));
  driver.settle();
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(driver.findByText(BWLocalizedString("address_not_set")));
}

// Without a store page there is nothing to rate in: that row is not offered, and checking for a
// version says which version this is and why no newer one can be looked for. A page that no
// program takes is said with its address.
TEST_F(AboutScreen, WhatCannotBeDoneIsNotOfferedAndWhatFailsSaysWhy) {
  platform::UserDefaults::standard().remove(BWHandOver::kStorePageKey);
  show("en");
  // With the store page gone the rating row about_2 is missing and about_0 stays as row 0.
  ASSERT_EQ(about->titles(), std::vector<std::string>{BWLocalizedString("about_0")});
  ASSERT_TRUE(tapRow(0));
  driver.settle();
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(driver.findByText(
      ui::formatLocalized(BWLocalizedString("about_no_store"), {BWConfig::bundleShortVersion()})));
  driver.advance(3);  // the toast goes
  // Replaces both recorders: this one answers false, as when no program takes the address, and the
  // mail launcher is set to null because this test sends no mail.
  BWHandOver::setLaunchers(nullptr, [this](const std::string& url, BWHandOver::Done done) {
    handed.push_back("refused " + url);
    if (done) done(false);
  });
  ASSERT_TRUE(driver.tap("btnWebSite"));
  finish();
  EXPECT_EQ(handed, std::vector<std::string>{"refused https://example.org/"});
  EXPECT_TRUE(driver.findByText(ui::formatLocalized(BWLocalizedString("open_no_program"),
                                                    {std::string("https://example.org/")})));
}

// Addresses that are not set are not offered: no web site or mail button, no forum row, and
// without either button no bar for them; one set alone takes the column.
TEST_F(AboutScreen, AddressesNotSetAreNotOffered) {
  auto& defaults = platform::UserDefaults::standard();
  for (const char* key : {BWHandOver::kSiteKey, BWHandOver::kSiteChineseKey, BWHandOver::kForumKey,
                          BWHandOver::kSupportMailKey}) {
    defaults.remove(key);
  }
  // A view counts as shown when it exists and neither it nor any view above it is hidden, so a
  // button that is itself visible inside a hidden bar gives false. The about pointer is captured
  // by reference, so after the second show() the new screen is examined.
  auto shownView = [&](const char* outlet) {
    ui::View* v = about->view()->viewWithOutlet(outlet);
    for (ui::View* p = v; p; p = p->superview()) {
      if (p->hidden()) return false;
    }
    return v != nullptr;
  };
  // Traditional Chinese is the language that otherwise has three rows, so the two counted below
  // show that the forum row went with its address.
  show("zh-Hant");
  EXPECT_FALSE(shownView("btnWebSite"));
  EXPECT_FALSE(shownView("btnEmail"));
  EXPECT_FALSE(shownView("buttonBar"));
  EXPECT_EQ(about->titles().size(), 2u) << "no forum row without the forum's address";
  EXPECT_DOUBLE_EQ(about->tableView->frame().maxY(), about->view()->bounds().maxY())
      << "the list takes the bar's room";
  // The first screen is closed before another address is set and a new screen is made.
  ASSERT_TRUE(driver.tap("btnBack"));
  finish();

  defaults.setString(BWHandOver::kSupportMailKey, "help@example.org");
  show("en");
  EXPECT_FALSE(shownView("btnWebSite"));
  ASSERT_TRUE(shownView("btnEmail"));
  const ui::Rect mail = about->view()->viewWithOutlet("btnEmail")->frame();
  // The middle is compared with a tolerance of 1, which leaves room for rounding in the layout.
  EXPECT_NEAR(mail.midX(), about->view()->bounds().midX(), 1) << "alone, in the middle";
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("info") / "about-no-site.png"));
}

TEST_F(AboutScreen, TheMenuShowsItsEntryAndBackCloses) {
  show("en");
  ASSERT_TRUE(driver.tap("btnBack"));
  finish();
  // Once dismissed, the screen is checked through its presenter and not through the about pointer,
  // which may no longer be valid.
  EXPECT_EQ(first->presentedViewController(), nullptr);
  // The menu finds the about screen through its registered transitions, so they are registered
  // before the menu is shown and its entry tapped.
  BWLeftNavigateController::registerTransitions();
  auto menu = std::make_shared<BWLeftNavigateController>();
  driver.setRoot(menu);
  driver.settle();
  ASSERT_TRUE(driver.tap("go_about"));
  finish();
  EXPECT_TRUE(dynamic_cast<BWAboutController*>(driver.presented()));
}

}  // namespace
