/*
 * Waits for a sender and hands it to the receive screen. viewDidLoad builds the views and lays
 * them out; from viewWillAppear on, the sharing service reports users to remoteUserChanged, which
 * filters them and passes a pending sender to showAcceptUserView. Then either the prompt answers
 * through onAccept or onRefuse, or the segue runs at once, and prepareForSegue passes mShareSender
 * on. mEnableBack is the latch these paths share: it is false from the start of a segue until the
 * screen appears again. The delegates, observer and timers set while appearing are taken back in
 * viewWillDisappear.
 */
#include "app/screens/transfer/BWReceiverScanController.h"

#include <cmath>

#include "app/cloud/BWConfig.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/transfer/BWReceiveProgressController.h"
#include "app/screens/transfer/BWNetworkStateText.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "app/screens/transfer/BWScanHelpPanel.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "core/channel/discovery/UserInfo.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/DelayedCalls.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
// Names the delayed calls, so that a tap can cancel what viewWillAppear scheduled; both sides have
// to use the same name.
constexpr const char* kHelpCall = "clickHelp";
}  // namespace

BWReceiverScanController::BWReceiverScanController() { sceneId = kSceneId; }

void BWReceiverScanController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWReceiverScanController>(); });
  board.registerTransition(bwtransfer::kMainClass, "wait_receive", kSceneId, ui::SegueKind::Push);
  board.registerTransition("BWReceiverScanController", "receive_progress",
                           BWReceiveProgressController::kSceneId, ui::SegueKind::Push);
  BWRegisterAcceptUserViewNib();
}

void BWReceiverScanController::loadView() {
  auto root = makeRootView(&BWReceiverScanController::layoutScreen);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
}

