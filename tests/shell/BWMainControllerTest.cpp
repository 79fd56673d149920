/*
 * Drives BWMainController in a simulated window and checks which commands show, when sharing
 * starts and stops, what the invitation sheet does and how the music picture moves. The fixture
 * puts the driver's dispatcher in place of the shared one and writes the sharing callbacks down as
 * strings, so a test acts, lets the driver settle or advance, then compares. Storyboard, sharing
 * callbacks and dispatcher are shared by the whole process: SetUp and the tests fill them,
 * TearDown puts them back. Tests that need transitions register them before show(), except where
 * the late registration is itself the point.
 */
#include "app/shell/BWMainController.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/content/BWFileItem.h"
#include "app/foundation/BWLocalized.h"
#include "app/ui/BWUIUtils.h"
#include "app/ui/BWUserInfoView.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

// A bare screen for transitions to land on; the tests look at the depth of the stack, not at what
// this screen shows.
class Destination : public ui::ViewController {
 public:
  const char* className() const override { return "Destination"; }
};

class MainScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver owns its dispatcher, so the shared pointer gets a deleter that does nothing. The
    // dispatcher it replaces is kept for TearDown.
    previous = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    BWMainController::Sharing s;
    // These callbacks hold the fixture's address, which is why TearDown must replace them before
    // the fixture goes.
    s.start = [this](bool asSender) { record(asSender ? "start sender" : "start receiver"); };
    s.stop = [this] { record("stop"); };
    BWMainController::setSharing(s);
  }
  // The order matters: the root is dropped and the queue settled while the recording callbacks and
  // the driver's dispatcher are still in place, so late work ends up in this fixture. Only then do
  // the standard sharing and the previous dispatcher come back.
  void TearDown() override {
    ui::Storyboard::shared().clear();
    ui::Storyboard::shared().prepareHook = nullptr;
    driver.setRoot(nullptr);
    driver.settle();
    BWMainController::setSharing(BWMainController::Sharing::standard());
    platform::dispatch::Dispatcher::setShared(previous);
  }
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(what);
  }
  // Hands over the calls since the last taken() and forgets them, so each comparison covers one
  // step of a test. Settling comes before the lock because callbacks that run meanwhile take the
  // same mutex in record(); holding it here would block them.
  std::vector<std::string> taken() {
    driver.settle();
    std::lock_guard<std::mutex> lock(mutex);
    auto out = calls;
    calls.clear();
    return out;
  }
  void show() {
    main = std::make_shared<BWMainController>();
    nav = std::make_shared<ui::NavigationController>(main);
    driver.setRoot(nav);
    driver.settle();
  }
  // Gives three commands one common scene to push. Nothing is registered for music or invitations.
  void registerDestinations() {
    auto& board = ui::Storyboard::shared();
    board.registerScene("destination", [] { return std::make_shared<Destination>(); });
    for (const char* id : {"pick_media", "wait_receive", "send_inbox_items"}) {
      board.registerTransition("BWMainController", id, "destination", ui::SegueKind::Push);
    }
  }

  // Declared first and so destroyed last: the controllers held below go while the driver still
  // exists.
  ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::shared_ptr<BWMainController> main;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(MainScreen, CommandsWithoutADestinationStayHidden) {
  show();
  for (const char* outlet : {"btnSend", "btnReceive", "btnMusic", "btnInvite"}) {
    ASSERT_TRUE(driver.find(outlet)) << outlet;
    EXPECT_TRUE(driver.find(outlet)->hidden()) << outlet;
  }
  EXPECT_FALSE(driver.find("btnMenu")->hidden());
  // Hidden buttons are not expected to appear on the screen already built; show() makes a new
  // controller, which finds the transitions registered.
  driver.setRoot(nullptr);
  registerDestinations();
  show();
  EXPECT_FALSE(driver.find("btnSend")->hidden());
  EXPECT_FALSE(driver.find("btnReceive")->hidden());
}

