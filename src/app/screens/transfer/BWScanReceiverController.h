// The sender's screen between picking and sending: the receivers waiting nearby on a turning
// radar (and, past five, in a list), one choice per visit, the connect banner while the chosen
// receiver decides, and the send screen ("send_progress") as soon as that receiver connects.
// While it is shown the browser-upload server runs: receivers download the offered items from
// it. Back stops sharing and that server.
//
// A receiver is found again by its device (network) or its peer (multipeer), never by the
// object that stands for it, so the users the sharing service replays are listed once; and
// only the chosen receiver's refusal changes the banner.
#pragma once

#include <memory>
#include <vector>

#include "app/screens/transfer/BWReceiverListView.h"
#include "app/screens/transfer/BWScanUsersView.h"
#include "app/screens/transfer/BWSendItemsDestination.h"
#include "app/screens/transfer/BWSenderConnectView.h"
#include "app/service/BWShareServiceDelegates.h"
#include "app/ui/base/BWViewController.h"
#include "platform/notify/NotificationCenter.h"

class BWScanReceiverController : public BWViewController,
                                 public BWReceiverListViewDelegate,
                                 public BWShareServiceSendDelegate,
                                 public BWSendItemsDestination {
 public:
  static constexpr const char* kSceneId = "scanReceiverController";
  static constexpr double kHelpDelay = 10.0;
  static constexpr double kHelpHeights[2] = {67.0, 110.0};
  static constexpr double kHelpPanelHeight = 110.0;

  BWScanReceiverController();
  const char* className() const override { return "BWScanReceiverController"; }

  // BWSendItemsDestination.
  void setItems(std::vector<BWContentObjectPtr> items) override { mItems = std::move(items); }
  void setPermitContinueSend(bool permit) override { mPermitContinueSend = permit; }
  const std::vector<BWContentObjectPtr>& items() const { return mItems; }
  bool permitContinueSend() const { return mPermitContinueSend; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  bool backAction() override;

  // Actions.
  void clickBack();
  // From a tap (user true) or the timer.
  void clickHelp(bool user);

  // BWReceiverListViewDelegate.
  void receiverListViewCancelled(platform::ui::View& list) override;
  void receiverListViewSelectedUserInfo(platform::ui::View& sender,
                                        const BWUserInfoPtr& user) override;
  void needShowMore() override;
  // BWShareServiceSendDelegate.
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override;
  void shareRecordBeginSend(const std::list<sdk::channel::ShareRecordPtr>&) override {}
  void shareRecordSentTotal(const sdk::channel::ShareRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordSendResultWithError(const sdk::channel::ShareRecordPtr&, bool, int32_t) override {
  }

  void updateSelectedInfo();
  void updateNetworkInfo();
  void loadData();
  void addReceiver(const BWUserInfoPtr& user);
  void removeReceiver(const BWUserInfoPtr& user);
  void cleanReceiver();
  void showConnectView(const BWUserInfoPtr& user);
  void goSendProgressViewWithUser(const BWUserInfoPtr& user);

  const BWUserInfoPtr& selectedReceiver() const { return mSelectedReceiver; }
  bool connected() const { return mConnected; }
  int helperHeightIndex() const { return mHelperHeightIndex; }

  // Outlets.
  std::shared_ptr<platform::ui::View> banner, secondView, helperView;
  std::shared_ptr<platform::ui::Label> lblTitle, lblSelectedInfo, lblHelp;
  std::shared_ptr<platform::ui::Button> btnBack, btnHelp;
  std::shared_ptr<platform::ui::ImageView> helperIndicator;
  std::shared_ptr<BWScanUsersView> scanUsersView;
  std::shared_ptr<BWSenderConnectView> senderConnectView;
  std::shared_ptr<BWReceiverListView> receiverListView;

  // Registers the scene, its interface files and the transitions that reach it
  // ("send_items" from the picker, "send_inbox_items" from the main screen) and leave it.
  static void registerScene();

 private:
  void layoutScreen();
  void placeHelper(bool animated);

  std::vector<BWContentObjectPtr> mItems;
  bool mPermitContinueSend = false;
  BWUserInfoPtr mSelectedReceiver;
  BWUserInfoPtr mConnectedUser;
  bool mConnected = false;
  // The chosen receiver refused: its leaving afterwards (it ends the connection) is part of
  // the refusal, not a lost connection.
  bool mDeclined = false;
  int mHelperHeightIndex = 0;
  platform::notify::Registration mNetworkObserver;
};
