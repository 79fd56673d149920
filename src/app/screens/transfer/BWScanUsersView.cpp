/*
 * Draws the sender's radar and turns what it is told about receivers, network and relay into what
 * its slots and labels show. Receivers go into one shared set; after a change the set's display
 * list is dealt out again over the fixed slots, and a tap on a slot travels back through a block
 * to the delegate. The ring turns by a chain of delayed calls, each step scheduling the next,
 * which runs between didAppear and willDisappear. The view must be owned by a shared pointer
 * before its children are built, so it is made through make(). Network and relay news is handed to
 * the main thread before it touches a label.
 */
#include "app/screens/transfer/BWScanUsersView.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/transfer/BWNetworkStateText.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/BWCaption.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// The turning ring. It keeps the ring's picture (its name shows in the view tree) but draws the
// same shapes as paths: a picture resampled at a new angle every step costs several times what
// the paths cost, and the ring turns 25 times a second.
class BWScanRingView : public ui::ImageView {
 public:
  BWScanRingView() : ImageView(ui::UiImage::named("bg_scan_ring")) {}
  void draw(ui::Painter& p, const ui::Rect& b) override {
    // The smaller side sets the scale and the translation centres the square, so the ring stays
    // round when the view is not square.
    const double side = std::min(b.size.width, b.size.height);
    if (side <= 0) return;
    const ui::Color accent = bwtransfer::accent();
    auto shade = [&accent](double alpha) { return ui::Color{accent.r, accent.g, accent.b, alpha}; };
    p.save();
    p.translate(b.origin.x + (b.size.width - side) / 2, b.origin.y + (b.size.height - side) / 2);
    // Drawn on a square of 300 units, as the picture is.
    p.scale(side / 300, side / 300);
    // A wedge of 60 degrees, from straight up (-90 degrees) to -30 degrees, faint at the centre
    // and stronger towards the rim. It is the one part that is not the same at every angle, so it
    // is what makes the turning visible.
    p.moveTo(150, 150);
    p.addArc(150, 150, 148, -M_PI / 2, -M_PI / 6);
    p.closePath();
    p.setLinearGradient({150, 150}, {150, 0}, {{0, shade(0.02)}, {1, shade(0.22)}});
    p.fill();
    p.setLineWidth(1.2);
    // Circles of radius 37, 74, 111 and 148 with alpha 0.30, 0.25, 0.20 and 0.15, fading outwards.
    // The last one has the wedge's radius and stays 2 units inside the 300 unit square.
    for (int i = 1; i <= 4; ++i) {
      // Starts the circle as a path of its own, so no line is drawn to it from an earlier point.
      p.newSubPath();
      p.addArc(150, 150, 37.0 * i, 0, 2 * M_PI);
      p.setColor(shade(0.35 - i * 0.05));
      p.stroke();
    }
    p.addArc(150, 150, 5, 0, 2 * M_PI);
    p.setColor(shade(1));
    p.fill();
    p.restore();
  }
};

// Where the five slots sit around the ring's centre, in ring radii.
constexpr double kSlotPlaces[BWScanUsersView::kSlots][2] = {
    {-0.62, -0.42}, {0.62, -0.42}, {-0.74, 0.30}, {0.74, 0.30}, {0.0, 0.74}};

}  // namespace

BWUserIconView::BWUserIconView() : View(ui::Rect{0, 0, 72, 96}) {
  imgAvatar = std::make_shared<ui::ImageView>();
  imgAvatar->setOutlet("imgAvatar");
  imgAvatar->setContentMode(ui::ContentMode::AspectFit);
  imgAvatar->setUserInteractionEnabled(false);
  addSubview(imgAvatar);
  btnAvatar = std::make_shared<ui::Button>();
  btnAvatar->setOutlet("btnAvatar");
  btnAvatar->addAction(ui::TouchUpInside, [this](ui::Control&) { clickAvatar(); });
  addSubview(btnAvatar);
  lblName = std::make_shared<ui::Label>();
  lblName->setOutlet("lblName");
  lblName->setTextAlignment(ui::TextAlignment::Center);
  lblName->setTextColor(bwtransfer::darkText());
  lblName->setFont(platform::Font{"Sans", BWScreenProfile::isPad() ? 16.0 : 12.0, false});
  addSubview(lblName);
  BWMakeCaption(*lblName, btnAvatar);  // the name chooses the receiver as its avatar does
  imgDeviceType = std::make_shared<ui::ImageView>();
  imgDeviceType->setOutlet("imgDeviceType");
  imgDeviceType->setUserInteractionEnabled(false);
  addSubview(imgDeviceType);
  setHidden(true);  // a slot shows once it has a user or is the see-more slot
}