void BWReceiverScanController::viewDidLoad() {
  const bool pad = isPad();
  banner = bwtransfer::addBanner(*view());
  // The handler holds a plain this: the screen owns the button, and a shared pointer in the
  // handler would keep the two alive through each other.
  btnBack = bwtransfer::addBannerBack(*banner, "btnBack", [this] { clickBack(); });
  lblTitle = bwtransfer::addBannerTitle(*banner, pad, BWLocalizedString("wait_receive_title"));

  radarView = std::make_shared<BWReceiveRadarView>();
  view()->addSubview(radarView);
  auto local = BWUserInfo::localUser();
  imgAvatar = std::make_shared<ui::ImageView>();
  imgAvatar->setOutlet("imgAvatar");
  // There may be no local user; the avatar then gets no image and the name below stays empty.
  imgAvatar->setImage(local ? bwtransfer::uiImage(local->avatarImage(), "avatar") : nullptr);
  view()->addSubview(imgAvatar);
  lblUserName = std::make_shared<ui::Label>();
  lblUserName->setOutlet("lblUserName");
  lblUserName->setText(local ? BWReceiverSet::displayName(local->userName()) : std::string());
  lblUserName->setTextAlignment(ui::TextAlignment::Center);
  lblUserName->setTextColor(bwtransfer::darkText());
  lblUserName->setFont(platform::Font{"Sans", pad ? 18.0 : 14.0, true});
  view()->addSubview(lblUserName);

  pannelNetworkBG =
      std::make_shared<ui::ImageView>(ui::UiImage::named("NetworkNotifyBG")->stretchable(6, 6));
  pannelNetworkBG->setOutlet("pannelNetworkBG");
  view()->addSubview(pannelNetworkBG);
  imgNoWifi = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_no_wifi"));
  imgNoWifi->setOutlet("imgNoWifi");
  imgNoWifi->setHidden(true);
  view()->addSubview(imgNoWifi);
  lblNetworkName = std::make_shared<ui::Label>();
  lblNetworkName->setOutlet("lblNetworkName");
  lblNetworkName->setNumberOfLines(2);
  lblNetworkName->setTextAlignment(ui::TextAlignment::Center);
  lblNetworkName->setTextColor(bwtransfer::darkText());
  lblNetworkName->setFont(platform::Font{"Sans", pad ? 17.0 : 13.0, true});
  view()->addSubview(lblNetworkName);
  lblNetworkNotify = std::make_shared<ui::Label>();
  lblNetworkNotify->setOutlet("lblNetworkNotify");
  lblNetworkNotify->setText(BWLocalizedString("please_join_sender_wifi"));
  lblNetworkNotify->setNumberOfLines(2);
  lblNetworkNotify->setTextAlignment(ui::TextAlignment::Center);
  lblNetworkNotify->setTextColor(bwtransfer::greyText());
  lblNetworkNotify->setFont(platform::Font{"Sans", pad ? 15.0 : 11.0, false});
  view()->addSubview(lblNetworkNotify);
  lblCloudConnStatus = std::make_shared<ui::Label>();
  lblCloudConnStatus->setOutlet("lblCloudConnStatus");
  lblCloudConnStatus->setTextColor(bwtransfer::greyText());
  lblCloudConnStatus->setTextAlignment(ui::TextAlignment::Right);
  view()->addSubview(lblCloudConnStatus);

  const bwtransfer::HelpPanel help = bwtransfer::addHelpPanel(*view(), [this] { clickHelp(true); });
  helperView = help.view;
  btnHelp = help.button;
  helperIndicator = help.indicator;
  lblHelper2 = std::make_shared<ui::Label>();
  lblHelper2->setOutlet("lblHelper2");
  lblHelper2->setNumberOfLines(0);
  lblHelper2->setLineBreak(ui::LineBreak::WordWrap);
  lblHelper2->setTextAlignment(ui::TextAlignment::Center);
  lblHelper2->setTextColor(ui::Color::rgb(100, 100, 100));
  lblHelper2->setFont(platform::Font{"Sans", 12, false});
  // The text starts 28 points down while the button above it is 30 tall, so a tap in the overlap
  // has to pass through the label.
  lblHelper2->setUserInteractionEnabled(false);
  lblHelper2->setText(ui::formatLocalized(
      "%@\n\"%@\"->\"%@\"%@",
      {BWLocalizedString("help_receiver_scan_tip"), BWLocalizedString("help_cant_find_friends"),
       BWLocalizedString("help_apple"), BWLocalizedString("help_find_me")}));
  helperView->addSubview(lblHelper2);

  // The prompt, centred and hidden until a sender asks.
  auto prompt =
      std::dynamic_pointer_cast<BWAcceptUserView>(BWUtils::loadNibNamed("BWAcceptUserView", this));
  // The cast gives null when the interface file yields nothing or another type. layoutScreen and
  // backAction use acceptView without a check, so a plain prompt stands in.
  acceptView = prompt ? prompt : std::make_shared<BWAcceptUserView>();
  acceptView->delegate = std::dynamic_pointer_cast<BWAcceptUserViewDelegate>(shared_from_this());
  acceptView->setHidden(true);
  view()->addSubview(acceptView);

  // A pad starts with the panel fully raised (step 2, 185 points), a phone with it folded (step 0,
  // 67 points). Set before layoutScreen, because placeHelper reads it there.
  mHelperHeightIndex = pad ? 2 : 0;
  layoutScreen();
  updateNetworkInfo();
}

