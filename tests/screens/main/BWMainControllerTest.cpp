/*
 * Exercises the main screen: its commands and the screens they open, the sharing it starts and
 * stops, the user panel, invitations, the music icon and the layouts. The fixture replaces the
 * sharing functions with ones that note each call as text, and taken() hands over the notes since
 * the last look. Where a command leads is registered on the shared storyboard, in most tests
 * before show() builds the screen, because commands without a destination stay hidden. Mail
 * launcher, music check, storyboard, profile and dispatcher outlive a test, so what a test sets is
 * put back in its body or in TearDown.
 */
#include "app/screens/main/BWMainController.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app/content/BWFileItem.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/media/BWAutoPlaying.h"
#include "app/service/BWShareServiceDelegates.h"
#include "app/ui/base/BWScreenProfile.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/views/BWUserInfoView.h"
#include "fixtures/TempDir.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

// An empty screen for transitions to land on; the tests only need the navigation stack to grow by
// it.
class Destination : public ui::ViewController {
 public:
  const char* className() const override { return "Destination"; }
};

class MainScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lends the driver's dispatcher out without giving up ownership, so work the screen posts to
    // the shared dispatcher runs when the test settles or advances the driver.
    previous = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&driver.dispatcher(), [](auto*) {}));
    BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
    BWMainController::Sharing s;
    s.start = [this](bool asSender) { record(asSender ? "start sender" : "start receiver"); };
    s.stop = [this] { record("stop"); };
    BWMainController::setSharing(s);
  }
  void TearDown() override {
    // Scene factories and hooks registered by the tests may capture locals of the test body by
    // reference, and those are gone by now. Both are dropped before the screens are taken down, so
    // nothing can call into them.
    ui::Storyboard::shared().clear();
    ui::Storyboard::shared().prepareHook = nullptr;
    driver.setRoot(nullptr);
    driver.settle();
    BWMainController::setSharing(BWMainController::Sharing::standard());
    platform::dispatch::Dispatcher::setShared(previous);
  }
  // Takes the lock because sharing calls need not arrive on the test's own thread.
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(what);
  }
  std::vector<std::string> taken() {
    // Settles before taking the lock. record() needs the same mutex, which is not recursive, so a
    // call run by the settle while it was held would block for good. The list is emptied too, so
    // each check sees only what happened since the last one.
    driver.settle();
    std::lock_guard<std::mutex> lock(mutex);
    auto out = calls;
    calls.clear();
    return out;
  }
  // Builds a new screen each time, so a test that changes the registrations can call it again to
  // see their effect.
  void show() {
    main = std::make_shared<BWMainController>();
    nav = std::make_shared<ui::NavigationController>(main);
    driver.setRoot(nav);
    driver.settle();
  }
  // Covers sending, receiving and opened documents only. Tests that need the music or file
  // commands register those transitions themselves. The first argument must match the className()
  // of the screen the transition starts from.
  void registerDestinations() {
    auto& board = ui::Storyboard::shared();
    board.registerScene("destination", [] { return std::make_shared<Destination>(); });
    for (const char* id : {"pick_media", "wait_receive", "send_inbox_items"}) {
      board.registerTransition("BWMainController", id, "destination", ui::SegueKind::Push);
    }
  }

  // Declared before the controllers, so it is destroyed after them.
  ui::testing::UiTestDriver driver;
  std::shared_ptr<platform::dispatch::Dispatcher> previous;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::shared_ptr<BWMainController> main;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(MainScreen, CommandsWithoutADestinationStayHidden) {
  show();
  // The buttons exist in the view but are hidden, so each is first found and then checked. The
  // menu button leads to no registered scene and stays visible.
  for (const char* outlet : {"btnSend", "btnReceive", "btnMusic", "btnInvite"}) {
    ASSERT_TRUE(driver.find(outlet)) << outlet;
    EXPECT_TRUE(driver.find(outlet)->hidden()) << outlet;
  }
  EXPECT_FALSE(driver.find("btnMenu")->hidden());
  // Removes the first screen before the destinations are registered; the second show() then builds
  // one that finds them.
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
  // Nothing is settled between the pop and this call, so the stop of the return and the start of
  // the new role are both still to be carried out when the next one is asked for. The expected
  // list has "stop" before "start receiver"; the other way round would end the new session at
  // once.
  main->performSegueWithIdentifier("wait_receive", nullptr);
  driver.advance(1);
  EXPECT_EQ(taken(), (std::vector<std::string>{"stop", "start receiver"}));
}