// The avatar is the largest square that leaves room for the name and a gap of 2. In the phone
// radar's 72 by 92 slot that is min(72, 92 - 16 - 2) = 72, with the name at y 74. The name runs 8
// units past the slot on both sides, giving longer names more room, and the badge sits in the
// avatar's lower right corner.
void BWUserIconView::layoutSubviews() {
  const ui::Rect b = bounds();
  const double labelHeight = BWScreenProfile::isPad() ? 22 : 16;
  const double side = std::max(0.0, std::min(b.size.width, b.size.height - labelHeight - 2));
  btnAvatar->setFrame({(b.size.width - side) / 2, 0, side, side});
  imgAvatar->setFrame(btnAvatar->frame());
  lblName->setFrame({-8, side + 2, b.size.width + 16, labelHeight});
  const double badge = side * 0.34;
  imgDeviceType->setFrame({(b.size.width + side) / 2 - badge, side - badge, badge, badge});
}

void BWUserIconView::setAvatar(const std::string& name, const std::string& fallback) {
  // A tablet's larger picture when there is one, else the phone's, scaled.
  auto picture = ui::UiImage::named(name);
  // On a phone both names are the same, so a missing picture is not looked up a second time.
  if (picture->isPlaceholder() && name != fallback) picture = ui::UiImage::named(fallback);
  imgAvatar->setImage(picture);
}

// Clears the see-more mark as well, so a slot can go straight from see-more to a user. Without a
// user the old picture and name stay in the hidden slot, but mUserInfo is empty.
void BWUserIconView::setUserInfo(const BWUserInfoPtr& user) {
  mUserInfo = user;
  mMore = false;
  if (user) {
    const bool pad = BWScreenProfile::isPad();
    // Pictures are numbered 1 to 8 and the icon number comes from the other device, so 0 is shown
    // as 1 and 12 as 8.
    const int icon = std::clamp(user->userIcon(), 1, 8);
    setAvatar((pad ? "ic_avatar_ipad_" : "ic_avatar_") + std::to_string(icon),
              "ic_avatar_" + std::to_string(icon));
    // A device whose id another address announces too is marked: the list says why.
    const bool doubted = !user->conflictAddress().empty();
    lblName->setText((doubted ? "\u26A0 " : "") + BWReceiverSet::displayName(user.get()));
    lblName->setTextColor(doubted ? bwtransfer::alertText() : bwtransfer::darkText());
    auto badge = BWUtils::imageNameByUserOsType(user->osType());
    // An unknown system clears the badge; otherwise a reused slot would keep the one of its
    // previous user.
    imgDeviceType->setImage(badge ? ui::UiImage::named(*badge) : nullptr);
  }
  setHidden(!user);
}

// The early return matters to showReceivers: clearing a mark that is not set leaves the slot as it
// is, and hiding it is then up to setUserInfo. Setting the mark drops the user, so a slot is not
// both at once.
void BWUserIconView::setMore(bool more) {
  if (more == mMore) return;
  mMore = more;
  if (more) {
    mUserInfo.reset();
    setAvatar(BWScreenProfile::isPad() ? "ic_avatar_ipad_more" : "ic_avatar_more",
              "ic_avatar_more");
    lblName->setText(BWLocalizedString("view_scan_receiver_see_more"));
    lblName->setTextColor(bwtransfer::darkText());
    imgDeviceType->setImage(nullptr);
  }
  setHidden(!more);
}

void BWUserIconView::clickAvatar() {
  if (clickedBlock) clickedBlock(*this);
}

