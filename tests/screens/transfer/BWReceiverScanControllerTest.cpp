#include "app/screens/transfer/BWReceiverScanController.h"

#include "app/cloud/BWConfig.h"
#include "app/screens/transfer/BWReceiveProgressController.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

constexpr int32_t kConnect = 4, kOnline = 1;

BWUserInfoPtr sender(const std::string& id, const std::string& name, int32_t status = 1,
                     bool pending = true) {
  auto user = makeUser(id, name, status);
  user->setPending(pending);
  return user;
}

class WaitingScreen : public TransferScreens {
 protected:
  void TearDown() override {
    BWConfig::defaultConfig()->setConfirmRecieve(false);
    TransferScreens::TearDown();
  }
  void open(bool confirm) {
    BWConfig::defaultConfig()->setConfirmRecieve(confirm);
    ui::Storyboard::shared().prepareHook = [this](ui::Segue& segue, void*) {
      if (auto* receive = dynamic_cast<BWReceiveProgressController*>(segue.destination.get()))
        opened.push_back(receive);
    };
    waiting = std::make_shared<BWReceiverScanController>();
    show(waiting);
  }
  std::shared_ptr<BWReceiverScanController> waiting;
  std::vector<BWReceiveProgressController*> opened;
};

// Confirm-receive off: the first connect of a pending sender opens the receive screen at once;
// a second connect before the screen has gone is ignored.
TEST_F(WaitingScreen, WithoutConfirmTheFirstSenderIsTakenAtOnce) {
  open(false);
  EXPECT_TRUE(sharing.called("receive delegate"));
  waiting->remoteUserChanged(sender("S1", "Sam", 1, false), kConnect);  // not pending
  waiting->remoteUserChanged(sender("S0", "Sue", 2), kConnect);         // receiving, not sending
  waiting->remoteUserChanged(sender("S1", "Sam"), kOnline);
  EXPECT_TRUE(opened.empty());
  auto first = sender("S1", "Sam");
  waiting->remoteUserChanged(first, kConnect);
  waiting->remoteUserChanged(sender("S2", "Sid", 3), kConnect);
  driver.advance(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front()->shareSender(), first);
  // The receive screen accepts the sender once it is shown.
  driver.settle();
  EXPECT_TRUE(sharing.called("accept S1"));
  EXPECT_FALSE(sharing.called("accept S2"));
}

// Confirm-receive on: the prompt asks; "reject" refuses and keeps waiting; a second sender
// takes the prompt and the first is refused; "accept" opens the receive screen.
TEST_F(WaitingScreen, WithConfirmEverySenderGetsAnAnswer) {
  open(true);
  auto first = sender("S1", "Sam");
  waiting->remoteUserChanged(first, kConnect);
  ASSERT_FALSE(waiting->acceptView->hidden());
  EXPECT_EQ(waiting->acceptView->lblInformation->text(),
            bwtransfer::format("confirm_connection", {std::string("Sam")}));
  EXPECT_TRUE(render("waiting-prompt"));
  ASSERT_TRUE(driver.tap("btnNo"));
  driver.settle();
  EXPECT_TRUE(waiting->acceptView->hidden());
  EXPECT_TRUE(sharing.called("refuse S1"));
  EXPECT_TRUE(opened.empty());

  waiting->remoteUserChanged(sender("S1", "Sam"), kConnect);
  sharing.take();
  auto second = sender("S2", "Sid", 3);
  waiting->remoteUserChanged(second, kConnect);
  driver.settle();
  EXPECT_EQ(waiting->acceptView->requestUser(), second);
  EXPECT_EQ(sharing.take(), (std::vector<std::string>{"refuse S1"}))
      << "the displaced sender is refused";
  ASSERT_TRUE(driver.tap("btnYes"));
  driver.advance(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front()->shareSender(), second);
}

