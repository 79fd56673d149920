/*
 * Shows the address a computer uses to reach this device and switches the service behind it
 * between two modes. Each mode change goes the same way: showMode sets the labels and mShownMac,
 * the connectComputer callback of BWTransferSharing switches the service, then
 * updateWebserverAddress rereads network and port and passes the address to showMethod.
 * viewWillAppear picks the starting mode and records in mDuringTransfer whether a transfer is
 * running; the switch button and back() act on that record, not on a fresh query. Network
 * notifications refresh the address on the main thread.
 */
#include "app/screens/transfer/BWConnectPCViewController.h"

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

BWConnectPCViewController::BWConnectPCViewController() { sceneId = kSceneId; }

namespace {

// The address is read off the screen and typed on the computer: it is never cut short; on a
// narrow screen its type gets smaller instead, down to 12 px.
void fitAddress(ui::Label& label) {
  auto font = label.style().font;
  const double room = label.frame().size.width - 8;
  // Each call starts again at 22, so a shorter text gets its large type back. Sizes 22 down to 13
  // are measured; if none fits, the loop ends with 12, which the last line sets unmeasured. A
  // label 288 wide leaves room for 280.
  for (font.size = 22; font.size > 12; font.size -= 1) {
    label.setFont(font);
    if (label.sizeThatFits({1e6, label.frame().size.height}).width <= room) return;
  }
  label.setFont(font);
}

}  // namespace

void BWConnectPCViewController::registerScene() {
  ui::Storyboard::shared().registerScene(
      kSceneId, [] { return std::make_shared<BWConnectPCViewController>(); });
}

void BWConnectPCViewController::loadView() {
  auto root = makeRootView(&BWConnectPCViewController::layoutScreen);
  root->setBackgroundColor(isPad() ? ui::Color::rgb(0, 0, 0, 0.6) : ui::Color::white());
  setView(root);
}

void BWConnectPCViewController::viewDidLoad() {
  const bool pad = isPad();
  // Closures that can run after the screen is gone hold it weakly and lock it when they run; a
  // strong reference in the observer would let the screen keep itself alive.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // Observed as long as the screen exists.
  mNetworkObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWNetworkManager::kLocalNetworkChanged, [weak](const platform::notify::Notification&) {
        // Label changes are moved to the main thread, whatever thread posts the notification. The
        // pointer is locked only inside the posted task, because the screen can close between
        // posting and running.
        BWThreadUtils::mainAsyncRun([weak] {
          if (auto self = weak.lock())
            static_cast<BWConnectPCViewController*>(self.get())->updateWebserverAddress();
        });
      });
  contentView = std::make_shared<ui::View>();
  contentView->setOutlet("contentView");
  contentView->setBackgroundColor(ui::Color::white());
  view()->addSubview(contentView);
  naviBar = std::make_shared<ui::View>();
  naviBar->setOutlet("naviBar");
  naviBar->setBackgroundColor(pad ? ui::Color::white() : bwtransfer::accent());
  contentView->addSubview(naviBar);
  lblTitle = BWMakeBarTitle("lblTitle", 18);
  if (pad) lblTitle->setTextColor(ui::Color::rgb(64, 64, 64));
  naviBar->addSubview(lblTitle);
  // Back as on every screen: "‹ Back" at the bar's left.
  btnBack = BWMakeBackButton("btnBack", [weak] {
    if (auto self = weak.lock()) static_cast<BWConnectPCViewController*>(self.get())->back();
  });
  if (pad) btnBack->setTitleColor(ui::Color::rgb(64, 64, 64));
  naviBar->addSubview(btnBack);

  // Creates the label, adds it to contentView and returns it. A single line is cut at its tail
  // when too long; any other count wraps at words.
  auto label = [&](const char* outlet, double size, bool bold, ui::Color color, int lines) {
    auto l = std::make_shared<ui::Label>();
    l->setOutlet(outlet);
    l->setFont(platform::Font{"Sans", size, bold});
    l->setTextColor(color);
    l->setTextAlignment(ui::TextAlignment::Center);
    l->setNumberOfLines(lines);
    l->setLineBreak(lines == 1 ? ui::LineBreak::TruncateTail : ui::LineBreak::WordWrap);
    contentView->addSubview(l);
    return l;
  };
  lblStayPage = label("lblStayPage", 12, false, bwtransfer::greyText(), 2);
  lblHttpServer = label("lblHttpServer", 22, true, bwtransfer::accent(), 1);
  lblHttpServer->setBorder(ui::Color{0.8, 0.8, 0.8, 1.0}, 1);
  lblHttpServer->setCornerRadius(4);
  lblCurrentNetwork = label("lblCurrentNetwork", 13, false, bwtransfer::darkText(), 1);
  imgConnectCase = std::make_shared<ui::ImageView>();
  imgConnectCase->setOutlet("imgConnectCase");
  imgConnectCase->setContentMode(ui::ContentMode::AspectFit);
  contentView->addSubview(imgConnectCase);
  lblPCType = label("lblPCType", 16, true, bwtransfer::darkText(), 1);
  lblConnectMethod = label("lblConnectMethod", 13, false, bwtransfer::darkText(), 0);
  lblComments = label("lblComments", 11, false, bwtransfer::greyText(), 0);
  btnConnectTypeSwitch = std::make_shared<ui::Button>();
  btnConnectTypeSwitch->setOutlet("btnConnectTypeSwitch");
  btnConnectTypeSwitch->setTitleColor(ui::Color::white());
  btnConnectTypeSwitch->setTitleColor(ui::Color::rgb(230, 230, 230), ui::StateDisabled);
  btnConnectTypeSwitch->setBackgroundImage(ui::UiImage::named("bg_button_blue")->stretchable(6, 6));
  btnConnectTypeSwitch->setFont(platform::Font{"Sans", 15, true});
  btnConnectTypeSwitch->addAction(ui::TouchUpInside,
                                  [this](ui::Control&) { clickConnectTypeSwitch(); });
  contentView->addSubview(btnConnectTypeSwitch);

  if (pad) {
    contentView->setCornerRadius(5.0);
    contentView->setClipsToBounds(true);
  } else {
    showIOS7StatusBar();
  }
  lblTitle->setText(BWLocalizedString("connect_pc_title"));
  lblStayPage->setText(BWLocalizedString("connect_pc_stay_page"));
  lblComments->setText(BWLocalizedString("connect_pc_comments"));
  mIsConnectMAC = true;
  // Frames come before the address: fitAddress measures against the label's width, and with a
  // frame not yet set it would settle on the smallest type.
  layoutScreen();
  updateWebserverAddress();
}