// Two steps because setupUi calls shared_from_this, which needs an owning shared pointer and so
// cannot run inside the constructor.
std::shared_ptr<BWScanUsersView> BWScanUsersView::make() {
  auto view = std::make_shared<BWScanUsersView>();
  view->setupUi();
  return view;
}

BWScanUsersView::BWScanUsersView() : View(ui::Rect{0, 0, 320, 400}) {}

BWScanUsersView::~BWScanUsersView() { mStep.cancel(); }

void BWScanUsersView::setupUi() {
  setOutlet("scanUsersView");
  const bool pad = BWScreenProfile::isPad();
  radarPannel = std::make_shared<ui::View>();
  radarPannel->setOutlet("radarPannel");
  addSubview(radarPannel);
  roundingView = std::make_shared<BWScanRingView>();
  roundingView->setOutlet("roundingView");
  roundingView->setUserInteractionEnabled(false);
  radarPannel->addSubview(roundingView);

  viewNetworkNotify = std::make_shared<ui::View>();
  viewNetworkNotify->setOutlet("viewNetworkNotify");
  addSubview(viewNetworkNotify);
  viewNetworkNotifyBG =
      std::make_shared<ui::ImageView>(ui::UiImage::named("NetworkNotifyBG")->stretchable(6, 6));
  viewNetworkNotifyBG->setOutlet("viewNetworkNotifyBG");
  viewNetworkNotify->addSubview(viewNetworkNotifyBG);
  imgNoWifi = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_no_wifi"));
  imgNoWifi->setOutlet("imgNoWifi");
  imgNoWifi->setHidden(true);
  viewNetworkNotify->addSubview(imgNoWifi);
  lblNotifyInfo = std::make_shared<ui::Label>();
  lblNotifyInfo->setOutlet("lblNotifyInfo");
  lblNotifyInfo->setNumberOfLines(2);
  lblNotifyInfo->setTextAlignment(ui::TextAlignment::Center);
  lblNotifyInfo->setTextColor(bwtransfer::darkText());
  lblNotifyInfo->setFont(platform::Font{"Sans", pad ? 17.0 : 13.0, true});
  viewNetworkNotify->addSubview(lblNotifyInfo);
  lblNetworkInfo = std::make_shared<ui::Label>();
  lblNetworkInfo->setOutlet("lblNetworkInfo");
  lblNetworkInfo->setNumberOfLines(2);
  lblNetworkInfo->setTextAlignment(ui::TextAlignment::Center);
  lblNetworkInfo->setTextColor(bwtransfer::greyText());
  lblNetworkInfo->setFont(platform::Font{"Sans", pad ? 15.0 : 11.0, false});
  lblNetworkInfo->setText(BWLocalizedString("please_join_receiver_wifi"));
  viewNetworkNotify->addSubview(lblNetworkInfo);
  lblCloudConnStatus = std::make_shared<ui::Label>();
  lblCloudConnStatus->setOutlet("lblCloudConnStatus");
  lblCloudConnStatus->setTextColor(bwtransfer::greyText());
  lblCloudConnStatus->setTextAlignment(ui::TextAlignment::Right);
  addSubview(lblCloudConnStatus);

  // The slots belong to this view and keep their blocks, so a strong pointer in a block would form
  // a cycle and the radar would not be freed.
  std::weak_ptr<ui::View> weak = shared_from_this();
  for (int i = 0; i < kSlots; ++i) {
    auto slot = std::make_shared<BWUserIconView>();
    slot->setOutlet("userIconView" + std::to_string(i + 1));
    slot->clickedBlock = [weak](BWUserIconView& icon) {
      if (auto self = weak.lock()) static_cast<BWScanUsersView*>(self.get())->handleClicked(icon);
    };
    addSubview(slot);
    mSlots[i] = slot;
  }
  layoutSubviews();
}

