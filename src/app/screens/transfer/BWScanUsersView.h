// The sender's radar: up to five receivers as avatar buttons around a turning ring (four and a
// see-more slot when there are more), a hint about the network above it and the relay
// registration mark. A receiver whose id another address announces too has its name marked
// (the list of every receiver says why). Taps go to the delegate (the scan screen). While it is
// shown it is the sharing service's cloud-register listener; it lets go of that when it disappears.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "app/screens/transfer/BWReceiverListViewDelegate.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "app/service/BWShareServiceDelegates.h"
#include "platform/dispatch/Task.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

// One slot of the radar: a receiver's avatar, name and device badge, or the see-more slot.
class BWUserIconView : public platform::ui::View {
 public:
  BWUserIconView();
  const char* className() const override { return "BWUserIconView"; }

  const BWUserInfoPtr& userInfo() const { return mUserInfo; }
  // Shows the user (hidden for none) and clears the see-more mark.
  void setUserInfo(const BWUserInfoPtr& user);
  bool isMore() const { return mMore; }
  // Makes the slot the see-more slot (shown) or clears that (hidden); the same flag again
  // changes nothing.
  void setMore(bool more);
  void clickAvatar();
  std::function<void(BWUserIconView&)> clickedBlock;

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::Button> btnAvatar;  // over the picture, takes the taps
  std::shared_ptr<platform::ui::ImageView> imgAvatar;
  std::shared_ptr<platform::ui::Label> lblName;
  std::shared_ptr<platform::ui::ImageView> imgDeviceType;

 private:
  void setAvatar(const std::string& name, const std::string& fallback);
  BWUserInfoPtr mUserInfo;
  bool mMore = false;
};

class BWScanUsersView : public platform::ui::View, public CloudRegisterListener {
 public:
  static constexpr int kSlots = 5;
  static constexpr double kTurnStep = 0.03;      // radians per step
  static constexpr double kTurnInterval = 0.04;  // seconds between steps

  // Made by the interface files "BWScanUsersView" and "BWScanUsersView_ipad".
  static std::shared_ptr<BWScanUsersView> make();
  BWScanUsersView();
  ~BWScanUsersView() override;
  const char* className() const override { return "BWScanUsersView"; }

  std::weak_ptr<BWReceiverListViewDelegate> delegate;

  // Starts the ring and registers as the cloud-register listener.
  void didAppear();
  // Stops the ring and lets go of the registration when it is still this radar's.
  void willDisappear();
  void addReceiver(const BWUserInfoPtr& user);
  void removeReceiver(const BWUserInfoPtr& user);
  void removeAll();
  // Reads the network state and shows the network hint for it.
  void onNetworkChanged(bool wifi);
  void onOnlineCloudConnected(bool connected) override;
  void onOfflineCloudConnected(bool connected) override { (void)connected; }

  bool animating() const { return mAnimating; }
  const std::vector<BWUserInfoPtr>& displayUsers() const { return mDisplayUsers; }
  const std::array<std::shared_ptr<BWUserIconView>, kSlots>& userIconViews() const {
    return mSlots;
  }

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::View> radarPannel;
  std::shared_ptr<platform::ui::ImageView> roundingView;
  std::shared_ptr<platform::ui::View> viewNetworkNotify;
  std::shared_ptr<platform::ui::ImageView> viewNetworkNotifyBG;
  std::shared_ptr<platform::ui::ImageView> imgNoWifi;
  std::shared_ptr<platform::ui::Label> lblNetworkInfo;
  std::shared_ptr<platform::ui::Label> lblNotifyInfo;
  std::shared_ptr<platform::ui::Label> lblCloudConnStatus;

 private:
  void setupUi();
  void startAnimation();
  void stopAnimation();
  void doAnimation();
  void showReceivers();
  void handleClicked(BWUserIconView& icon);
  void showNetworkState(bool on, const std::string& text);

  BWReceiverSet mReceivers;
  std::vector<BWUserInfoPtr> mDisplayUsers;
  std::array<std::shared_ptr<BWUserIconView>, kSlots> mSlots;
  bool mAnimating = false;
  bool mNetworkOn = true;
  double mAngle = 0;
  platform::dispatch::DelayedCall mStep;
};

// Registers "BWScanUsersView", "BWScanUsersView_ipad" and "BWUserIconView".
void BWRegisterScanUsersViewNibs();
