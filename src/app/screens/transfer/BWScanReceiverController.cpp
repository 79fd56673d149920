/*
 * Lets the sender choose a receiver and moves on to the send screen once that receiver connects.
 * Users from loadData and remoteUserChanged go through addReceiver to both the list and the radar.
 * A choice on either arrives in receiverListViewSelectedUserInfo, which records it, asks for the
 * connection in the background and shows the connect banner. Later events are compared with
 * mSelectedReceiver and lead to a refusal, a disconnect or goSendProgressViewWithUser.
 * mSelectedReceiver, mDeclined and mConnected describe one visit and start afresh in
 * viewDidAppear.
 */
#include "app/screens/transfer/BWScanReceiverController.h"

#include <cmath>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWContentItem.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/transfer/BWScanHelpPanel.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/BWWideWindow.h"
#include "core/channel/discovery/UserInfo.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/DelayedCalls.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kHelpCall = "clickHelp";
constexpr double kSummaryHeight = 30;

// A user with group status counts as a receiver too. loadData and remoteUserChanged both ask this
// before they list a user.
bool isReceiving(const BWUserInfo& user) {
  const int32_t status = user.status();
  return status == sdk::channel::USER_STATUS_RECEIVE || status == sdk::channel::USER_STATUS_GROUP;
}

}  // namespace

BWScanReceiverController::BWScanReceiverController() { sceneId = kSceneId; }

void BWScanReceiverController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWScanReceiverController>(); });
  board.registerTransition("BWMediaPickerController", "send_items", kSceneId, ui::SegueKind::Push);
  board.registerTransition(bwtransfer::kMainClass, "send_inbox_items", kSceneId,
                           ui::SegueKind::Push);
  // viewDidLoad and showConnectView load these views by name, so they are registered together with
  // the scene, before it can open.
  BWRegisterScanUsersViewNibs();
  BWRegisterReceiverListViewNibs();
  BWRegisterSenderConnectViewNibs();
}

void BWScanReceiverController::loadView() {
  auto root = makeRootView(&BWScanReceiverController::layoutScreen);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
}

void BWScanReceiverController::viewDidLoad() {
  const bool pad = isPad();
  banner = bwtransfer::addBanner(*view());
  btnBack = bwtransfer::addBannerBack(*banner, "btnBack", [this] { clickBack(); });
  lblTitle = bwtransfer::addBannerTitle(*banner, pad, BWLocalizedString("select_receiver"));
  lblSelectedInfo = std::make_shared<ui::Label>();
  lblSelectedInfo->setOutlet("lblSelectedInfo");
  lblSelectedInfo->setTextAlignment(ui::TextAlignment::Center);
  lblSelectedInfo->setTextColor(bwtransfer::greyText());
  lblSelectedInfo->setFont(platform::Font{"Sans", pad ? 16.0 : 13.0, false});
  view()->addSubview(lblSelectedInfo);
  secondView = std::make_shared<ui::View>();
  secondView->setOutlet("secondView");
  view()->addSubview(secondView);

  // The list, hidden until the radar's see-more slot asks for it.
  auto list = std::dynamic_pointer_cast<BWReceiverListView>(
      BWUtils::loadNibNamed("BWReceiverListView", this));
  // If the interface file yields nothing or another type, the cast gives null and the list is made
  // directly; the code below uses it without a check. The radar is handled in the same way.
  receiverListView = list ? list : BWReceiverListView::make();
  // The list holds its delegate weakly, so the screen and the view it owns do not keep each other
  // alive.
  receiverListView->delegate =
      std::dynamic_pointer_cast<BWReceiverListViewDelegate>(shared_from_this());
  receiverListView->setHidden(true);
  view()->addSubview(receiverListView);

  // The radar replaces its placeholder; the banner's placeholder waits hidden behind it.
  auto radar = std::dynamic_pointer_cast<BWScanUsersView>(
      BWUtils::loadNibNamed(pad ? "BWScanUsersView_ipad" : "BWScanUsersView", this));
  scanUsersView = radar ? radar : BWScanUsersView::make();
  scanUsersView->delegate =
      std::dynamic_pointer_cast<BWReceiverListViewDelegate>(shared_from_this());
  senderConnectView = std::make_shared<BWSenderConnectView>();
  senderConnectView->setHidden(true);
  secondView->addSubview(senderConnectView);
  // Added after the banner, so the radar lies in front of it. The two share this area, and
  // showConnectView hides the radar to let the banner be seen.
  secondView->addSubview(scanUsersView);

  const bwtransfer::HelpPanel help = bwtransfer::addHelpPanel(*view(), [this] { clickHelp(true); });
  helperView = help.view;
  btnHelp = help.button;
  helperIndicator = help.indicator;
  lblHelp = std::make_shared<ui::Label>();
  lblHelp->setOutlet("lblHelp");
  lblHelp->setNumberOfLines(0);
  lblHelp->setLineBreak(ui::LineBreak::WordWrap);
  lblHelp->setTextColor(ui::Color::rgb(100, 100, 100));
  lblHelp->setFont(platform::Font{"Sans", pad ? 15.0 : 12.0, false});
  lblHelp->setText(BWLocalizedString("help_sender_scan_tip"));
  lblHelp->setUserInteractionEnabled(false);
  helperView->addSubview(lblHelp);
  layoutScreen();
  placeHelper(false);
}