void BWConnectPCViewController::layoutScreen() {
  // loadView already hands this method to the root view, while the views it places are made in
  // viewDidLoad; until then there is nothing to lay out.
  if (!contentView) return;
  const ui::Rect b = view()->bounds();
  if (isPad()) {
    contentView->setBounds({0, 0, 320, 588});
    contentView->setCenter({b.size.width / 2, b.size.height / 2});
  } else {
    contentView->setFrame(b);
  }
  const ui::Rect c = contentView->bounds();
  const double w = c.size.width;
  const double top = bwtransfer::bannerTop(), bar = bwtransfer::kBannerBarHeight;
  naviBar->setFrame({0, 0, w, bwtransfer::bannerHeight()});
  constexpr double kSide = kBWBackButtonWidth + 4;
  lblTitle->setFrame({kSide, top, std::max(0.0, w - 2 * kSide), bar});
  btnBack->setFrame({4, top, kBWBackButtonWidth, bar});
  // The banner spans the content; the address, the texts and the button keep to a readable
  // column in a wide window.
  const BWColumn column = BWReadableColumn(w);
  const double x = column.x + 16, textWidth = std::max(0.0, column.width - 32);
  double y = bwtransfer::bannerHeight() + 12;
  lblStayPage->setFrame({x, y, textWidth, 32});
  y += 38;
  lblHttpServer->setFrame({x, y, textWidth, 44});
  fitAddress(*lblHttpServer);
  y += 50;
  lblCurrentNetwork->setFrame({x, y, textWidth, 20});
  y += 30;
  // The picture takes what is left, between 60 and 120. Of the 290 held back, 196 go to the gaps,
  // texts and button below it and 94 to the comments with their margin. In a 588 high card with a
  // 64 high banner, y is 194 here and the picture 104.
  const double picture = std::min(120.0, std::max(60.0, c.size.height - y - 290));
  imgConnectCase->setFrame({(w - picture) / 2, y, picture, picture});
  y += picture + 8;
  lblPCType->setFrame({x, y, textWidth, 22});
  y += 26;
  // Two ways of a network drive (a Mac's, a Linux file manager's) take five lines.
  lblConnectMethod->setFrame({x, y, textWidth, 110});
  y += 114;
  btnConnectTypeSwitch->setFrame({column.x + 24, y, std::max(0.0, column.width - 48), 40});
  y += 48;
  lblComments->setFrame({x, y, textWidth, std::max(20.0, c.size.height - y - 8)});
}

void BWConnectPCViewController::showMode(bool mac) {
  imgConnectCase->setImage(ui::UiImage::named(mac ? "ic_connectpc_apple" : "ic_connectpc_win"));
  // showMethod reads this flag, so showMode has to run before updateWebserverAddress; otherwise
  // the instructions would belong to the mode just left.
  mShownMac = mac;
  lblPCType->setText(BWLocalizedString(mac ? "connect_pc_type_mac" : "connect_pc_type_windows"));
  const std::string switchTitle = ui::formatLocalized(
      "%@%@", {BWLocalizedString("connect_pc_will_action"),
               BWLocalizedString(mac ? "connect_pc_type_windows" : "connect_pc_type_mac")});
  btnConnectTypeSwitch->setTitle(switchTitle, ui::StateNormal);
  btnConnectTypeSwitch->setTitle(switchTitle, ui::StateHighlighted);
}