// On a hotspot of another device of the program no prompt asks.
TEST_F(WaitingScreen, OnAnotherDevicesHotspotNoPromptAsks) {
  sharing.hotspotIp = "192.168.43.1";
  open(true);
  waiting->remoteUserChanged(sender("S1", "Sam"), kConnect);
  driver.advance(1);
  EXPECT_TRUE(waiting->acceptView->hidden());
  EXPECT_EQ(opened.size(), 1u);
}

// The help panel: 67 points, 110 after 10 s, 185 after 20 s; a tap at 1 opens it fully and a
// tap at 2 closes it and stops the timed steps.
TEST_F(WaitingScreen, HelpStepsAtTenAndTwentySeconds) {
  open(false);
  EXPECT_EQ(waiting->helperHeightIndex(), 0);
  driver.advance(10.5);
  EXPECT_EQ(waiting->helperHeightIndex(), 1);
  driver.advance(10);
  EXPECT_EQ(waiting->helperHeightIndex(), 2);
  EXPECT_TRUE(render("waiting-help"));

  driver.setRoot(nullptr);
  open(false);
  driver.advance(10.5);
  waiting->clickHelp(true);
  EXPECT_EQ(waiting->helperHeightIndex(), 2);
  waiting->clickHelp(true);
  EXPECT_EQ(waiting->helperHeightIndex(), 0);
  driver.advance(30);
  EXPECT_EQ(waiting->helperHeightIndex(), 0);
}

// The radar: five circles for a count of 0, the highlight stepping out and back every 0.8 s
// while shown, and no more after the screen went; back stops sharing.
TEST_F(WaitingScreen, RadarStepsWhileShownAndBackStopsSharing) {
  open(false);
  EXPECT_EQ(waiting->radarView->count(), 5u);
  EXPECT_TRUE(waiting->radarView->animating());
  driver.advance(0.05);
  const uint32_t at = waiting->radarView->currentIndex();
  driver.advance(0.8 * 5);
  EXPECT_EQ(waiting->radarView->currentIndex(), at);
  EXPECT_TRUE(render("waiting"));
  ASSERT_TRUE(driver.tap("btnBack"));
  driver.advance(1);
  driver.settle();
  EXPECT_FALSE(waiting->radarView->animating());
  const uint32_t stopped = waiting->radarView->currentIndex();
  driver.advance(5);
  EXPECT_EQ(waiting->radarView->currentIndex(), stopped);
  EXPECT_TRUE(sharing.called("stop"));
  EXPECT_TRUE(sharing.called("receive delegate none"));
  EXPECT_FALSE(sharing.cloud) << "the relay listener is cleared when the screen leaves";
}

// The network line: a wireless network's name as Wi-Fi, a wired LAN's interface as a network
// (it is no Wi-Fi), or the Wi-Fi-off text with its mark.
TEST_F(WaitingScreen, NetworkLineNamesTheNetwork) {
  struct Case {
    const char* what;
    bool wired;
    std::string interface, ssid, text;
  } cases[] = {
      {"wired", true, "veth0", "", bwtransfer::format("network_info", {std::string("veth0")})},
      {"wireless", false, "wlan0", "Home", bwtransfer::format("wifi_info", {std::string("Home")})},
  };
  open(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::net::NetworkSummary lan;
    lan.kind = platform::net::NetworkSummary::Kind::LocalNetwork;
    lan.interfaceName = c.interface;
    lan.ssid = c.ssid;
    lan.address = "10.0.0.5";
    lan.netmask = "255.255.255.0";
    lan.wired = c.wired;
    sharing.network->applyNetworkState(lan);
    waiting->updateNetworkInfo();
    driver.settle();
    EXPECT_EQ(waiting->lblNetworkName->text(), c.text);
    EXPECT_TRUE(waiting->imgNoWifi->hidden());
  }
  sharing.network->applyNetworkState(platform::net::NetworkSummary{});
  waiting->updateNetworkInfo();
  driver.settle();
  EXPECT_EQ(waiting->lblNetworkName->text(), BWLocalizedString("wifi_disabled"));
  EXPECT_FALSE(waiting->imgNoWifi->hidden());
}

}  // namespace
}  // namespace transfer_test