// The name under each tool acts as its icon: a click on "My music" or "My files" opens what
// the icon opens, once.
TEST_F(MainScreen, ToolNamesActAsTheirIcons) {
  auto& board = ui::Storyboard::shared();
  board.registerScene("destination", [] { return std::make_shared<Destination>(); });
  std::vector<std::string> opened;
  // Notes every transition about to run. Comparing the whole list below catches a caption that
  // opens its screen twice as well as one that opens the wrong screen.
  board.prepareHook = [&](ui::Segue& segue, void*) { opened.push_back(segue.identifier); };
  for (const char* id : {"main_select_music", "main_files"}) {
    board.registerTransition("BWMainController", id, "destination", ui::SegueKind::Push);
  }
  const std::pair<const char*, const char*> captions[] = {{"lblMyMusic", "main_select_music"},
                                                          {"lblFileManager", "main_files"}};
  for (const auto& [caption, segue] : captions) {
    SCOPED_TRACE(caption);
    // Each caption gets a new screen and an empty list, so the stack of 2 is the main screen plus
    // this round's destination.
    show();
    opened.clear();
    ASSERT_TRUE(driver.tap(caption));
    driver.advance(1);
    EXPECT_EQ(opened, std::vector<std::string>{segue});
    EXPECT_EQ(driver.stack().size(), 2u);
    driver.setRoot(nullptr);
  }
}

TEST_F(MainScreen, OpenedDocumentsGoOnToSending) {
  registerDestinations();
  void* carried = nullptr;
  // The hook runs before the destination appears and receives the sender as an untyped pointer;
  // only the inbox transition's sender is kept.
  ui::Storyboard::shared().prepareHook = [&](ui::Segue& segue, void* sender) {
    if (segue.identifier == "send_inbox_items") carried = sender;
  };
  show();
  // Discards the "stop" of the first appearance, so the later check sees only what opening the
  // document caused.
  taken();
  // A document from outside the home is staged where peers may download it.
  testing_support::TempDir outside;
  testing_support::writeText(outside.path() / "a.txt", "a document\n");
  std::vector<std::shared_ptr<BWContentItem>> items{
      std::make_shared<BWFileItem>((outside.path() / "a.txt").string())};
  main->onReceiveItemsSourceApplication(items, "viewer");
  driver.settle();
  EXPECT_EQ(driver.stack().size(), 2u);
  // The sender is the address of the controller's own list, not of a copy. The list must therefore
  // stay where it is while the destination reads it.
  EXPECT_EQ(carried, &main->inboxItems());
  ASSERT_EQ(main->inboxItems().size(), 1u);
  EXPECT_EQ(main->inboxItems().front()->name().value_or(""), "a.txt");
  // The item's path goes through absolutePath() before reading, and the text must equal the
  // source's, so the staged file is proved to hold the contents and not just the name.
  EXPECT_EQ(testing_support::readText(
                BWUtils::absolutePath(main->inboxItems().front()->filePath().value_or(""))),
            "a document\n");
  EXPECT_EQ(taken(), (std::vector<std::string>{"start sender"}));
  // A document that is gone goes nowhere, and says why.
  main->onReceiveItemsSourceApplication(
      {std::make_shared<BWFileItem>((outside.path() / "gone.txt").string())}, "");
  // "gone.txt" was never written. The stack is still the 2 from the first document, so no second
  // sending screen was pushed.
  driver.settle();
  EXPECT_EQ(driver.stack().size(), 2u);
}