void BWConnectPCViewController::showMethod(const std::string& httpAddress) {
  if (!mShownMac) {
    lblConnectMethod->setText(BWLocalizedString("connect_pc_method_windows"));
    return;
  }
  // A Linux file manager mounts the same address by its WebDAV scheme. The address is read
  // and typed as one piece: a word joiner after each slash keeps the lines from breaking it
  // ("dav://" at the end of one line, the rest on the next).
  const std::string http = "http://";
  const std::string dav =
      "dav://" +
      (httpAddress.rfind(http, 0) == 0 ? httpAddress.substr(http.size()) : std::string());
  std::string unbroken;
  for (const char c : dav) {
    unbroken += c;
    if (c == '/') unbroken += "\u2060";
  }
  lblConnectMethod->setText(bwtransfer::format("connect_pc_method_mac", {unbroken}));
}

// 2 asks for WebDAV, 1 for the browser page and 0, in back(), for neither. mIsConnectMAC and mLock
// are left to the callers: viewWillAppear and clickConnectTypeSwitch hold the non-recursive mutex
// during this call, so locking it here would deadlock.
void BWConnectPCViewController::connectMAC() {
  showMode(true);
  auto sharing = BWTransferSharing::current();
  if (sharing.connectComputer) sharing.connectComputer(2);  // the browser page's server stops first
  updateWebserverAddress();
}

void BWConnectPCViewController::connectWindows() {
  showMode(false);
  auto sharing = BWTransferSharing::current();
  if (sharing.connectComputer) sharing.connectComputer(1);  // WebDAV stops first
  updateWebserverAddress();
}

void BWConnectPCViewController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  auto sharing = BWTransferSharing::current();
  mDuringTransfer = sharing.isRunning && sharing.isRunning();
  std::lock_guard<std::mutex> lock(mLock);
  if (mDuringTransfer) {
    // The upload server serves the running transfer: only the browser page can be offered.
    mIsConnectMAC = false;
    connectWindows();
  } else {
    mIsConnectMAC = true;
    connectMAC();
  }
  btnConnectTypeSwitch->setEnabled(!mDuringTransfer);
}

void BWConnectPCViewController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  // The address has to stay readable while someone types it on the computer; viewWillDisappear
  // lifts this again, so the two calls must stay paired.
  BWUtils::disableScreenSaver(true);
}

void BWConnectPCViewController::viewWillDisappear(bool animated) {
  BWViewController::viewWillDisappear(animated);
  BWUtils::disableScreenSaver(false);
}

bool BWConnectPCViewController::backAction() {
  back();
  return true;
}

void BWConnectPCViewController::clickConnectTypeSwitch() {
  if (mDuringTransfer) return;
  mBusy = ui::Toast::show(view().get(), "", 0, true);
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mIsConnectMAC) {
      connectWindows();
      mIsConnectMAC = false;
    } else {
      connectMAC();
      mIsConnectMAC = true;
    }
  }
  // The servers switched at once; the indicator only stays a moment.
  auto busy = mBusy;
  BWThreadUtils::mainAfterRunDelayInSeconds([busy] { busy->hide(); }, kSwitchBusySeconds);
}

void BWConnectPCViewController::back() {
  dismissViewController(true);
  auto sharing = BWTransferSharing::current();
  if (mDuringTransfer) {
    if (sharing.closeComputerAccess) sharing.closeComputerAccess();
  } else if (sharing.connectComputer) {
    sharing.connectComputer(0);
  }
}

void BWConnectPCViewController::updateWebserverAddress() {
  auto sharing = BWTransferSharing::current();
  auto info = sharing.networkInfo ? sharing.networkInfo() : nullptr;
  const std::string network = info ? info->networkName() : std::string();
  // Each of these leaves no address a computer could reach. The texts are all replaced, so no
  // stale address or network name stays behind after the connection drops.
  if (!info || !info->isWifiEnabled() || network.empty() || info->address().empty()) {
    lblHttpServer->setText(BWLocalizedString("wifi_disabled"));
    fitAddress(*lblHttpServer);
    lblCurrentNetwork->setText("");
    showMethod("");
    return;
  }
  const uint16_t port = sharing.webPort ? sharing.webPort() : 0;
  std::string address = "http://" + info->address();
  // Browsers assume port 80 for http, so it is left out; 0 stands for no known port. Port 8080
  // appends ":8080".
  if (port != 0 && port != 80) address += ":" + std::to_string(port);
  lblHttpServer->setText(address);
  fitAddress(*lblHttpServer);
  showMethod(address);
  lblCurrentNetwork->setText(
      bwtransfer::format("connect_pc_current_network", {BWReceiverSet::displayName(network)}));
}
