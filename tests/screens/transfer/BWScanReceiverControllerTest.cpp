#include "app/screens/transfer/BWScanReceiverController.h"

#include "app/screens/transfer/BWReceiverListView.h"

#include "app/content/BWFileItem.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "core/channel/discovery/UserInfo.h"
#include "platform/notify/NotificationCenter.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

constexpr int32_t kOnline = 1, kOffline = 2, kKickoff = 3, kConnect = 4, kDisconnect = 5;

class ScanScreen : public TransferScreens {
 protected:
  void open(std::vector<BWContentObjectPtr> items = {}) {
    // The send screen stands in: the scan screen is what is tested here.
    ui::Storyboard::shared().registerTransition("BWScanReceiverController", "send_progress",
                                                "destination", ui::SegueKind::Push);
    scan = std::make_shared<BWScanReceiverController>();
    scan->setItems(std::move(items));
    scan->setPermitContinueSend(true);
    show(scan);
  }
  std::vector<std::string> listedIds() {
    std::vector<std::string> ids;
    for (const auto& u : scan->receiverListView->displayUsers()) ids.push_back(u->deviceId());
    return ids;
  }
  std::vector<std::string> radarIds() {
    std::vector<std::string> ids;
    for (const auto& u : scan->scanUsersView->displayUsers()) ids.push_back(u->deviceId());
    return ids;
  }
  std::shared_ptr<BWScanReceiverController> scan;
};