void BWScanUsersView::layoutSubviews() {
  // The children do not exist until setupUi has run, so an earlier layout has nothing to place.
  if (!radarPannel) return;
  const ui::Rect b = bounds();
  const bool pad = BWScreenProfile::isPad();
  radarPannel->setFrame(b);
  // The hint box near the top, the ring below it filling what is left.
  const double boxWidth = std::min(b.size.width - 20, pad ? 420.0 : 300.0);
  const double boxHeight = pad ? 76 : 58;
  const double boxCentreY = pad ? 160 : 50;
  viewNetworkNotify->setFrame(
      {(b.size.width - boxWidth) / 2, boxCentreY - boxHeight / 2, boxWidth, boxHeight});
  viewNetworkNotifyBG->setFrame({0, 0, boxWidth, boxHeight});
  const double icon = pad ? 22 : 16;
  imgNoWifi->setFrame({10, (boxHeight / 2 - icon) / 2 + 4, icon, icon});
  // With no network the text moves right to make room for the icon: on a phone by 16 + 5 = 21, so
  // it starts at 29 instead of 8 and is narrower by the same 21.
  const double shift = mNetworkOn ? 0 : icon + 5;
  lblNotifyInfo->setFrame({8 + shift, 4, boxWidth - 16 - shift, boxHeight / 2});
  lblNetworkInfo->setFrame({8, boxHeight / 2, boxWidth - 16, boxHeight / 2 - 4});

  // On a 320 by 400 phone view the box ends at 79, so top is 87, room 305 and side min(304, 305) =
  // 304, centred at (160, 239.5). The minimum of 40 keeps the ring's size positive in a very low
  // view.
  const double top = viewNetworkNotify->frame().maxY() + 8;
  const double room = std::max(40.0, b.size.height - top - 8);
  const double side = std::min(b.size.width - 16, room);
  const ui::Point centre{b.size.width / 2, top + room / 2};
  // Set by bounds and centre, not by frame, because this view carries the rotation that
  // doAnimation gives it.
  roundingView->setBounds({0, 0, side, side});
  roundingView->setCenter(centre);
  const double slotWidth = pad ? 104 : 72, slotHeight = pad ? 130 : 92;
  const double radius = side / 2;
  for (int i = 0; i < kSlots; ++i) {
    const ui::Point at{centre.x + kSlotPlaces[i][0] * radius,
                       centre.y + kSlotPlaces[i][1] * radius};
    // Keeps a slot inside the left and right edges on narrow views. The inner max keeps the upper
    // limit from falling below 0, since std::clamp needs its limits in order.
    const double x = std::clamp(at.x - slotWidth / 2, 0.0, std::max(0.0, b.size.width - slotWidth));
    mSlots[i]->setFrame({x, at.y - slotHeight / 2, slotWidth, slotHeight});
  }
  lblCloudConnStatus->setFrame({b.size.width - 44, b.size.height - 22, 36, 18});
}

void BWScanUsersView::didAppear() {
  startAnimation();
  auto sharing = BWTransferSharing::current();
  if (sharing.setCloudRegisterListener) {
    sharing.setCloudRegisterListener(
        std::dynamic_pointer_cast<CloudRegisterListener>(shared_from_this()));
  }
}

void BWScanUsersView::willDisappear() {
  stopAnimation();
  // The service keeps its listener strongly: a radar that has gone must not stay behind in it.
  auto sharing = BWTransferSharing::current();
  // Checks that the registered listener is still this one, so a radar that registered in the
  // meantime keeps its registration.
  if (sharing.cloudRegisterListener && sharing.setCloudRegisterListener &&
      sharing.cloudRegisterListener().get() == static_cast<CloudRegisterListener*>(this)) {
    sharing.setCloudRegisterListener(nullptr);
  }
}

// The flag keeps a second call from starting a second chain of steps, which would turn the ring
// twice as fast.
void BWScanUsersView::startAnimation() {
  if (mAnimating) return;
  mAnimating = true;
  doAnimation();
}

// The flag goes down as well as the call being cancelled, so a step that still arrives returns at
// once and schedules nothing.
void BWScanUsersView::stopAnimation() {
  mAnimating = false;
  mStep.cancel();
}

void BWScanUsersView::doAnimation() {
  if (!mAnimating) return;
  // 0.03 radians every 0.04 seconds is 0.75 radians a second, one turn in about 8.4 seconds. The
  // remainder keeps the angle below a full turn however long the radar is shown.
  mAngle = std::fmod(mAngle + kTurnStep, 2 * M_PI);
  roundingView->setTransform(ui::Transform::rotation(mAngle));
  // A waiting step holds the radar weakly, so the chain does not keep it alive.
  std::weak_ptr<ui::View> weak = shared_from_this();
  mStep = BWThreadUtils::mainAfterRunDelayInSeconds(
      [weak] {
        if (auto self = weak.lock()) static_cast<BWScanUsersView*>(self.get())->doAnimation();
      },
      kTurnInterval);
}

