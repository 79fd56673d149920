// Every transfer screen drawn at the phone sizes and on a tablet into the build tree
// (gallery-png/screens/transfer), in the states a person meets: the radar with six receivers,
// the connect banner, the send rows, the waiting screen and its prompt, the receive rows with
// the contact panel, connect to computer. Each picture must not be blank, and at every size
// each list, form and row of buttons keeps to the readable column.
#include "app/cloud/BWConfig.h"
#include "app/content/BWFileItem.h"
#include "app/screens/transfer/BWConnectPCViewController.h"
#include "app/screens/transfer/BWReceiveProgressController.h"
#include "app/screens/transfer/BWReceiverScanController.h"
#include "app/screens/transfer/BWScanReceiverController.h"
#include "app/screens/transfer/BWSendProgressController.h"
#include "screens/WideWindowCheck.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

// The index is the test parameter, so the cases here, the labels in name() and the Values list at
// the foot of the suite must stay in step: index 3 opens 320 by 480 and is labelled "320x480".
// Index 2 is also compared directly wherever a tablet's measures are expected. Any number from 5
// up falls to the last case.
ui::ScreenSpec specOf(int i) {
  switch (i) {
    case 0:
      return ui::ScreenSpec::phone();
    case 1:
      return ui::ScreenSpec::phone47();
    case 2:
      return ui::ScreenSpec::tabletScreen();
    case 3:
      return ui::ScreenSpec::desktop(320, 480, 2);  // the smallest window
    case 4:
      return ui::ScreenSpec::desktop(1366, 768, 1);
    default:
      return ui::ScreenSpec::desktop(1920, 1080, 1);  // maximised
  }
}

class TransferGallery : public TransferScreens, public ::testing::WithParamInterface<int> {
 protected:
  // The size has to go through the base constructor, because the driver is built there and takes
  // its screen from it. GetParam() can already be used at this point, since GoogleTest sets the
  // parameter before it constructs the fixture.
  TransferGallery() : TransferScreens(specOf(GetParam())) {}
  void SetUp() override {
    TransferScreens::SetUp();
    // The override is 1 for the tablet alone and 0 for the wide desktop windows too, so those are
    // held to the phone's icon size of 72 by 92 below. TearDown undoes it through
    // BWScreenProfile::reset().
    BWScreenProfile::setPadOverride(GetParam() == 2 ? 1 : 0);
    platform::net::NetworkSummary lan;
    lan.kind = platform::net::NetworkSummary::Kind::LocalNetwork;
    lan.interfaceName = "eth0";
    lan.address = "192.168.1.20";
    lan.netmask = "255.255.255.0";
    lan.ssid = "Home network";
    // The network object the fake hands to the screens is changed in place. Its address comes back
    // at the end of the gallery test, in the text expected of the computer screen.
    sharing.network->applyNetworkState(lan);
  }
  std::string name(const std::string& screen) {
    static const char* kSizes[] = {"320x568", "375x667",  "768x1024",
                                   "320x480", "1366x768", "1920x1080"};
    // For parameter 0, name("scan") gives "scan-320x568", so pictures of the same screen at
    // different sizes don't overwrite one another. The array has exactly as many labels as there
    // are parameters, and a further size needs one here as well.
    return screen + "-" + kSizes[GetParam()];
  }
};