// Online users A (receiving), B (sending) and C (group): A and C show, once each, on the radar
// and in the list; the upload server starts; a replay of the same devices as new objects and
// the online events after it list nobody twice, and an offline event removes the device.
TEST_F(ScanScreen, ListsReceiversOnceByDevice) {
  sharing.users = {makeUser("A", "Anna", 2), makeUser("B", "Ben", 1), makeUser("C", "Cy", 3)};
  open();
  EXPECT_TRUE(sharing.called("uploader on"));
  EXPECT_TRUE(sharing.called("send delegate"));
  EXPECT_EQ(listedIds(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(radarIds(), (std::vector<std::string>{"A", "C"}));
  for (const auto& u :
       {makeUser("A", "Anna", 2), makeUser("C", "Cy", 3), makeUser("B", "Ben", 1)}) {
    scan->remoteUserChanged(u, kOnline);
  }
  EXPECT_EQ(listedIds(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(radarIds(), (std::vector<std::string>{"A", "C"}));
  scan->remoteUserChanged(makeUser("A", "Anna", 2, false), kOffline);
  EXPECT_EQ(listedIds(), (std::vector<std::string>{"C"}));
  EXPECT_EQ(radarIds(), (std::vector<std::string>{"C"}));
  // The slots show what the radar holds.
  EXPECT_FALSE(scan->scanUsersView->userIconViews()[0]->hidden());
  EXPECT_TRUE(scan->scanUsersView->userIconViews()[1]->hidden());
}

// Six receivers: four slots and the see-more slot; the list shows all six and a choice there
// closes it.
TEST_F(ScanScreen, SixReceiversShowFourAndSeeMore) {
  for (int i = 0; i < 6; ++i)
    sharing.users.push_back(makeUser("D" + std::to_string(i), "Dev " + std::to_string(i), 2));
  open();
  const auto& slots = scan->scanUsersView->userIconViews();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(slots[i]->hidden());
    EXPECT_FALSE(slots[i]->isMore());
  }
  EXPECT_TRUE(slots[4]->isMore());
  EXPECT_EQ(slots[4]->lblName->text(), BWLocalizedString("view_scan_receiver_see_more"));
  EXPECT_EQ(listedIds().size(), 6u);
  EXPECT_TRUE(render("scan-six-receivers"));
  EXPECT_TRUE(scan->receiverListView->hidden());
  ASSERT_TRUE(driver.tap(slots[4]->btnAvatar.get()));
  EXPECT_FALSE(scan->receiverListView->hidden());
  EXPECT_TRUE(render("scan-receiver-list"));
  ASSERT_TRUE(driver.tapRow(*scan->receiverListView->tableView, {0, 5}));
  driver.settle();
  EXPECT_TRUE(scan->receiverListView->hidden());
  EXPECT_TRUE(sharing.called("connect D5"));
}

// A receiver whose id another address announces too is marked on the radar and says so in the
// list, with that address; heard again without it, the marks go. Choosing it still asks for the
// device at its own address.
TEST_F(ScanScreen, AReceiverAnnouncedFromAnotherAddressIsMarkedUntilItIsNoLonger) {
  for (int i = 0; i < 6; ++i)
    sharing.users.push_back(makeUser("D" + std::to_string(i), "Dev " + std::to_string(i), 2));
  open();
  const auto& slots = scan->scanUsersView->userIconViews();
  auto doubted = makeUser("D0", "Dev 0", 2);
  doubted->setConflictAddress("10.0.0.99");
  scan->remoteUserChanged(doubted, kOnline);
  driver.settle();
  EXPECT_EQ(slots[0]->lblName->text(), "\u26A0 Dev 0");
  EXPECT_TRUE(render("scan-radar-conflict"));
  auto row = [&] {
    return std::dynamic_pointer_cast<BWReceiverListCell>(
        scan->receiverListView->tableView->cellForRowAtIndexPath({0, 0}));
  };
  ASSERT_TRUE(driver.tap(slots[4]->btnAvatar.get()));
  driver.settle();
  ASSERT_TRUE(row());
  EXPECT_FALSE(row()->lblConflict->hidden());
  EXPECT_EQ(row()->lblConflict->text(),
            bwtransfer::format("receiver_also_announced", {std::string("10.0.0.99")}));
  EXPECT_NE(row()->lblConflict->text().find("10.0.0.99"), std::string::npos);
  EXPECT_TRUE(render("scan-receiver-list-conflict"));
  ASSERT_TRUE(driver.tapRow(*scan->receiverListView->tableView, {0, 0}));
  driver.settle();
  EXPECT_TRUE(sharing.called("connect D0"));

  scan->remoteUserChanged(makeUser("D0", "Dev 0", 2), kOnline);
  driver.settle();
  EXPECT_EQ(slots[0]->lblName->text(), "Dev 0");
  ASSERT_TRUE(row());
  EXPECT_TRUE(row()->lblConflict->hidden());
}

// Choosing A asks for the connection and shows the banner; only A's refusal changes it; event
// 4 from A (a new object with A's device id) opens the send screen with the event's user.
TEST_F(ScanScreen, ChoosingAReceiverConnectsAndItsConnectOpensTheSendScreen) {
  auto a = makeUser("A", "Anna", 2);
  sharing.users = {a, makeUser("C", "Cy", 3)};
  std::vector<BWContentObjectPtr> items{std::make_shared<BWFileItem>("NSDocumentDirectory:/x.txt")};
  open(items);
  BWUserInfoPtr carried;
  ui::Storyboard::shared().prepareHook = [&](ui::Segue& segue, void* sender) {
    if (segue.identifier == "send_progress") carried = *static_cast<BWUserInfoPtr*>(sender);
  };
  // The name under the avatar chooses the receiver as the avatar does (the other tests click
  // the avatar).
  ASSERT_TRUE(driver.tap(scan->scanUsersView->userIconViews()[0]->lblName.get()));
  driver.settle();
  EXPECT_TRUE(sharing.called("connect A"));
  EXPECT_TRUE(scan->scanUsersView->hidden());
  EXPECT_EQ(scan->senderConnectView->lblInfo->text(),
            bwtransfer::format("connecting_to", {std::string("Anna")}));
  EXPECT_TRUE(render("scan-connecting"));
  scan->remoteUserChanged(makeUser("C", "Cy", 3), kKickoff);
  EXPECT_EQ(scan->senderConnectView->lblInfo->text(),
            bwtransfer::format("connecting_to", {std::string("Anna")}));
  // A connect from another device is an online event.
  scan->remoteUserChanged(makeUser("E", "Eve", 2), kConnect);
  EXPECT_EQ(driver.stack().size(), 2u);
  auto accepted = makeUser("A", "Anna", 2);
  scan->remoteUserChanged(accepted, kConnect);
  driver.advance(1);
  ASSERT_EQ(driver.stack().size(), 3u);
  EXPECT_EQ(carried, accepted);
  EXPECT_TRUE(scan->connected());
  // The screen let go of the service when it left.
  EXPECT_TRUE(sharing.called("send delegate none"));
}

// A change of the local network, as the network watch posts it: the receivers found on the
// old network go from the radar and the list, the banner says the chosen receiver is
// disconnected, and the radar says that Wi-Fi and the hotspot are both off. The choice stays:
// when that receiver's connect comes later on the new network, the send screen opens with it.
TEST_F(ScanScreen, ANetworkChangeEmptiesTheDisplaysAndKeepsTheChosenReceiver) {
  platform::net::NetworkSummary lan;
  lan.kind = platform::net::NetworkSummary::Kind::LocalNetwork;
  lan.interfaceName = "wlan0";
  lan.ssid = "Home";
  lan.address = "10.0.0.5";
  lan.netmask = "255.255.255.0";
  sharing.network->applyNetworkState(lan);
  sharing.users = {makeUser("A", "Anna", 2), makeUser("C", "Cy", 3)};
  std::vector<BWContentObjectPtr> items{std::make_shared<BWFileItem>("NSDocumentDirectory:/x.txt")};
  open(items);
  driver.settle();
  EXPECT_TRUE(scan->scanUsersView->imgNoWifi->hidden());
  EXPECT_EQ(scan->scanUsersView->lblNotifyInfo->text(),
            bwtransfer::format("wifi_info", {std::string("Home")}));
  ASSERT_TRUE(driver.tap(scan->scanUsersView->userIconViews()[0]->btnAvatar.get()));
  driver.settle();
  ASSERT_TRUE(sharing.called("connect A"));

  // Wi-Fi off and no hotspot.
  sharing.network->applyNetworkState(platform::net::NetworkSummary{});
  platform::notify::NotificationCenter::defaultCenter().post(
      BWNetworkManager::kLocalNetworkChanged);
  driver.settle();
  EXPECT_TRUE(listedIds().empty());
  EXPECT_TRUE(radarIds().empty());
  for (const auto& slot : scan->scanUsersView->userIconViews()) EXPECT_TRUE(slot->hidden());
  EXPECT_EQ(scan->senderConnectView->lblInfo->text(),
            bwtransfer::format("disconnected_by", {std::string("Anna")}));
  EXPECT_FALSE(scan->scanUsersView->imgNoWifi->hidden());
  EXPECT_EQ(scan->scanUsersView->lblNotifyInfo->text(), BWLocalizedString("wifi_disabled"));
  EXPECT_TRUE(render("scan-network-off"));

  BWUserInfoPtr carried;
  ui::Storyboard::shared().prepareHook = [&](ui::Segue& segue, void* sender) {
    if (segue.identifier == "send_progress") carried = *static_cast<BWUserInfoPtr*>(sender);
  };
  auto accepted = makeUser("A", "Anna", 2);
  scan->remoteUserChanged(accepted, kConnect);
  driver.advance(1);
  ASSERT_EQ(driver.stack().size(), 3u);
  EXPECT_EQ(carried, accepted);
}

// A refusal is said as one, also once the receiver ends the connection with it (its leaving
// follows every refusal); the chosen receiver lost without a refusal is said as lost.
TEST_F(ScanScreen, TheChosenReceiversRefusalAndLossShowInTheBanner) {
  sharing.users = {makeUser("A", "Anna", 2)};
  open();
  ASSERT_TRUE(driver.tap(scan->scanUsersView->userIconViews()[0]->btnAvatar.get()));
  scan->remoteUserChanged(makeUser("A", "Anna", 2), kKickoff);
  EXPECT_EQ(scan->senderConnectView->lblInfo->text(),
            bwtransfer::format("berejected_by", {std::string("Anna")}));
  EXPECT_TRUE(scan->senderConnectView->indicatorView->hidden());
  for (const int leaving : {kDisconnect, kOffline}) {
    scan->remoteUserChanged(makeUser("A", "Anna", 2, false), leaving);
    EXPECT_EQ(scan->senderConnectView->lblInfo->text(),
              bwtransfer::format("berejected_by", {std::string("Anna")}))
        << leaving;
  }
  EXPECT_TRUE(render("scan-declined"));

  // The next visit, the receiver chosen again and lost without a refusal.
  scan->viewWillDisappear(false);
  scan->viewDidAppear(false);
  scan->remoteUserChanged(makeUser("A", "Anna", 2), kOnline);
  driver.settle();
  scan->receiverListViewSelectedUserInfo(*scan->receiverListView, makeUser("A", "Anna", 2));
  scan->remoteUserChanged(makeUser("A", "Anna", 2, false), kOffline);
  EXPECT_EQ(scan->senderConnectView->lblInfo->text(),
            bwtransfer::format("disconnected_by", {std::string("Anna")}));
}

// Back before the chosen receiver connected: sharing and the upload server stop, the screen
// goes, and it lets go of the service and of the relay listener.
TEST_F(ScanScreen, BackStopsSharingAndTheServer) {
  sharing.users = {makeUser("A", "Anna", 2)};
  open();
  ASSERT_TRUE(sharing.cloud);
  ASSERT_TRUE(driver.tap(scan->scanUsersView->userIconViews()[0]->btnAvatar.get()));
  sharing.take();
  ASSERT_TRUE(driver.tap("btnBack"));
  driver.advance(1);
  driver.settle();
  const auto calls = sharing.take();
  auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  EXPECT_LT(at("stop"), at("uploader off"));
  EXPECT_LT(at("uploader off"), static_cast<long>(calls.size()));
  EXPECT_LT(at("send delegate none"), static_cast<long>(calls.size()));
  EXPECT_EQ(driver.stack().size(), 1u);
  EXPECT_FALSE(sharing.cloud) << "the relay listener is cleared when the screen leaves";
}

// The help panel unfolds 10 s after the screen appeared, unless a tap toggled it before.
TEST_F(ScanScreen, HelpUnfoldsAfterTenSecondsUnlessTapped) {
  open();
  // Folded or not, the help's text lies on the screen in whole lines (folded, the last ends in
  // "…"), never cut by the window's bottom edge.
  auto helpShown = [&](const char* when) {
    driver.app().layoutWindows();
    const ui::Label& help = *scan->lblHelp;
    const ui::Rect r = help.convertRectToView(help.bounds(), nullptr);
    EXPECT_LE(r.maxY(), driver.app().screenBounds().maxY() + 0.5) << when;
    const ui::TextFit fit = ui::fitOfUiText(help.text(), help.style(), help.bounds());
    EXPECT_TRUE(fit.fits || fit.ellipsized) << when;
    return fit.fits;
  };
  EXPECT_EQ(scan->helperHeightIndex(), 0);
  helpShown("folded");
  driver.advance(9.5);
  EXPECT_EQ(scan->helperHeightIndex(), 0);
  driver.advance(1);
  EXPECT_EQ(scan->helperHeightIndex(), 1);
  EXPECT_TRUE(helpShown("unfolded")) << "unfolded, the whole text shows";
  EXPECT_TRUE(render("scan-help"));

  driver.setRoot(nullptr);
  open();
  driver.advance(2);
  scan->clickHelp(true);
  EXPECT_EQ(scan->helperHeightIndex(), 1);
  driver.advance(20);
  EXPECT_EQ(scan->helperHeightIndex(), 1);
}

// The selection summary and hostile names: controls and bidi marks are shown escaped, a name
// of invalid UTF-8 or great length does not break the radar.
TEST_F(ScanScreen, SummaryAndPeerNamesAreShownSafely) {
  auto file = std::make_shared<BWFileItem>("NSDocumentDirectory:/a.bin");
  const std::string evil = "ev\x1b[2Jil\xe2\x80\xae" + std::string(300, 'x') + "\xff";
  sharing.users = {makeUser("A", evil, 2)};
  open({file});
  EXPECT_NE(scan->lblSelectedInfo->text(), "");
  const std::string shown = scan->scanUsersView->userIconViews()[0]->lblName->text();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_LT(shown.size(), 120u);
  scan->setItems({});
  scan->updateSelectedInfo();
  EXPECT_EQ(scan->lblSelectedInfo->text(), "");
}

// A file opened from outside reaches the scan screen through the main screen.
TEST_F(ScanScreen, OpenedDocumentsReachTheScanScreen) {
  main = std::make_shared<BWMainController>();
  nav = std::make_shared<ui::NavigationController>(main);
  driver.setRoot(nav);
  driver.settle();
  testing_support::writeText(home.path() / "report.txt", "a document\n");
  main->onReceiveItemsSourceApplication(
      {std::make_shared<BWFileItem>((home.path() / "report.txt").string())}, "");
  driver.advance(1);
  auto* shown = dynamic_cast<BWScanReceiverController*>(driver.stack().back());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->items().size(), 1u);
  EXPECT_FALSE(shown->permitContinueSend());
}

}  // namespace
}  // namespace transfer_test