void BWReceiverScanController::layoutScreen() {
  // The root view is given this method before viewDidLoad has made the banner, so an early layout
  // has nothing to place yet.
  if (!banner) return;
  const ui::Rect b = view()->bounds();
  const bool pad = isPad();
  banner->setFrame({0, 0, b.size.width, bwtransfer::bannerHeight()});
  btnBack->setFrame({0, bwtransfer::bannerTop(), 76, bwtransfer::kBannerBarHeight});
  lblTitle->setFrame({76, bwtransfer::bannerTop(), std::max(0.0, b.size.width - 152),
                      bwtransfer::kBannerBarHeight});
  // On a phone 320 points wide the panel is 296 wide and starts at 12; at 400 points it stops at
  // 300 and starts at 50.
  const double panelWidth = std::min(b.size.width - 24, pad ? 460.0 : 300.0);
  const ui::Rect panel{(b.size.width - panelWidth) / 2, bwtransfer::bannerHeight() + 10, panelWidth,
                       pad ? 76.0 : 60.0};
  pannelNetworkBG->setFrame(panel);
  const double icon = pad ? 22 : 16;
  imgNoWifi->setFrame({panel.minX() + 10, panel.minY() + 9, icon, icon});
  // Without a network the name moves right to clear the icon, by 16 + 5 = 21 points on a phone.
  // Its width shrinks by the same amount, so its right edge stays where it was.
  const double shift = mNetworkOn ? 0 : icon + 5;
  lblNetworkName->setFrame({panel.minX() + 8 + shift, panel.minY() + 4,
                            panel.size.width - 16 - shift, panel.size.height / 2});
  lblNetworkNotify->setFrame(
      {panel.minX() + 8, panel.midY(), panel.size.width - 16, panel.size.height / 2 - 4});
  const double top = panel.maxY();
  // Measured from the folded height, 67, whatever the panel's present step: raising the help
  // covers the foot of the radar instead of resizing it and moving the avatar, which is centred on
  // it.
  const double bottom = b.size.height - kHelpShown[0];
  radarView->setFrame({0, top, b.size.width, std::max(0.0, bottom - top)});
  const ui::Point centre = radarView->frame().center();
  const double side = pad ? 100 : 64;
  imgAvatar->setFrame({centre.x - side / 2, centre.y - side / 2, side, side});
  lblUserName->setFrame({centre.x - 120, centre.y + side / 2 + 6 * (pad ? 1.1 : 1), 240, 22});
  lblCloudConnStatus->setFrame({b.size.width - 44, bottom - 22, 36, 18});
  acceptView->setBounds({0, 0, std::min(280.0, b.size.width - 20), 190});
  acceptView->setCenter({b.size.width / 2, b.size.height / 2});
  // Not animated: a new size or network state puts the panel straight at the step it already has.
  placeHelper(false);
}

void BWReceiverScanController::placeHelper(bool animated) {
  if (!helperView) return;
  const ui::Rect b = view()->bounds();
  // Sized for the whole panel, not the part that shows: 28 + 149 = 177, which leaves 8 points at
  // the foot of the 185.
  lblHelper2->setFrame({16, 28, b.size.width - 32, kHelpPanelHeight - 36});
  bwtransfer::placeHelpPanel({helperView, btnHelp, helperIndicator}, b, kHelpPanelHeight,
                             kHelpShown[mHelperHeightIndex], mHelperHeightIndex != 0, animated);
}

void BWReceiverScanController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  auto sharing = BWTransferSharing::current();
  if (sharing.setReceiveDelegate) {
    sharing.setReceiveDelegate(
        std::dynamic_pointer_cast<BWShareServiceReceiveDelegate>(shared_from_this()));
  }
  // Opens the latch again after a return from the receive screen; while it is false, clickBack and
  // new senders are ignored.
  mEnableBack = true;
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  auto step = [weak] {
    if (auto self = weak.lock())
      static_cast<BWReceiverScanController*>(self.get())->clickHelp(false);
  };
  // Two steps of clickHelp(false) for each appearance. From a phone's first state the panel goes
  // from 67 to 110 points after 10 seconds and to 185 after 20; from a pad's it folds from 185 to
  // 67 and then rises to 110. The step holds the screen weakly and does nothing once it is gone.
  ui::performAfterDelay(shared_from_this(), kHelpCall, nullptr, 10.0, step);
  ui::performAfterDelay(shared_from_this(), kHelpCall, nullptr, 20.0, step);
}