// All the screens are walked through in one test, over one FakeSharing. Whatever a step puts into
// it stays for the next steps unless it is cleared, and only the window is emptied between
// screens.
TEST_P(TransferGallery, EveryScreenDrawsAtEverySize) {
  const char* names[] = {"Anna", "Ben's laptop", "Cy", "Dee", "Eve", "Fay"};
  // The fake only returns this vector when asked and announces no change to it, so the users are
  // put in before the screen is shown. They are D0 to D5, with icons 1 to 6.
  for (int i = 0; i < 6; ++i)
    sharing.users.push_back(makeUser("D" + std::to_string(i), names[i], 2, true, i + 1));
  auto scan = std::make_shared<BWScanReceiverController>();
  scan->setItems({std::make_shared<BWFileItem>("NSDocumentDirectory:/a.txt")});
  show(scan);
  driver.advance(0.5);
  EXPECT_TRUE(render(name("scan")));
  using screen_gallery::keepsToReadableColumn;
  const double width = driver.window().bounds().size.width;
  // The summary, the list of every receiver and the help keep to the readable column; the
  // radar's receivers keep their size, whole in the window, however wide it is.
  EXPECT_TRUE(keepsToReadableColumn(scan->lblSelectedInfo.get(), width)) << "the summary";
  EXPECT_TRUE(keepsToReadableColumn(scan->receiverListView.get(), width)) << "the list";
  EXPECT_TRUE(keepsToReadableColumn(scan->btnHelp.get(), width)) << "the help";
  const bool tablet = GetParam() == 2;
  for (const auto& slot : scan->scanUsersView->userIconViews()) {
    // Converting to a null view gives window coordinates, so the edges can be compared with the
    // window's width however deeply the slot is nested.
    const ui::Rect r = slot->convertRectToView(slot->bounds(), nullptr);
    EXPECT_NEAR(r.size.width, tablet ? 104 : 72, 1e-6) << slot->outlet();
    EXPECT_NEAR(r.size.height, tablet ? 130 : 92, 1e-6) << slot->outlet();
    EXPECT_GE(r.minX(), 0) << slot->outlet();
    EXPECT_LE(r.maxX(), width) << slot->outlet();
  }
  // An assertion that stops the test, because a missed tap would leave the next picture showing
  // the radar without its banner.
  ASSERT_TRUE(driver.tap(scan->scanUsersView->userIconViews()[1]->btnAvatar.get()));
  driver.advance(0.5);
  EXPECT_TRUE(render(name("scan-banner")));

  // The old screen leaves the window before the records it could ask for are replaced.
  driver.setRoot(nullptr);
  sharing.records.clear();
  for (const char* file : {"holiday.jpg", "report.pdf", "song.mp3"}) {
    // The fake's sendObjs returns these records whatever it is given, so they are ready before the
    // send screen is shown. Their order matters, as the steps below pick them by index to give one
    // finished, one moving and one failed row.
    sharing.records.push_back(makeRecord(sdk::content::CONTENT_TYPE_FILE, file, 2500000, false));
  }
  auto send = std::make_shared<BWSendProgressController>();
  send->setReceiver(makeUser("D1", "Ben's laptop", 2));
  send->setPermitContinueSend(true);
  show(send);
  // No service runs behind the fake, so the test plays both of its parts: it changes the status on
  // the core record first, then calls the delegate method that reports it.
  sharing.records[0]->getRecord()->setStatus(sdk::channel::STATUS_COMPLETED);
  send->shareRecordSendResultWithError(sharing.records[0]->getRecord(), true, -1);
  sharing.records[1]->getRecord()->setStatus(sdk::channel::STATUS_TRANSFERRING);
  // 1,000,000 of 2,500,000 bytes leaves this row at 40 per cent; the total is the size the record
  // was made with.
  send->shareRecordSentTotal(sharing.records[1]->getRecord(), 1000000, 2500000);
  sharing.records[2]->getRecord()->setStatus(sdk::channel::STATUS_FAILED);
  send->shareRecordSendResultWithError(sharing.records[2]->getRecord(), false,
                                       sdk::channel::ERROR_CODE_NETWORK_ERROR);
  driver.advance(1);
  EXPECT_TRUE(render(name("send")));
  EXPECT_TRUE(keepsToReadableColumn(send->tableView.get(), width)) << "the send list";
  const auto inWindow = [](const ui::View& v) { return v.convertRectToView(v.bounds(), nullptr); };
  const ui::Rect repick = inWindow(*send->btnRepick), over = inWindow(*send->btnOver);
  // The pair is centred when the space left of the first button equals the space right of the
  // second, that is when minX + maxX equals the width. Buttons reaching from 20 to 300 in a
  // 320-point window add up to 320.
  EXPECT_NEAR(repick.minX() + over.maxX(), width, 0.5) << "the buttons are centred";
  EXPECT_LE(over.maxX() - repick.minX(), kBWReadableWidth) << "in the column";

  driver.setRoot(nullptr);
  auto waiting = std::make_shared<BWReceiverScanController>();
  show(waiting);
  driver.advance(1);
  EXPECT_TRUE(render(name("waiting")));
  // Switched on only after the plain waiting picture has been taken.
  BWConfig::defaultConfig()->setConfirmRecieve(true);
  auto asking = makeUser("S", "Sam's phone", 1);
  asking->setPending(true);
  // Called by hand, since the fake sends no user events of its own.
  waiting->remoteUserChanged(asking, 4);
  EXPECT_TRUE(render(name("waiting-prompt")));
  // The configuration is shared by the whole process and TearDown doesn't touch it, so a value
  // left on would carry over into later tests.
  BWConfig::defaultConfig()->setConfirmRecieve(false);

  driver.setRoot(nullptr);
  auto receive = std::make_shared<BWReceiveProgressController>();
  receive->setShareSender(makeUser("S", "Sam's phone", 1));
  show(receive);
  std::vector<BWRecordPtr> records;
  for (int i = 0; i < 8; ++i)
    records.push_back(makeRecord(sdk::content::CONTENT_TYPE_CONTACT,
                                 "Friend " + std::to_string(i) + ".vcf", 300));
  records.push_back(makeRecord(sdk::content::CONTENT_TYPE_FILE, "photos.zip", 4000000));
  // The whole batch of nine is announced first, and only then is each result reported.
  receive->shareRecordBeginReceive(records);
  for (auto& r : records) {
    r->getRecord()->setStatus(sdk::channel::STATUS_COMPLETED);
    // Each result comes in a new wrapper over the same core record, so the screen can't find the
    // row by comparing BWRecord pointers.
    receive->shareRecordReceiveResultWithErrorIsThumbnail(again(r), true, -1, false);
  }
  driver.advance(1);
  EXPECT_TRUE(receive->importPanelShown());
  EXPECT_TRUE(render(name("receive-contacts")));
  EXPECT_TRUE(keepsToReadableColumn(receive->tableView.get(), width)) << "the receive list";
  EXPECT_TRUE(keepsToReadableColumn(receive->importView.get(), width)) << "the contact panel";

  driver.setRoot(nullptr);
  // The stack is built by hand instead of with show(), because this screen is presented over the
  // navigation controller and not pushed onto it.
  main = std::make_shared<BWMainController>();
  nav = std::make_shared<ui::NavigationController>(main);
  nav->setNavigationBarHidden(true);
  driver.setRoot(nav);
  driver.settle();
  // Set before the screen is presented, as the fake returns the port held at the moment it is
  // asked. With the address from SetUp it makes the text checked below.
  sharing.port = 2999;
  auto computer = std::make_shared<BWConnectPCViewController>();
  nav->presentViewController(computer, false);
  driver.advance(1);
  EXPECT_EQ(computer->lblHttpServer->text(), "http://192.168.1.20:2999");
  EXPECT_TRUE(render(name("connect-computer")));
  EXPECT_TRUE(keepsToReadableColumn(computer->lblHttpServer.get(), width)) << "the address";
  EXPECT_TRUE(keepsToReadableColumn(computer->btnConnectTypeSwitch.get(), width)) << "the switch";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferGallery, ::testing::Values(0, 1, 2, 3, 4, 5));