void BWScanUsersView::addReceiver(const BWUserInfoPtr& user) {
  // A device heard again may have changed what its slot says (another address announcing it).
  mReceivers.add(user);
  showReceivers();
}

void BWScanUsersView::removeReceiver(const BWUserInfoPtr& user) {
  if (mReceivers.remove(user)) showReceivers();
}

void BWScanUsersView::removeAll() {
  for (const auto& user : mReceivers.users()) removeReceiver(user);
}

// Deals the whole display list out again instead of patching single slots. With 5 receivers each
// has a slot; with 7 the first four are shown and the fifth slot becomes see-more, standing for
// the other three. Back at 5, setUserInfo turns that slot into a user's again.
void BWScanUsersView::showReceivers() {
  mDisplayUsers = mReceivers.displayUsers();
  const std::size_t n = kSlots, m = mDisplayUsers.size();
  if (m > n) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
      mSlots[i]->setHidden(false);
      mSlots[i]->setUserInfo(mDisplayUsers[i]);
    }
    mSlots[n - 1]->setMore(true);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (i < m) {
        mSlots[i]->setHidden(false);
        mSlots[i]->setUserInfo(mDisplayUsers[i]);
      } else {
        // Both calls are needed: the first clears a see-more mark, the second drops a user and
        // hides the slot.
        mSlots[i]->setMore(false);
        mSlots[i]->setUserInfo(nullptr);
      }
    }
  }
}

// See-more is asked first because such a slot has no user. A slot with neither, or a delegate that
// has gone, makes the tap do nothing.
void BWScanUsersView::handleClicked(BWUserIconView& icon) {
  auto d = delegate.lock();
  if (!d) return;
  if (icon.isMore()) {
    d->needShowMore();
  } else if (icon.userInfo()) {
    d->receiverListViewSelectedUserInfo(*this, icon.userInfo());
  }
}

void BWScanUsersView::onNetworkChanged(bool wifi) {
  (void)wifi;  // the state is read here, whatever the caller saw
  std::weak_ptr<ui::View> weak = shared_from_this();
  BWThreadUtils::mainAsyncRun([weak] {
    auto self = std::static_pointer_cast<BWScanUsersView>(weak.lock());
    if (!self) return;
    auto sharing = BWTransferSharing::current();
    auto info = sharing.networkInfo ? sharing.networkInfo() : nullptr;
    // A hotspot counts as a network just as Wi-Fi does; missing network information counts as
    // none.
    const bool on = info && (info->isWifiEnabled() || info->isHotspotEnabled());
    self->showNetworkState(on, BWNetworkStateText(info));
  });
}

// mNetworkOn has to be set before the layout, which reads it to decide how far the text moves
// aside for the icon.
void BWScanUsersView::showNetworkState(bool on, const std::string& text) {
  mNetworkOn = on;
  imgNoWifi->setHidden(on);
  lblNotifyInfo->setText(text);
  layoutSubviews();
}

void BWScanUsersView::onOnlineCloudConnected(bool connected) {
  // Called on the registration job's thread as well.
  std::weak_ptr<ui::View> weak = weak_from_this();
  BWThreadUtils::mainAsyncRun([weak, connected] {
    if (auto self = std::static_pointer_cast<BWScanUsersView>(weak.lock()))
      self->lblCloudConnStatus->setText(connected ? "." : "...");
  });
}

void BWRegisterScanUsersViewNibs() {
  auto& board = ui::Storyboard::shared();
  // Both interface names build the same view, since the tablet's sizes are chosen at run time from
  // the screen profile. Each load makes a new radar.
  auto radar = [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{BWScanUsersView::make()};
  };
  board.registerNib("BWScanUsersView", radar);
  board.registerNib("BWScanUsersView_ipad", radar);
  board.registerNib("BWUserIconView", [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWUserIconView>()};
  });
}