// Each transition starts sharing in its role; each return stops it; the calls run in the order
// they were asked for, even a quick return followed by another start.
TEST_F(MainScreen, TransitionsStartSharingAndReturningStopsIt) {
  registerDestinations();
  show();
  EXPECT_EQ(taken(), (std::vector<std::string>{"stop"}));  // the first appearance
  ASSERT_TRUE(driver.tap("btnSend"));
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 2u);
  EXPECT_EQ(taken(), (std::vector<std::string>{"start sender"}));
  // Back, and Receive in the same turn of the main loop: the stop still comes first.
  nav->popViewController(false);
  main->performSegueWithIdentifier("wait_receive", nullptr);
  driver.advance(1);
  EXPECT_EQ(taken(), (std::vector<std::string>{"stop", "start receiver"}));
}

TEST_F(MainScreen, OpenedDocumentsGoOnToSending) {
  registerDestinations();
  void* carried = nullptr;
  // Keeps the sender of the one segue under test; others pass unnoticed. The hook refers to a
  // local of this test, and TearDown removes it.
  ui::Storyboard::shared().prepareHook = [&](ui::Segue& segue, void* sender) {
    if (segue.identifier == "send_inbox_items") carried = sender;
  };
  show();
  // Drops the stop of the first appearance, so the last check sees only what the opened documents
  // caused.
  taken();
  std::vector<std::shared_ptr<BWContentItem>> items{std::make_shared<BWFileItem>("/tmp/a.txt")};
  main->onReceiveItemsSourceApplication(items, "viewer");
  driver.settle();
  EXPECT_EQ(driver.stack().size(), 2u);
  // The sender is the address of the controller's own list, not of the vector passed in, so it is
  // valid only as long as the controller lives.
  EXPECT_EQ(carried, &main->inboxItems());
  EXPECT_EQ(main->inboxItems().size(), 1u);
  EXPECT_EQ(taken(), (std::vector<std::string>{"start sender"}));
}

TEST_F(MainScreen, MenuButtonTogglesTheSidePanel) {
  main = std::make_shared<BWMainController>();
  nav = std::make_shared<ui::NavigationController>(main);
  auto side = std::make_shared<ui::SidePanelController>();
  side->setLeftPanel(std::make_shared<ui::ViewController>());
  // show() is not used here because the navigation controller has to sit inside the side panel
  // instead of being the root.
  side->setCenterPanel(nav);
  driver.setRoot(side);
  driver.settle();
  ASSERT_TRUE(driver.tap("btnMenu"));
  driver.advance(1);
  EXPECT_EQ(side->state(), 2);
  driver.pressKey(ui::Key::Escape);
  driver.advance(1);
  EXPECT_EQ(side->state(), 1);
  driver.setRoot(nullptr);
}

}  // namespace

namespace {

// The user panel replaces the header's place under the title bar and gives the home cover its
// size; its invite button opens the invitation sheet, its avatar the settings once they exist.
TEST_F(MainScreen, UserPanelInTheHeader) {
  BWRegisterUserInfoViewNibs();
  auto& board = ui::Storyboard::shared();
  // Only the scene, with no transition leading to it, so the first click on the avatar has nowhere
  // to go.
  board.registerScene("destination", [] { return std::make_shared<Destination>(); });
  show();
  auto panel = main->userInfoView();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->superview(), main->view().get());
  EXPECT_EQ(panel->frame().origin.y, 64);
  EXPECT_EQ(BWUIUtils::uiConfig().coverSize().width, panel->frame().size.width);
  EXPECT_EQ(BWUIUtils::uiConfig().coverSize().height, panel->frame().size.height);
  // The title bar stays in front of the panel.
  const auto& subviews = main->view()->subviews();
  // Position among the subviews, where a later one is drawn in front; -1 when no subview has that
  // outlet.
  auto at = [&](const std::string& outlet) {
    for (std::size_t i = 0; i < subviews.size(); ++i)
      if (subviews[i]->outlet() == outlet) return int(i);
    return -1;
  };
  // Without this check a missing panel would give -1, and a title bar at 0 would pass the next
  // comparison.
  ASSERT_GE(at("viewForUserInfo"), 0);
  EXPECT_GT(at("titleBar"), at("viewForUserInfo"));
  panel->clickInvite();
  driver.settle();
  ASSERT_EQ(driver.alerts().size(), 1u);
  // The same tag InvitationBySheet expects from showInvitionSheet(): the panel's button leads to
  // that sheet.
  EXPECT_EQ(driver.alerts()[0]->tag, 101);
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("cancel")));
  driver.settle();
  panel->clickAvatar();
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 1u);  // no settings screen yet: nothing happens
  // Added while the screen is already up, so the second click shows that the transition is looked
  // up at the click, not when the screen loads.
  board.registerTransition("BWMainController", "main_settings", "destination", ui::SegueKind::Push);
  panel->clickAvatar();
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 2u);
}