TEST_F(MainScreen, MenuButtonTogglesTheSidePanel) {
  main = std::make_shared<BWMainController>();
  nav = std::make_shared<ui::NavigationController>(main);
  auto side = std::make_shared<ui::SidePanelController>();
  side->setLeftPanel(std::make_shared<ui::ViewController>());
  side->setCenterPanel(nav);
  driver.setRoot(side);
  driver.settle();
  ASSERT_TRUE(driver.tap("btnMenu"));
  driver.advance(1);
  // State 2 is the left panel open and state 1 the centre alone, as the Escape key brings back
  // below.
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
  // Registered before show(), so the panel's interface can be found when the screen loads.
  BWRegisterUserInfoViewNibs();
  auto& board = ui::Storyboard::shared();
  board.registerScene("destination", [] { return std::make_shared<Destination>(); });
  show();
  auto panel = main->userInfoView();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->superview(), main->view().get());
  // Right under the title bar: no phone status bar above it on the desktop.
  EXPECT_EQ(panel->frame().origin.y, BWMainController::kTitleBarHeight);
  // The cover size lives in the shared interface settings, so the screen has to write it there
  // from the panel's real size for others to read.
  EXPECT_EQ(BWUIUtils::uiConfig().coverSize().width, panel->frame().size.width);
  EXPECT_EQ(BWUIUtils::uiConfig().coverSize().height, panel->frame().size.height);
  // The title bar stays in front of the panel.
  const auto& subviews = main->view()->subviews();
  // Gives a view's position among its siblings, or -1 when it is not there. A later sibling is
  // drawn in front, so a higher index for the title bar means it covers the panel. As the panel's
  // index is at least 0, the comparison also proves that the title bar was found.
  auto at = [&](const std::string& outlet) {
    for (std::size_t i = 0; i < subviews.size(); ++i)
      if (subviews[i]->outlet() == outlet) return int(i);
    return -1;
  };
  ASSERT_GE(at("viewForUserInfo"), 0);
  EXPECT_GT(at("titleBar"), at("viewForUserInfo"));
  panel->clickInvite();
  driver.settle();
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts()[0]->tag, 101);
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("cancel")));
  driver.settle();
  panel->clickAvatar();
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 1u);  // no settings screen yet: nothing happens
  // Registered while the screen is already up, and the same panel's next click uses it. The
  // avatar's destination is thus looked up at the click, not when the screen loads.
  board.registerTransition("BWMainController", "main_settings", "destination", ui::SegueKind::Push);
  panel->clickAvatar();
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 2u);
}

// Text messages do not exist here, so the sheet offers none; mail goes to the desktop's mail
// program, and a toast says when there is none. Cancel does nothing.
TEST_F(MainScreen, InvitationBySheet) {
  show();
  std::vector<std::pair<std::string, std::string>> mails;
  bool mailWorks = true;
  BWMainController::setMailLauncher([&](const std::string& subject, const std::string& body) {
    mails.emplace_back(subject, body);
    return mailWorks;
  });
  struct Case {
    std::string button;
    bool works;
    std::size_t mails;
    std::string toast;  // key, empty for none
  };
  // Cancel sends nothing and shows nothing. Email with a working launcher makes one mail and no
  // toast. Email with a failing one still makes one attempt, and then the toast for "email_no"
  // appears.
  const Case cases[] = {{BWLocalizedString("cancel"), true, 0, ""},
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
    std::vector<std::string> offered;
    for (const auto& action : driver.alerts()[0]->actions()) offered.push_back(action.title);
    EXPECT_EQ(offered,
              (std::vector<std::string>{BWLocalizedString("email"), BWLocalizedString("cancel")}));
    ASSERT_TRUE(driver.pressAlertButton(c.button)) << c.button;
    driver.settle();
    EXPECT_EQ(mails.size(), c.mails) << c.button;
    // The cancel case leaves the list empty, so the subject and body are looked at only when a
    // mail was made.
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
  BWMainController::setMailLauncher(nullptr);
}

}  // namespace

namespace {

TEST_F(MainScreen, MusicButtonAnimatesOnlyWhilePlaying) {
  bool playing = false;
  // The check reads the local flag by reference, so the test starts and stops the music by
  // changing it. It is reset at the end, before the flag goes out of scope.
  BWMainController::setMusicPlayingCheck([&] { return playing; });
  show();
  EXPECT_EQ(main->musicImageName(), "ic_main_music");
  playing = true;
  main->musicAnimate(0);
  main->musicAnimate(0);  // a second call does not start a second chain
  std::vector<std::string> seen{main->musicImageName()};
  for (int i = 0; i < 4; ++i) {
    // Goes a hundredth of a second beyond one frame, so that rounding cannot leave the next step
    // just short of due. Frames 0, 1 and 2 repeat, and the four steps after p0 give p1, p2, p0,
    // p1. A second chain running alongside would move the icon on more than once per step and
    // break that order.
    driver.advance(BWMainController::kMusicFrameSeconds + 0.01);
    seen.push_back(main->musicImageName());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ic_main_music_p0", "ic_main_music_p1", "ic_main_music_p2",
                                            "ic_main_music_p0", "ic_main_music_p1"}));
  playing = false;
  // With the music off, the next step puts the plain icon back. The five further seconds show that
  // the chain has ended and no late step brings a frame back.
  driver.advance(BWMainController::kMusicFrameSeconds);
  EXPECT_EQ(main->musicImageName(), "ic_main_music");
  driver.advance(5);
  EXPECT_EQ(main->musicImageName(), "ic_main_music");
  BWMainController::setMusicPlayingCheck(nullptr);
}

}  // namespace

