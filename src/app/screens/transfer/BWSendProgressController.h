// The sender's screen for one send to one receiver: the selection goes to the sharing service
// when the screen first appears, each share record is a row with its progress and result, the
// title counts the finished records, single records can be cancelled, and three ways lead out:
// back to the picker to send more to the same receiver, back to the main screen, or a short
// survey on why the send was abandoned.
//
// Several contacts go as one merged card to a receiver that takes one; when the card cannot be
// written they go one by one. A lost receiver (code 6) fails every unfinished record at once.
// Everything here runs on the main loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/transfer/BWPickerContinuation.h"
#include "app/screens/transfer/BWSendItemsDestination.h"
#include "app/screens/transfer/BWSendProgressCell.h"
#include "app/service/BWShareServiceDelegates.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWSendProgressController : public BWViewController,
                                 public BWSendItemsDestination,
                                 public BWShareServiceSendDelegate,
                                 public BWSendProgressCellDelegate,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kSceneId = "sendProgressController";

  BWSendProgressController();
  const char* className() const override { return "BWSendProgressController"; }

  // BWSendItemsDestination.
  void setItems(std::vector<BWContentObjectPtr> items) override { mItems = std::move(items); }
  void setPermitContinueSend(bool permit) override { mPermitContinueSend = permit; }
  void setReceiver(const BWUserInfoPtr& receiver) override { mReceiver = receiver; }
  const std::vector<BWContentObjectPtr>& items() const { return mItems; }
  bool permitContinueSend() const { return mPermitContinueSend; }
  const BWUserInfoPtr& receiver() const { return mReceiver; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool backAction() override;

  void clickClose();
  void clickOver();

  // BWShareServiceSendDelegate.
  void remoteUserChanged(const BWUserInfoPtr&, int32_t) override {}
  void shareRecordBeginSend(const std::list<sdk::channel::ShareRecordPtr>&) override {}
  void shareRecordSentTotal(const sdk::channel::ShareRecordPtr& record, uint64_t sent,
                            uint64_t total) override;
  void shareRecordSendResultWithError(const sdk::channel::ShareRecordPtr& record, bool success,
                                      int32_t errorCode) override;
  // BWSendProgressCellDelegate.
  void transProgressCellStop(BWSendProgressCell& cell) override;
  // Table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView& table, platform::ui::IndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return BWSendProgressCell::kRowHeight;
  }

  // Rows.
  BWRecordPtr getRecord(platform::ui::IndexPath ip) const;
  BWRecordPtr getRecordByShareRecordPtr(const sdk::channel::ShareRecordPtr& record) const;
  std::optional<platform::ui::IndexPath> indexPathByShareRecord(const BWRecord& record) const;
  std::vector<platform::ui::IndexPath> insertPrepareRecords(
      const std::vector<BWRecordPtr>& records);
  void removeRecord(const BWRecordPtr& record);
  void removeItem(const BWRecordPtr& record);
  void updateStatus();
  void onPeerDisconnected();
  // The survey sheet, or straight back when the language asks none.
  void surveyExit(BWPickerContinuation* picker);
  void showSurveyActionSheet(BWPickerContinuation* picker);
  void gotoMainController();

  std::size_t rowCount() const { return mHistoryIds.size(); }
  std::pair<int, int> counts() const;

  // Outlets.
  std::shared_ptr<platform::ui::Label> lblTitle;
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::Button> btnRepick, btnOver, btnClose;
  std::shared_ptr<platform::ui::ActivityIndicator> activityIndicator;

  // Registers the scene, its row and the transitions "send_progress" (from the scan screen),
  // "continue_send" (from the picker) and "go_main".
  static void registerScene();

 private:
  void layoutScreen();
  void setTitleCounts(int finished, int total);
  BWPickerContinuation* findPicker(platform::ui::ViewController** controller) const;
  void popToMainOr(bool oneScreen);
  void scrollToIndexPath(platform::ui::IndexPath ip);

  BWUserInfoPtr mReceiver;
  std::vector<BWContentObjectPtr> mItems;
  bool mPermitContinueSend = false;
  bool mSent = false;
  std::map<std::string, BWRecordPtr> mSendItems;
  std::vector<std::string> mHistoryIds;
  std::optional<int> mLastScrolledRow;
};