void BWScanReceiverController::layoutScreen() {
  if (!banner) return;
  const ui::Rect b = view()->bounds();
  banner->setFrame({0, 0, b.size.width, bwtransfer::bannerHeight()});
  btnBack->setFrame({0, bwtransfer::bannerTop(), 76, bwtransfer::kBannerBarHeight});
  lblTitle->setFrame({76, bwtransfer::bannerTop(), std::max(0.0, b.size.width - 152),
                      bwtransfer::kBannerBarHeight});
  // The summary, the list and the help's text keep to a readable column in a wide window.
  const BWColumn column = BWReadableColumn(b.size.width);
  lblSelectedInfo->setFrame(
      {column.x + 10, bwtransfer::bannerHeight(), column.width - 20, kSummaryHeight});
  const double top = bwtransfer::bannerHeight() + kSummaryHeight;
  // Measured from the first help height whatever the present step, so opening the help covers the
  // foot of the radar instead of resizing it.
  const double bottom = b.size.height - kHelpHeights[0];
  secondView->setFrame({0, top, b.size.width, std::max(0.0, bottom - top)});
  scanUsersView->setFrame(secondView->bounds());
  const ui::Rect sb = secondView->bounds();
  // In an area 320 wide the banner is 280 wide and starts at 20; at 1000 it stops at 360 and
  // starts at 320. It gets its frame while still hidden, because showConnectView copies that frame
  // to the new banner.
  const double bw = std::min(sb.size.width - 40, 360.0);
  senderConnectView->setFrame({(sb.size.width - bw) / 2, sb.size.height * 0.35, bw, 90});
  // The list sits directly below the banner and covers the rest of the screen.
  receiverListView->setFrame({column.x, bwtransfer::bannerHeight(), column.width,
                              std::max(0.0, b.size.height - bwtransfer::bannerHeight())});
  placeHelper(false);
}

void BWScanReceiverController::placeHelper(bool animated) {
  if (!helperView) return;
  const ui::Rect b = view()->bounds();
  // With 60 points visible, the text below is 30 tall and runs from 26 to 56, so it ends 4 points
  // above the window's foot.
  const double visible = kHelpHeights[mHelperHeightIndex];
  bwtransfer::placeHelpPanel({helperView, btnHelp, helperIndicator}, b, kHelpPanelHeight, visible,
                             mHelperHeightIndex != 0, animated);
  // A wide window keeps the help's button and text to the readable column.
  const BWColumn column = BWReadableColumn(b.size.width);
  // Has to come after placeHelpPanel, which sets the button to the full width each time.
  btnHelp->setFrame({column.x, 0, column.width, 30});
  // The text keeps to the part of the panel on the screen: folded, as many whole lines as fit
  // there, the last ending in "…", never a line cut by the window's edge.
  lblHelp->setFrame({column.x + 14, 26, column.width - 28, std::max(0.0, visible - 30)});
}