void BWReceiverScanController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // Active only while the screen is shown: viewWillDisappear resets the registration. The weak
  // pointer covers a notification that comes when the screen is already gone.
  mNetworkObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWNetworkManager::kLocalNetworkChanged, [weak](const platform::notify::Notification&) {
        if (auto self = weak.lock())
          static_cast<BWReceiverScanController*>(self.get())->updateNetworkInfo();
      });
  radarView->startAnimation();
  auto sharing = BWTransferSharing::current();
  if (sharing.setCloudRegisterListener) {
    sharing.setCloudRegisterListener(
        std::dynamic_pointer_cast<CloudRegisterListener>(shared_from_this()));
  }
}

void BWReceiverScanController::viewWillDisappear(bool animated) {
  BWViewController::viewWillDisappear(animated);
  radarView->stopAnimation();
  mNetworkObserver.reset();
  auto sharing = BWTransferSharing::current();
  // Cleared only while it is still this screen, so that a delegate another screen has set in the
  // meantime stays. The cast matters: with several base classes, the delegate part of this object
  // can have another address than the object itself.
  if (sharing.setReceiveDelegate && sharing.receiveDelegate &&
      sharing.receiveDelegate().get() == static_cast<BWShareServiceReceiveDelegate*>(this)) {
    sharing.setReceiveDelegate(nullptr);
  }
  // The service keeps its listener strongly: a screen that has gone must not stay in it.
  if (sharing.setCloudRegisterListener && sharing.cloudRegisterListener &&
      sharing.cloudRegisterListener().get() == static_cast<CloudRegisterListener*>(this)) {
    sharing.setCloudRegisterListener(nullptr);
  }
  // Drops the pending help steps too, which would otherwise go on changing the panel of a screen
  // no longer shown.
  ui::cancelPreviousPerformRequests(static_cast<ui::ViewController*>(this));
}

// With a sender in the prompt, the first press refuses it and the screen stays; the prompt is
// hidden then, so the next press goes back. It reports the key as handled either way, even when
// clickBack ignores it because of the latch.
bool BWReceiverScanController::backAction() {
  if (!acceptView->hidden() && acceptView->requestUser()) {
    onRefuse(acceptView->requestUser());
    return true;
  }
  clickBack();
  return true;
}

void BWReceiverScanController::clickBack() {
  if (!mEnableBack) return;
  // Stopping the service runs in the background so that the pop below does not wait for it. The
  // job captures nothing of the screen and can end after the screen has gone.
  BWThreadUtils::backAsyncRun([] {
    auto sharing = BWTransferSharing::current();
    if (sharing.stopService) sharing.stopService();
  });
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void BWReceiverScanController::clickHelp(bool user) {
  if (user) {
    // After a tap the user decides: the timed steps still pending are dropped, so the panel does
    // not move again by itself during this appearance.
    ui::cancelPreviousPerformRequests(static_cast<ui::ViewController*>(this), kHelpCall, nullptr);
    // A tap skips the middle step: 0 and 1 go to 2, and 2 goes to 0. The timers below walk through
    // all three, 0, 1, 2 and back to 0.
    mHelperHeightIndex = mHelperHeightIndex == 2 ? 0 : 2;
  } else {
    mHelperHeightIndex = (mHelperHeightIndex + 1) % 3;
  }
  placeHelper(true);
}

// Reads the network state on the main thread, since a notification may come from elsewhere, and at
// the time the job runs, so several changes in a row end with the latest. Missing information
// counts as no network. The layout has to follow mNetworkOn, which decides how far the name is
// shifted.
void BWReceiverScanController::updateNetworkInfo() {
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  BWThreadUtils::mainAsyncRun([weak] {
    auto self = std::static_pointer_cast<BWReceiverScanController>(weak.lock());
    if (!self || !self->lblNetworkName) return;
    auto sharing = BWTransferSharing::current();
    auto info = sharing.networkInfo ? sharing.networkInfo() : nullptr;
    self->mNetworkOn = info && (info->isWifiEnabled() || info->isHotspotEnabled());
    self->imgNoWifi->setHidden(self->mNetworkOn);
    self->lblNetworkName->setText(BWNetworkStateText(info));
    self->layoutScreen();
  });
}

void BWReceiverScanController::onOnlineCloudConnected(bool connected) {
  // The call can come on any thread, so the label is changed on the main one. weak_from_this gives
  // an empty pointer where shared_from_this would throw if no owner is left.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  BWThreadUtils::mainAsyncRun([weak, connected] {
    auto self = std::static_pointer_cast<BWReceiverScanController>(weak.lock());
    if (self && self->lblCloudConnStatus)
      self->lblCloudConnStatus->setText(connected ? "." : "...");
  });
}

