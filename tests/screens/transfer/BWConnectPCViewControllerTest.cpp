#include "app/screens/transfer/BWConnectPCViewController.h"

#include "app/screens/transfer/BWTransferUi.h"
#include "platform/ui/draw/TextLayout.h"
#include "screens/ScreenGallery.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

class ConnectComputer : public TransferScreens {
 protected:
  explicit ConnectComputer(ui::ScreenSpec spec = ui::ScreenSpec::phone()) : TransferScreens(spec) {}
  void onLan(const std::string& ssid, bool wired) {
    platform::net::NetworkSummary lan;
    lan.kind = platform::net::NetworkSummary::Kind::LocalNetwork;
    lan.interfaceName = "eth0";
    lan.address = "10.0.0.5";
    lan.netmask = "255.255.255.0";
    lan.ssid = ssid;
    lan.wired = wired;
    sharing.network->applyNetworkState(lan);
  }
  void open() {
    main = std::make_shared<BWMainController>();
    nav = std::make_shared<ui::NavigationController>(main);
    nav->setNavigationBarHidden(true);
    driver.setRoot(nav);
    driver.settle();
    sharing.take();
    screen = std::make_shared<BWConnectPCViewController>();
    nav->presentViewController(screen, false);
    driver.settle();
  }
  std::shared_ptr<BWConnectPCViewController> screen;
};

// Opening opens WebDAV to the computer (Mac mode, every time); each switch alternates; closing
// stops both.
TEST_F(ConnectComputer, KeepsExactlyOneServerAndClosingStopsBoth) {
  onLan("Office", false);
  for (int round = 0; round < 2; ++round) {
    open();
    EXPECT_EQ(sharing.take(), (std::vector<std::string>{"computer webdav"}));
    EXPECT_TRUE(screen->isConnectMAC());
    EXPECT_EQ(screen->lblPCType->text(), BWLocalizedString("connect_pc_type_mac"));
    if (round == 0) {
      EXPECT_TRUE(render("connect-computer"));
    }
    ASSERT_TRUE(driver.tap("btnConnectTypeSwitch"));
    EXPECT_EQ(sharing.take(), (std::vector<std::string>{"computer browser"}));
    EXPECT_EQ(screen->lblPCType->text(), BWLocalizedString("connect_pc_type_windows"));
    EXPECT_EQ(driver.toasts().size(), 1u);
    screen->clickConnectTypeSwitch();
    EXPECT_EQ(sharing.take(), (std::vector<std::string>{"computer webdav"}));
    driver.advance(1.1);
    EXPECT_TRUE(driver.toasts().empty()) << "the indicator goes a second after a tap";
    ASSERT_TRUE(driver.tap("btnBack"));
    driver.advance(1);
    EXPECT_EQ(sharing.take(), (std::vector<std::string>{"computer none"}));
    EXPECT_FALSE(driver.presented());
  }
}

// The address carries the port the server bound when it is not 80, and the way in for a Linux
// desktop its dav:// form; a wired LAN is named by its interface; without a network the
// Wi-Fi-off text shows and the network line is empty.
TEST_F(ConnectComputer, AddressWithItsPortAndTheNetworksName) {
  onLan("", true);
  sharing.port = 2999;
  open();
  EXPECT_EQ(screen->lblHttpServer->text(), "http://10.0.0.5:2999");
  EXPECT_EQ(screen->lblCurrentNetwork->text(),
            bwtransfer::format("connect_pc_current_network", {std::string("eth0")}));
  // The network drive's way on this desktop: the file manager's Connect to Server with the
  // dav:// address; the browser's way names every kind of computer.
  EXPECT_EQ(screen->lblConnectMethod->text(),
            bwtransfer::format("connect_pc_method_mac",
                               {std::string("dav:/\u2060/\u206010.0.0.5:2999")}));
  EXPECT_NE(screen->lblConnectMethod->text().find("Linux"), std::string::npos);
  ASSERT_TRUE(driver.tap("btnConnectTypeSwitch"));
  EXPECT_EQ(screen->lblConnectMethod->text(), BWLocalizedString("connect_pc_method_windows"));
  EXPECT_NE(screen->lblConnectMethod->text().find("Linux"), std::string::npos);
  driver.advance(1.1);
  sharing.port = 80;
  screen->updateWebserverAddress();
  EXPECT_EQ(screen->lblHttpServer->text(), "http://10.0.0.5");
  sharing.network->applyNetworkState(platform::net::NetworkSummary{});
  screen->updateWebserverAddress();
  EXPECT_EQ(screen->lblHttpServer->text(), BWLocalizedString("wifi_disabled"));
  EXPECT_EQ(screen->lblCurrentNetwork->text(), "");
}

// The network drive's address is one piece on every window: no line ends in "dav://" with the
// rest on the next, at the narrowest window or a maximised one.
class ConnectComputerSizes : public ConnectComputer,
                             public ::testing::WithParamInterface<ui::ScreenSpec> {
 protected:
  ConnectComputerSizes() : ConnectComputer(GetParam()) {}
};

TEST_P(ConnectComputerSizes, TheDriveAddressIsNeverBrokenOverTwoLines) {
  onLan("Office", false);
  sharing.port = 2999;
  open();
  driver.settle();
  ui::Label& method = *screen->lblConnectMethod;
  const std::string& text = method.text();
  const std::size_t start = text.find("dav:");
  ASSERT_NE(start, std::string::npos) << text;
  const std::size_t end = text.find("2999", start) + 4;
  const ui::TextLayout layout(text, method.shownStyle(), method.bounds().size.width,
                              method.bounds().size.height);
  EXPECT_FALSE(layout.ellipsized()) << "the whole method shows";
  EXPECT_EQ(layout.rangeRects(start, end).size(), 1u) << "the address on one line";
  EXPECT_TRUE(driver.renderPng(screen_gallery::folder("transfer") /
                               ("connect-computer-" + std::to_string(int(GetParam().width)) + "x" +
                                std::to_string(int(GetParam().height)) + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConnectComputerSizes,
                         ::testing::Values(ui::ScreenSpec{320, 480, 2, false},
                                           ui::ScreenSpec::phone47(),
                                           ui::ScreenSpec::desktop(1366, 768, 1),
                                           ui::ScreenSpec::desktop(1920, 1080, 1)));

// Opened from the menu over a running transfer: the upload server serves the peers, so the
// screen offers the browser page only and, closing, closes the page but leaves the server.
TEST_F(ConnectComputer, DuringATransferTheUploadServerStays) {
  onLan("Office", false);
  sharing.running = true;
  open();
  EXPECT_TRUE(screen->duringTransfer());
  EXPECT_EQ(sharing.take(), (std::vector<std::string>{"computer browser"}));
  EXPECT_FALSE(screen->btnConnectTypeSwitch->enabled());
  screen->clickConnectTypeSwitch();
  EXPECT_TRUE(sharing.take().empty());
  screen->back();
  driver.advance(1);
  EXPECT_EQ(sharing.take(), (std::vector<std::string>{"computer page closed"}));
}

}  // namespace
}  // namespace transfer_test