namespace {

// Stands in for the music list: remembers what it was told before it appears.
class MusicList : public ui::ViewController, public BWAutoPlaying {
 public:
  const char* className() const override { return "MusicList"; }
  // Appends instead of keeping the last value, so a test can tell one call from several.
  void setAutoPlay(bool autoPlay) override { told.push_back(autoPlay); }
  std::vector<bool> told;
};

// Stands in for the receiver's waiting screen: notes whether it already was the receive
// delegate when it was about to appear.
class WaitingScreen : public ui::ViewController, public BWShareServiceReceiveDelegate {
 public:
  const char* className() const override { return "WaitingScreen"; }
  void viewWillAppear(bool animated) override {
    // The screen has two bases, so this is converted to the delegate base before the addresses are
    // compared. The note is taken before the base class runs its own part of the appearance.
    delegateAtWillAppear = (*current == this);
    ui::ViewController::viewWillAppear(animated);
  }
  // The delegate's callbacks do nothing here, since the test only asks who the delegate is and
  // when it was set.
  void remoteUserChanged(const BWUserInfoPtr&, int32_t) override {}
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>&) override {}
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string&,
                                                const std::string&) override {}
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool, int32_t, bool) override {}
  // Points to the test's variable that holds the present delegate. It must be set before the
  // screen appears, because viewWillAppear reads through it without a check; the scene's factory
  // does so.
  BWShareServiceReceiveDelegate** current = nullptr;
  bool delegateAtWillAppear = false;
};

TEST_F(MainScreen, TheMusicListPlaysOnWhatAlreadyPlays) {
  bool playing = false;
  BWMainController::setMusicPlayingCheck([&] { return playing; });
  std::shared_ptr<MusicList> list;
  auto& board = ui::Storyboard::shared();
  // Every opening makes a new list and leaves it in the local variable, so each round looks only
  // at what its own list was told.
  board.registerScene("musicList", [&list] { return list = std::make_shared<MusicList>(); });
  board.registerTransition("BWMainController", "main_select_music", "musicList", ui::SegueKind::Push);
  show();
  ASSERT_FALSE(driver.find("btnMusic")->hidden());
  for (bool plays : {true, false}) {
    playing = plays;
    ASSERT_TRUE(driver.tap("btnMusic"));
    driver.advance(1);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->told, std::vector<bool>{plays});
    // Returning makes the main screen appear again. The first appearance and the returns of the
    // two rounds add up to the three stops expected below.
    nav->popViewController(false);
    driver.settle();
  }
  // Opening the list starts no sharing; returning stops it as every return does.
  EXPECT_EQ(taken(), (std::vector<std::string>{"stop", "stop", "stop"}));
  BWMainController::setMusicPlayingCheck(nullptr);
}

TEST_F(MainScreen, TheWaitingScreenIsTheReceiveDelegateBeforeItAppears) {
  BWShareServiceReceiveDelegate* current = nullptr;
  std::vector<std::string> order;
  // setSharing() takes a whole set of functions, so start and stop are given again next to the
  // delegate setter, which the fixture's set leaves out.
  BWMainController::Sharing s;
  s.start = [this](bool asSender) { record(asSender ? "start sender" : "start receiver"); };
  s.stop = [this] { record("stop"); };
  // Keeps the bare address only, and becomes null if the screen clears its delegate.
  s.setReceiveDelegate = [&](const std::shared_ptr<BWShareServiceReceiveDelegate>& d) { current = d.get(); };
  BWMainController::setSharing(s);
  std::shared_ptr<WaitingScreen> waiting;
  auto& board = ui::Storyboard::shared();
  // The factory hands the new screen the address of the test's variable before the transition goes
  // on, so the pointer is ready when the screen is about to appear.
  board.registerScene("waiting", [&] {
    waiting = std::make_shared<WaitingScreen>();
    waiting->current = &current;
    return waiting;
  });
  board.registerTransition("BWMainController", "wait_receive", "waiting", ui::SegueKind::Push);
  show();
  taken();
  ASSERT_TRUE(driver.tap("btnReceive"));
  driver.advance(1);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(current, waiting.get());
  EXPECT_TRUE(waiting->delegateAtWillAppear);
  EXPECT_EQ(taken(), (std::vector<std::string>{"start receiver"}));
}