// Lets through a connect that still waits for an answer, from a user whose status is sending or
// group. Other events and users are dropped here without a reply.
void BWReceiverScanController::remoteUserChanged(const BWUserInfoPtr& user, int32_t event) {
  if (!user || event != static_cast<int32_t>(sdk::channel::UserEventType::Connect) ||
      !user->isPending())
    return;
  const int32_t status = user->status();
  if (status != sdk::channel::USER_STATUS_SEND && status != sdk::channel::USER_STATUS_GROUP) return;
  showAcceptUserView(user);
}

void BWReceiverScanController::showAcceptUserView(const BWUserInfoPtr& user) {
  auto sharing = BWTransferSharing::current();
  const std::string hotspot = sharing.hotspotIp ? sharing.hotspotIp() : std::string();
  if (BWConfig::defaultConfig()->confirmRecieve() && hotspot.empty()) {
    if (!mEnableBack) return;  // already on the way to receive from someone
    // A sender displaced from the prompt is refused: every sender gets an answer.
    auto previous = acceptView->requestUser();
    if (previous && !acceptView->hidden() && !BWReceiverSet::sameReceiver(*previous, *user)) {
      BWThreadUtils::backAsyncRun([previous] {
        auto s = BWTransferSharing::current();
        if (s.acceptUser) s.acceptUser(previous, false);
      });
    }
    // A sender that asks again gets here without being refused; its newer object takes the place
    // of the old one. If B asks while A is in the prompt, A is refused in the background and B is
    // shown.
    acceptView->setRequestUser(user);
    acceptView->setHidden(false);
    view()->bringSubviewToFront(acceptView.get());
    return;
  }
  if (!mEnableBack) return;
  // The sender has to be stored before the segue is performed, because prepareForSegue reads
  // mShareSender. The latch closes first as well, so a further connect cannot start a second
  // segue.
  mShareSender = user;
  mEnableBack = false;
  performSegueWithIdentifier("receive_progress", this);
}

// Hides the prompt whatever follows, then takes the same way as a sender that needs no
// confirmation. No acceptance is sent from here; the receive screen gets the sender instead.
void BWReceiverScanController::onAccept(const BWUserInfoPtr& user) {
  acceptView->setHidden(true);
  if (!user || !mEnableBack) return;
  mShareSender = user;
  mEnableBack = false;
  performSegueWithIdentifier("receive_progress", this);
}

// Reached from the prompt and from backAction. The job captures the user by value, so the refusal
// goes out for this sender even if the prompt shows another one by then.
void BWReceiverScanController::onRefuse(const BWUserInfoPtr& user) {
  acceptView->setHidden(true);
  if (!user) return;
  BWThreadUtils::backAsyncRun([user] {
    auto sharing = BWTransferSharing::current();
    if (sharing.acceptUser) sharing.acceptUser(user, false);
  });
}

void BWReceiverScanController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == "receive_progress") {
    // A destination of another class is left alone; the base class still gets the segue
    // afterwards.
    if (auto* receive = dynamic_cast<BWReceiveProgressController*>(segue.destination.get())) {
      receive->setShareSender(mShareSender);
    }
  }
  BWViewController::prepareForSegue(segue, sender);
}