void BWScanReceiverController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  // Empties the list and the radar through cleanReceiver, so it belongs before loadData, which
  // fills them again in viewDidAppear.
  updateNetworkInfo();
  updateSelectedInfo();
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // The handler goes over to the main thread before it touches the views, and checks the weak
  // pointer there, since the screen may go away between the two.
  mNetworkObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWNetworkManager::kLocalNetworkChanged, [weak](const platform::notify::Notification&) {
        BWThreadUtils::mainAsyncRun([weak] {
          if (auto self = weak.lock())
            static_cast<BWScanReceiverController*>(self.get())->updateNetworkInfo();
        });
      });
  // One timed step for each appearance. A tap before it is due cancels it by the same name, so the
  // timer does not undo what the user chose.
  ui::performAfterDelay(shared_from_this(), kHelpCall, nullptr, kHelpDelay, [weak] {
    if (auto self = weak.lock())
      static_cast<BWScanReceiverController*>(self.get())->clickHelp(false);
  });
}

void BWScanReceiverController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  scanUsersView->didAppear();
  auto sharing = BWTransferSharing::current();
  if (sharing.setSendDelegate) {
    // Set before loadData reads the present users, so that one who arrives in between is reported
    // as an event and not missed.
    sharing.setSendDelegate(
        std::dynamic_pointer_cast<BWShareServiceSendDelegate>(shared_from_this()));
  }
  // Each appearance begins with no choice made. After a return from the send screen, a mConnected
  // left true would make goSendProgressViewWithUser ignore the next connect.
  mSelectedReceiver.reset();
  mConnected = false;
  mDeclined = false;
  loadData();
  // Switched off again in clickBack and not in viewWillDisappear, so it stays on while the send
  // screen follows this one.
  if (sharing.switchUploader) sharing.switchUploader(true);
}

void BWScanReceiverController::viewWillDisappear(bool animated) {
  auto sharing = BWTransferSharing::current();
  // Cleared only while it is still this screen, so a delegate set by a later screen stays. The
  // cast gives the address of the delegate part, which can differ from that of the whole object.
  if (sharing.setSendDelegate && sharing.sendDelegate &&
      sharing.sendDelegate().get() == static_cast<BWShareServiceSendDelegate*>(this)) {
    sharing.setSendDelegate(nullptr);
  }
  scanUsersView->willDisappear();
  mNetworkObserver.reset();
  BWViewController::viewWillDisappear(animated);
  // A choice that did not lead to a connection is reported as failed when the screen goes, a
  // declined one included. Going on to the send screen is not, because mConnected is set before
  // that segue.
  if (mSelectedReceiver && !mConnected) BWDataCollection::failedConnectToUser(*mSelectedReceiver);
  ui::cancelPreviousPerformRequests(static_cast<ui::ViewController*>(this));
}

bool BWScanReceiverController::backAction() {
  clickBack();
  return true;
}

void BWScanReceiverController::updateSelectedInfo() {
  if (mItems.empty()) {
    lblSelectedInfo->setText("");
    return;
  }
  uint64_t total = 0;
  for (const auto& object : mItems) {
    // The size adds up only content items and containers, while the count takes in every object:
    // with two photos and one object of another type, the text says three but gives the size of
    // two.
    if (std::dynamic_pointer_cast<BWContentItem>(object) ||
        std::dynamic_pointer_cast<BWContentContainer>(object)) {
      total += object->fileSize();
    }
  }
  lblSelectedInfo->setText(platform::ui::formatLocalized(
      BWLocalizedCountString("selected_media_status", static_cast<long long>(mItems.size())),
      {static_cast<uint64_t>(mItems.size()), BWString::stringOfFileSize(total)}));
}

