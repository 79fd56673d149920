// The receiver's waiting screen: a pulsing radar with this device's avatar and name, a line
// about the network, a help panel that grows over time and the relay registration mark. A
// sender's connect goes on to the receive screen ("receive_progress") at once, or - with the
// confirm-receive setting on and no hotspot of another device joined - after the user
// accepted it in the prompt. Every sender gets an answer: one refused in the prompt, or
// displaced from it by another sender, is refused.
#pragma once

#include <memory>

#include "app/screens/transfer/BWAcceptUserView.h"
#include "app/screens/transfer/BWReceiveRadarView.h"
#include "app/service/BWShareServiceDelegates.h"
#include "app/ui/base/BWViewController.h"
#include "platform/notify/NotificationCenter.h"

class BWReceiverScanController : public BWViewController,
                                 public BWAcceptUserViewDelegate,
                                 public CloudRegisterListener,
                                 public BWShareServiceReceiveDelegate {
 public:
  static constexpr const char* kSceneId = "receiverScanController";
  static constexpr double kHelpShown[3] = {67, 110, 185};
  static constexpr double kHelpPanelHeight = 185;

  BWReceiverScanController();
  const char* className() const override { return "BWReceiverScanController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  // Escape: refuses the sender in the prompt, else goes back.
  bool backAction() override;

  void clickBack();
  // From a tap (user true) or the screen's timers.
  void clickHelp(bool user);
  void updateNetworkInfo();

  // BWShareServiceReceiveDelegate.
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override;
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>&) override {}
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string&,
                                                const std::string&) override {}
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool, int32_t,
                                                    bool) override {}
  // CloudRegisterListener (any thread).
  void onOnlineCloudConnected(bool connected) override;
  void onOfflineCloudConnected(bool) override {}
  // BWAcceptUserViewDelegate.
  void onAccept(const BWUserInfoPtr& user) override;
  void onRefuse(const BWUserInfoPtr& user) override;

  void showAcceptUserView(const BWUserInfoPtr& user);
  const BWUserInfoPtr& shareSender() const { return mShareSender; }
  bool enableBack() const { return mEnableBack; }
  int helperHeightIndex() const { return mHelperHeightIndex; }

  std::shared_ptr<platform::ui::View> banner, helperView;
  std::shared_ptr<platform::ui::Button> btnBack, btnHelp;
  std::shared_ptr<platform::ui::Label> lblTitle, lblUserName, lblNetworkName, lblNetworkNotify,
      lblCloudConnStatus, lblHelper2;
  std::shared_ptr<platform::ui::ImageView> imgAvatar, pannelNetworkBG, imgNoWifi, helperIndicator;
  std::shared_ptr<BWReceiveRadarView> radarView;
  std::shared_ptr<BWAcceptUserView> acceptView;

  // Registers the scene, the prompt's interface file and the transitions "wait_receive" (from
  // the main screen) and "receive_progress".
  static void registerScene();

 private:
  void layoutScreen();
  void placeHelper(bool animated);

  BWUserInfoPtr mShareSender;
  bool mEnableBack = true;
  bool mNetworkOn = true;
  int mHelperHeightIndex = 0;
  platform::notify::Registration mNetworkObserver;
};
