// The station screen, reached from the left menu's station entry (scene "stationController").
// On a station's hotspot (this device's address on the station network) it connects to the
// station through the sharing service, then lists the station's videos and files in two tabs
// under the banner strip; each row downloads its item into the station folder of the received
// files and opens it once it is here. On any other network a fixed panel says so, and nothing
// is started or asked.
//
// Sharing is started, switched and connected on the shell's one sharing queue (the main
// screen's), so those steps and the main screen's stop run in the order they were asked.
// Everything else runs on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/values/BWError.h"
#include "app/library/BWShareRecord.h"
#include "app/screens/station/BWImagePager.h"
#include "app/screens/station/BWStationCell.h"
#include "app/screens/station/BWStationTabView.h"
#include "app/service/BWShareServiceDelegates.h"
#include "app/ui/base/BWViewController.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/TableView.h"

class BWStationController : public BWViewController,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public BWShareServiceReceiveDelegate {
 public:
  static constexpr const char* kSceneId = "stationController";
  static constexpr const char* kStationHost = "192.168.43.1";
  static constexpr double kTitleBarHeight = 41;
  static constexpr double kTabHeight = 45;
  static constexpr double kConnectDelay = 1.0;
  static constexpr double kIndicatorDelay = 2.0;

  // What the screen asks of the sharing service and the network (the real ones by default;
  // tests record). Each runs on the sharing queue except networkAddress and
  // setReceiveDelegate, which run on the main loop.
  struct Sharing {
    std::function<std::string()> networkAddress;
    std::function<void(const std::shared_ptr<BWShareServiceReceiveDelegate>&)> setReceiveDelegate;
    std::function<void()> start;
    // Switches to the receiver role and connects to the user.
    std::function<void(const BWUserInfoPtr&)> connect;
    std::function<void()> stop;
    static Sharing standard();
  };
  static void setSharing(Sharing sharing);
  static Sharing sharing();

  BWStationController();
  ~BWStationController() override;
  const char* className() const override { return "BWStationController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The view is let go of: sharing stops and the screen no longer hears of users.
  void viewWillUnload();
  bool backAction() override;

  void clickClose();
  void loadData();
  void updateShareRecordError(const BWShareRecordPtr& record, const std::optional<BWError>& error);

  bool showStation() const { return mShowStation; }
  uint32_t stationItemType() const { return mStationItemType; }
  // The rows of the selected tab.
  const std::vector<BWShareRecordPtr>& shareRecords() const;
  // Whether the activity indicator shows.
  bool activityShown() const { return mActivity != nullptr; }

  // BWShareServiceReceiveDelegate.
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override;
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>&) override {}
  void shareRecordReceivedTotal(const BWRecordPtr&, uint64_t, uint64_t) override {}
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr&, const std::string&,
                                                const std::string&) override {}
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr&, bool, int32_t,
                                                    bool) override {}

  // The table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return BWStationCell::kHeight;
  }
  double tableViewHeightForHeaderInSection(platform::ui::TableView&, int) override {
    return kTabHeight;
  }
  std::shared_ptr<platform::ui::View> tableViewViewForHeaderInSection(platform::ui::TableView&,
                                                                      int) override;
  std::optional<platform::ui::IndexPath> tableViewWillSelectRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override {
    return std::nullopt;
  }

  // Outlets.
  std::shared_ptr<platform::ui::TableView> tableView;
  std::weak_ptr<BWImagePager> imagePager;
  std::shared_ptr<BWStationTabView> stationTabView;
  std::shared_ptr<platform::ui::View> noStationView;

  // Registers the scene "stationController" and the station's interface files.
  static void registerScene();

 private:
  void layoutScreen();
  void hideActivity();
  void selectTab(uint32_t index);

  bool mShowStation = false;
  uint32_t mStationItemType = 1;
  std::vector<BWShareRecordPtr> mVideoRecords, mFileRecords;
  std::shared_ptr<platform::dispatch::SerialQueue> mSharingQueue;
  std::shared_ptr<platform::ui::Toast> mActivity;
  std::shared_ptr<platform::ui::View> mTitleBar;
  std::shared_ptr<platform::ui::Label> mLblTitle;
  std::shared_ptr<platform::ui::Button> mBtnClose;
  bool mUnloaded = false;
};