// Receivers found on the former network are dropped first; those still there come back through
// loadData or later events. Missing network information is passed to the radar as no valid Wi-Fi.
void BWScanReceiverController::updateNetworkInfo() {
  cleanReceiver();
  auto sharing = BWTransferSharing::current();
  auto info = sharing.networkInfo ? sharing.networkInfo() : nullptr;
  scanUsersView->onNetworkChanged(info && info->hasValidWifi());
}

// Catches up on users the service already knew before this screen became its delegate. Offline
// ones and those not receiving are left out.
void BWScanReceiverController::loadData() {
  auto sharing = BWTransferSharing::current();
  if (!sharing.remoteUsers) return;
  for (const auto& user : sharing.remoteUsers()) {
    if (user && user->isOnline() && isReceiving(*user)) addReceiver(user);
  }
}

void BWScanReceiverController::addReceiver(const BWUserInfoPtr& user) {
  receiverListView->addReceiver(user);
  scanUsersView->addReceiver(user);
}

void BWScanReceiverController::removeReceiver(const BWUserInfoPtr& user) {
  receiverListView->removeReceiver(user);
  scanUsersView->removeReceiver(user);
  // Compared with sameReceiver, because the service may hand in a new object for the chosen
  // device. After a refusal the banner is left alone, so a disconnect that follows does not
  // replace the answer the user should read.
  if (mSelectedReceiver && !mDeclined && BWReceiverSet::sameReceiver(*mSelectedReceiver, *user)) {
    senderConnectView->beDisconnected();
  }
}

void BWScanReceiverController::cleanReceiver() {
  receiverListView->removeAll();
  scanUsersView->removeAll();
  senderConnectView->beDisconnected();
}

void BWScanReceiverController::receiverListViewCancelled(ui::View& list) {
  if (&list == receiverListView.get()) receiverListView->setHidden(true);
}

void BWScanReceiverController::needShowMore() {
  receiverListView->setHidden(false);
  // The help panel was added after the list and would otherwise cover its foot.
  view()->bringSubviewToFront(receiverListView.get());
}

void BWScanReceiverController::receiverListViewSelectedUserInfo(ui::View& sender,
                                                                const BWUserInfoPtr& user) {
  if (!user) return;
  if (&sender == receiverListView.get()) receiverListView->setHidden(true);
  // Recorded before the request goes out, so that an answer arriving quickly already finds the
  // choice to compare with.
  mSelectedReceiver = user;
  mDeclined = false;
  // The request and its report run in the background with the receiver chosen now: a visit
  // allows one choice, so it is the one the job would read.
  BWThreadUtils::backAsyncRun([user] {
    BWDataCollection::tryConnectToUser(*user);
    auto sharing = BWTransferSharing::current();
    if (sharing.connectUser) sharing.connectUser(user);
  });
  showConnectView(user);
}

void BWScanReceiverController::showConnectView(const BWUserInfoPtr& user) {
  scanUsersView->setHidden(true);
  // A fresh banner for every attempt, in the place of the last one.
  const ui::Rect frame = senderConnectView->frame();
  // Frame and mask are read before the old banner is taken out and given to the new one, which
  // therefore fits without a new layout.
  const unsigned mask = senderConnectView->autoresizingMask();
  senderConnectView->removeFromSuperview();
  auto fresh = std::dynamic_pointer_cast<BWSenderConnectView>(
      BWUtils::loadNibNamed(isPad() ? "BWSenderConnect_ipad" : "BWSenderConnect", this));
  // The member now points to the new banner, so later layouts and events reach it and not the one
  // removed.
  senderConnectView = fresh ? fresh : std::make_shared<BWSenderConnectView>();
  senderConnectView->setFrame(frame);
  senderConnectView->setAutoresizingMask(mask);
  secondView->addSubview(senderConnectView);
  senderConnectView->connecting(user);
}