// Text messages do not exist here; mail goes to the desktop's mail program, and a toast says
// when there is none. Cancel does nothing.
TEST_F(MainScreen, InvitationBySheet) {
  show();
  std::vector<std::pair<std::string, std::string>> mails;
  bool mailWorks = true;
  // Stands in for the desktop's mail program. It notes the mail before it answers, so a failed
  // launch is counted too.
  BWMainController::setMailLauncher([&](const std::string& subject, const std::string& body) {
    mails.emplace_back(subject, body);
    return mailWorks;
  });
  // One press of a sheet button: mails counts launch attempts, not successes. In the last case
  // works is false, yet one mail is expected, together with the email_no toast.
  struct Case {
    std::string button;
    bool works;
    std::size_t mails;
    std::string toast;  // key, empty for none
  };
  const Case cases[] = {{BWLocalizedString("cancel"), true, 0, ""},
                        {BWLocalizedString("sms"), true, 0, "sms_no"},
                        {BWLocalizedString("email"), true, 1, ""},
                        {BWLocalizedString("email"), false, 1, "email_no"}};
  for (const Case& c : cases) {
    mails.clear();
    mailWorks = c.works;
    driver.advance(5);  // the toast of the case before has gone
    main->showInvitionSheet();
    driver.settle();
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0]->tag, 101);
    ASSERT_TRUE(driver.pressAlertButton(c.button)) << c.button;
    driver.settle();
    EXPECT_EQ(mails.size(), c.mails) << c.button;
    if (!mails.empty()) {
      EXPECT_EQ(mails[0].first, BWLocalizedString("sms_invite_install_title"));
      EXPECT_EQ(mails[0].second, BWLocalizedString("sms_invite_install_body"));
    }
    const auto toasts = driver.toasts();
    if (c.toast.empty()) {
      EXPECT_TRUE(toasts.empty()) << c.button;
    } else {
      ASSERT_EQ(toasts.size(), 1u) << c.button;
      EXPECT_EQ(toasts[0]->text(), BWLocalizedString(c.toast));
    }
  }
  // The launcher refers to mails and mailWorks, which end with this test.
  BWMainController::setMailLauncher(nullptr);
}

}  // namespace

namespace {

TEST_F(MainScreen, MusicButtonAnimatesOnlyWhilePlaying) {
  bool playing = false;
  BWMainController::setMusicPlayingCheck([&] { return playing; });
  show();
  EXPECT_EQ(main->musicImageName(), "ic_main_music");
  playing = true;
  main->musicAnimate(0);
  main->musicAnimate(0);  // a second call does not start a second chain
  // The first entry comes straight from the call, the other four from one advance each: p0, then
  // p1, p2, and round again to p0 and p1.
  std::vector<std::string> seen{main->musicImageName()};
  for (int i = 0; i < 4; ++i) {
    // The extra hundredth carries the clock past the moment the next picture is due, so rounding
    // cannot leave it one step behind.
    driver.advance(BWMainController::kMusicFrameSeconds + 0.01);
    seen.push_back(main->musicImageName());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ic_main_music_p0", "ic_main_music_p1", "ic_main_music_p2",
                                            "ic_main_music_p0", "ic_main_music_p1"}));
  // Nobody tells the controller that the music stopped; the next step of the chain asks the check
  // and puts the resting picture back.
  playing = false;
  driver.advance(BWMainController::kMusicFrameSeconds);
  EXPECT_EQ(main->musicImageName(), "ic_main_music");
  driver.advance(5);
  EXPECT_EQ(main->musicImageName(), "ic_main_music");
  BWMainController::setMusicPlayingCheck(nullptr);
}

}  // namespace