// Under a phone's 20-point status bar each banner reaches up behind it with its controls below;
// with none (the desktop) it is the 44-point bar alone at the window's top, with no empty band.
TEST_F(TransferScreens, BannersLeaveRoomForAStatusBarOnlyWhereThereIsOne) {
  using Make = std::function<std::shared_ptr<BWViewController>()>;
  // These are functions and not finished screens, so that each status bar height gets a newly
  // built screen.
  const std::vector<std::pair<const char*, Make>> screens = {
      {"scan",
       [] {
         auto s = std::make_shared<BWScanReceiverController>();
         s->setItems({std::make_shared<BWFileItem>("NSDocumentDirectory:/a.txt")});
         return s;
       }},
      {"send",
       [] {
         auto s = std::make_shared<BWSendProgressController>();
         s->setReceiver(makeUser("D1", "Ben's laptop", 2));
         return s;
       }},
      {"waiting", [] { return std::make_shared<BWReceiverScanController>(); }},
      {"receive",
       [] {
         auto s = std::make_shared<BWReceiveProgressController>();
         s->setShareSender(makeUser("S", "Sam's phone", 1));
         return s;
       }},
  };
  for (const double status : {0.0, 20.0}) {
    // The height is set before make() runs, so no part of the screen is built under the previous
    // one.
    BWScreenProfile::setStatusBarHeight(status);
    for (const auto& [what, make] : screens) {
      const std::string where = std::string(what) + " under " + std::to_string(status);
      driver.setRoot(nullptr);
      auto screen = make();
      show(screen);
      auto* banner = screen->view()->viewWithOutlet("banner");
      auto* title = screen->view()->viewWithOutlet("lblTitle");
      // Both pointers are followed below, so a missing outlet has to end the test here.
      ASSERT_TRUE(banner && title) << where;
      // The width of 320 comes from the fixture's default phone. With a 20-point status bar the
      // banner is 64 high and the title fills 20 to 64; with none the banner is 44 high and the
      // title starts at 0.
      EXPECT_EQ(banner->frame(), (ui::Rect{0, 0, 320, status + 44})) << where;
      EXPECT_EQ(title->frame().minY(), status) << where;
      EXPECT_EQ(title->frame().size.height, 44) << where;
    }
  }
  // Connect to computer: its bar is its own.
  driver.setRoot(nullptr);
  main = std::make_shared<BWMainController>();
  nav = std::make_shared<ui::NavigationController>(main);
  nav->setNavigationBarHidden(true);
  driver.setRoot(nav);
  driver.settle();
  for (const double status : {0.0, 20.0}) {
    BWScreenProfile::setStatusBarHeight(status);
    auto computer = std::make_shared<BWConnectPCViewController>();
    nav->presentViewController(computer, false);
    driver.settle();
    EXPECT_EQ(computer->naviBar->frame(), (ui::Rect{0, 0, 320, status + 44})) << status;
    EXPECT_EQ(computer->lblTitle->frame().minY(), status) << status;
    // The text starts 12 points below the bar, at 56 without a status bar and at 76 with one.
    EXPECT_EQ(computer->lblStayPage->frame().minY(), status + 44 + 12) << status;
    // Dismissed and settled, so that the next height presents a new screen from the same stack
    // with nothing on top of it.
    nav->dismissViewController(false);
    driver.settle();
  }
}

}  // namespace
}  // namespace transfer_test