void BWScanReceiverController::remoteUserChanged(const BWUserInfoPtr& user, int32_t event) {
  if (!user) return;
  switch (static_cast<sdk::channel::UserEventType>(event)) {
    case sdk::channel::UserEventType::Offline:
    case sdk::channel::UserEventType::Disconnect:
      // Also tells the banner when the one leaving is the chosen receiver.
      removeReceiver(user);
      return;
    case sdk::channel::UserEventType::Kickoff:
      // Only the chosen receiver's refusal is an answer to this screen's request.
      if (mSelectedReceiver && BWReceiverSet::sameReceiver(*mSelectedReceiver, *user)) {
        // Remembered for removeReceiver, which then leaves the refusal on the banner. The receiver
        // itself stays listed.
        mDeclined = true;
        senderConnectView->beRejected(user);
      }
      return;
    default:
      break;
  }
  const bool connect =
      static_cast<sdk::channel::UserEventType>(event) == sdk::channel::UserEventType::Connect;
  auto sharing = BWTransferSharing::current();
  // On a client of one of the program's hotspots the chosen receiver can be the placeholder
  // built from the hotspot's name, whose device id is not the real device's.
  if (connect && mSelectedReceiver && sharing.isHotspotClient && sharing.isHotspotClient() &&
      mSelectedReceiver->userName() == user->userName() &&
      mSelectedReceiver->userIcon() == user->userIcon() && user->isPending()) {
    goSendProgressViewWithUser(user);
    return;
  }
  // The usual match, by device id alone. The connected object is handed on instead of the chosen
  // one, since it is the one that belongs to this connection.
  if (connect && mSelectedReceiver && mSelectedReceiver->deviceId() == user->deviceId()) {
    goSendProgressViewWithUser(user);
    return;
  }
  // A connect from a device that was not chosen ends up here and, like other events, merely lists
  // the user if it is receiving.
  if (isReceiving(*user)) addReceiver(user);
}

void BWScanReceiverController::goSendProgressViewWithUser(const BWUserInfoPtr& user) {
  if (mConnected) return;  // one send screen per choice, however many connect events follow
  // Set before the segue, because viewWillDisappear reads it to tell a success from a failed
  // attempt.
  mConnected = true;
  // The segue carries a bare pointer to this member, so what it points to lives as long as the
  // screen and not just for this call.
  mConnectedUser = user;
  BWDataCollection::successConnectToUser(*user);
  performSegueWithIdentifier("send_progress", &mConnectedUser);
}

void BWScanReceiverController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == "send_progress") {
    if (auto* destination = dynamic_cast<BWSendItemsDestination*>(segue.destination.get())) {
      // The sender has to be a pointer to a BWUserInfoPtr, as goSendProgressViewWithUser passes
      // it; the cast cannot check that. A null sender gives the destination no receiver.
      const auto* user = static_cast<const BWUserInfoPtr*>(sender);
      destination->setReceiver(user ? *user : nullptr);
      destination->setItems(mItems);
      destination->setPermitContinueSend(mPermitContinueSend);
    }
  }
  BWViewController::prepareForSegue(segue, sender);
}

void BWScanReceiverController::clickHelp(bool user) {
  if (user)
    ui::cancelPreviousPerformRequests(static_cast<ui::ViewController*>(this), kHelpCall, nullptr);
  // Two steps, 0 and 1, so a tap and the timer do the same: each turns the panel to the other
  // height.
  mHelperHeightIndex = (mHelperHeightIndex + 1) % 2;
  placeHelper(true);
}

// Empties the views at once and leaves stopping the service and switching off the uploader, in
// that order, to a background job. The job captures nothing of the screen, so the pop does not
// have to wait for it.
void BWScanReceiverController::clickBack() {
  cleanReceiver();
  BWThreadUtils::backAsyncRun([] {
    auto sharing = BWTransferSharing::current();
    if (sharing.stopService) sharing.stopService();
    if (sharing.switchUploader) sharing.switchUploader(false);
  });
  if (auto* nav = navigationController()) nav->popViewController(true);
}