// Phone and tablet: the tool bar at the bottom (twice as tall on a tablet), the tablet's
// icons and larger titles, Send and Receive between the header and the bar, the dotted
// background and the commands' own backgrounds.
TEST_F(MainScreen, PhoneAndTabletLayouts) {
  struct Case {
    bool tablet;
    double barHeight;
    const char* musicImage;
    const char* fileImage;
  } cases[] = {{false, 70, "ic_main_music", "ic_main_file"},
               {true, 140, "ic_main_music_ipad", "ic_main_file_ipad"}};
  for (const Case& c : cases) {
    // Each case has its own window and dispatcher, separate from the fixture's driver. The profile
    // override and the registrations come before the controller is made, as both shape what it
    // builds.
    ui::testing::UiTestDriver screen(c.tablet ? ui::ScreenSpec::tabletScreen() : ui::ScreenSpec::phone());
    auto previousDispatcher = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&screen.dispatcher(), [](auto*) {}));
    BWScreenProfile::setPadOverride(c.tablet ? 1 : 0);
    BWRegisterUserInfoViewNibs();
    auto& board = ui::Storyboard::shared();
    board.registerScene("destination", [] { return std::make_shared<Destination>(); });
    for (const char* id : {"pick_media", "wait_receive", "main_select_music", "main_files"}) {
      board.registerTransition("BWMainController", id, "destination", ui::SegueKind::Push);
    }
    auto home = std::make_shared<BWMainController>();
    screen.setRoot(std::make_shared<ui::NavigationController>(home));
    screen.settle();
    const ui::Rect b = home->view()->bounds();
    auto* bar = screen.find("toolBar");
    ASSERT_TRUE(bar) << c.tablet;
    // The bar is tied to the bottom edge over the full width: at a height of 70 its top lies 70
    // above the view's lower edge, on the tablet 140.
    EXPECT_EQ(bar->frame(), (ui::Rect{0, b.size.height - c.barHeight, b.size.width, c.barHeight})) << c.tablet;
    auto* send = screen.findAs<ui::Button>("btnSend");
    auto* receive = screen.findAs<ui::Button>("btnReceive");
    auto* music = screen.findAs<ui::Button>("btnMusic");
    // The user panel has a button of that name too: the file manager's is in the tool bar.
    ui::Button* files = nullptr;
    for (const auto& v : bar->subviews()) {
      if (v->outlet() == "btnInvite") files = dynamic_cast<ui::Button*>(v.get());
    }
    ASSERT_TRUE(send && receive && music && files) << c.tablet;
    ASSERT_TRUE(home->userInfoView());
    EXPECT_EQ(home->userInfoView()->frame().size.width, b.size.width) << c.tablet;
    EXPECT_EQ(screen.find("titleBar")->frame().size.width, b.size.width) << c.tablet;
    // These checks give the order from top to bottom without fixing distances: user panel, Send,
    // Receive, tool bar, with none touching or overlapping the next.
    EXPECT_GT(send->frame().minY(), home->userInfoView()->frame().maxY());
    EXPECT_GT(receive->frame().minY(), send->frame().maxY());
    EXPECT_LT(receive->frame().maxY(), bar->frame().minY());
    EXPECT_EQ(send->frame().size.height, receive->frame().size.height);
    EXPECT_EQ(send->imageName(), "bg_button_orange") << c.tablet;
    EXPECT_EQ(receive->imageName(), "bg_button_blue") << c.tablet;
    EXPECT_EQ(send->backgroundImageForState(ui::StateNormal)->caps().left, 6);
    EXPECT_EQ(send->backgroundImageForState(ui::StateNormal)->caps().top, 6);
    EXPECT_EQ(home->musicImageName(), c.musicImage) << c.tablet;
    EXPECT_EQ(files->imageForState(ui::StateNormal)->name(), c.fileImage) << c.tablet;
    ASSERT_TRUE(home->view()->backgroundPattern());
    EXPECT_EQ(home->view()->backgroundPattern()->name(), "bg_white_dot");
    EXPECT_EQ(screen.findAs<ui::Label>("lblMyMusic")->text(), BWLocalizedString("my_music"));
    EXPECT_EQ(screen.findAs<ui::Label>("lblFileManager")->text(), BWLocalizedString("file_manager"));
    screen.setRoot(nullptr);
    screen.settle();
    // Empties the board so the next case registers its scenes afresh, then gives the dispatcher
    // back before this case's driver is destroyed at the end of the loop body.
    board.clear();
    platform::dispatch::Dispatcher::setShared(previousDispatcher);
  }
  BWScreenProfile::reset();
}

}  // namespace

namespace {

// The main screen drawn to PNG files in the build tree (shell-png), phone and tablet, with
// every command's destination there: each picture is not blank and shows the commands.
TEST_F(MainScreen, RendersOnPhoneAndTablet) {
  const fs::path dir = fs::path(BRINDLOW_BINARY_DIR) / "shell-png";
  fs::create_directories(dir);
  for (bool tablet : {false, true}) {
    // Uses a driver of its own for each form, as the window's size and scale are fixed by the
    // specification it is built with.
    ui::testing::UiTestDriver screen(tablet ? ui::ScreenSpec::tabletScreen() : ui::ScreenSpec::phone());
    auto previousDispatcher = platform::dispatch::Dispatcher::setShared(
        std::shared_ptr<platform::dispatch::Dispatcher>(&screen.dispatcher(), [](auto*) {}));
    BWScreenProfile::setPadOverride(tablet ? 1 : 0);
    BWRegisterUserInfoViewNibs();
    auto& board = ui::Storyboard::shared();
    board.registerScene("destination", [] { return std::make_shared<Destination>(); });
    for (const char* id : {"pick_media", "wait_receive", "main_select_music", "main_files"}) {
      board.registerTransition("BWMainController", id, "destination", ui::SegueKind::Push);
    }
    auto home = std::make_shared<BWMainController>();
    auto stack = std::make_shared<ui::NavigationController>(home);
    stack->setNavigationBarHidden(true);
    screen.setRoot(stack);
    screen.settle();
    screen.advance(1);
    const std::string name = tablet ? "main-tablet" : "main-phone";
    ASSERT_TRUE(screen.renderPng(dir / (name + ".png"))) << name;
    std::set<std::uint32_t> colours;
    auto& r = screen.renderer();
    // Every fourth pixel in each direction is enough here: a screen with its icons, text and
    // gradients has to show more than 40 colours, which a flat or half-drawn one would not reach.
    for (int y = 0; y < r.pixelHeight(); y += 4) {
      for (int x = 0; x < r.pixelWidth(); x += 4) colours.insert(r.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 40u) << name;
    // The Send button's middle is its orange, the Receive button's its blue.
    const double scale = screen.app().screen().scale;
    auto colourAt = [&](const char* outlet) {
      // Reads a point 12 in from the button's left edge at half its height, turned from layout
      // points into pixels. A left edge of 20 at scale 2 gives pixel column (20 + 12) * 2 = 64.
      // The frame is relative to the parent view, so this works only for buttons whose parent
      // starts at the window's top left corner.
      const ui::Rect f = screen.find(outlet)->frame();
      return r.pixel(int((f.minX() + 12) * scale), int(f.midY() * scale));
    };
    const std::uint32_t send = colourAt("btnSend"), receive = colourAt("btnReceive");
    // Compares bits 16 to 23, the red part, with the lowest byte, the blue part. An orange such as
    // 0xFF8000 gives 255 against 0; for Receive the comparison is turned round. Only the balance
    // is checked, so a change of shade does not fail the test.
    EXPECT_GT((send >> 16) & 0xFF, send & 0xFF) << name << ": Send is orange";
    EXPECT_GT(receive & 0xFF, (receive >> 16) & 0xFF) << name << ": Receive is blue";
    screen.setRoot(nullptr);
    screen.settle();
    board.clear();
    platform::dispatch::Dispatcher::setShared(previousDispatcher);
  }
  // Clears the tablet override left by the last round, which would otherwise reach the tests that
  // run after this one.
  BWScreenProfile::reset();
}

}  // namespace
