// The receiver's screen for what one sender sends: it accepts the sender, lists one row per
// offered share record with its progress and result, counts the finished records in its title,
// imports every stored item as soon as it is in place, opens completed items on the user's
// command, offers the one-key import of received contacts when many arrived, and on leaving
// cancels what is unfinished (after a short survey in some languages).
//
// It stays the sharing service's receive delegate while anything it presented covers it (a
// viewer, a preview, the person view), so items stored meanwhile are still imported. Every
// write of the rows' records and of the imported assets happens on the main loop; background
// jobs (imports, unpacking, contact import, cancels) hand their results back to it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWAssetItem.h"
#include "app/screens/transfer/BWReceiveImportView.h"
#include "app/screens/transfer/BWReceiveProgressCell.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "app/service/BWShareServiceDelegates.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWReceiveProgressController : public BWViewController,
                                    public BWShareServiceReceiveDelegate,
                                    public BWReceiveProgressCellDelegate,
                                    public BWViewPhotoControllerDatasource,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kSceneId = "receiveProgressController";
  static constexpr int kContactsForPanel = 8;
  static constexpr double kScrollInterval = 0.4;

  BWReceiveProgressController();
  const char* className() const override { return "BWReceiveProgressController"; }

  void setShareSender(const BWUserInfoPtr& sender) { mShareSender = sender; }
  const BWUserInfoPtr& shareSender() const { return mShareSender; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  bool backAction() override;

  void clickBack();

  // BWShareServiceReceiveDelegate.
  void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) override;
  void shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) override;
  void shareRecordReceivedTotal(const BWRecordPtr& record, uint64_t received,
                                uint64_t total) override;
  void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr& record,
                                                const std::string& itemId,
                                                const std::string& itemPath) override;
  void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr& record, bool success,
                                                    int32_t errorCode, bool thumbnail) override;
  // BWReceiveProgressCellDelegate.
  void removeItem(const BWRecordPtr& record) override;
  void viewShareRecord(const BWRecordPtr& record) override;
  // BWViewPhotoControllerDatasource.
  bool viewPhotoControllerCanSelectd() override { return false; }
  uint32_t viewPhotoControllerNumberOfPhoto() override;
  std::string viewPhotoControllerTitleForIndex(uint32_t index) override;
  std::optional<platform::Image> viewPhotoControllerImageForIndex(uint32_t index) override;
  // Table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView& table, platform::ui::IndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return BWReceiveProgressCell::kRowHeight;
  }

  // Rows.
  BWRecordPtr getRecordByIndex(int row) const;
  BWRecordPtr getRecordByHistoryId(const std::string& id) const;
  std::optional<int> getIndexForRecord(const BWRecord& record) const;
  std::optional<platform::ui::IndexPath> indexPathByShareRecord(const BWRecord& record) const;
  platform::ui::IndexPath addShareRecord(const BWRecordPtr& record);
  std::vector<platform::ui::IndexPath> addShareRecords(const std::vector<BWRecordPtr>& records);
  // The row of a reported record (listed now when it was not yet) and the record it lists.
  std::pair<BWRecordPtr, std::optional<platform::ui::IndexPath>> listedRecord(
      const BWRecordPtr& record);
  bool atLastPosition(const BWRecord& record) const;
  void updateStatus();
  void acceptSender(const BWUserInfoPtr& user);
  void cancelUncompletedRecords();
  void showSurveyActionSheet();
  std::size_t rowCount() const { return mHistoryIds.size(); }
  std::pair<int, int> counts() const;
  int receivedContact() const { return mReceivedContact; }
  bool importPanelShown() const;

  // Opening, importing, unpacking (BWReceiveProgressOpening.cpp).
  void playMusic(const BWRecordPtr& record);
  void viewPhoto(const BWRecordPtr& record);
  void viewVideo(const BWRecordPtr& record);
  void viewContact(const BWRecordPtr& record);
  void importContact(const BWRecordPtr& record);
  void offerArchive(const std::string& absolutePath);
  // Unpacks on a background job; the outcome comes back as an alert.
  void unArchiveDestinationPath(const std::string& archive,
                                const std::optional<std::string>& destination);
  // The automatic import of one stored item (a background job).
  void importShareRecordContentIdReceivedRawFile(const BWRecordPtr& record,
                                                 const std::string& contentId,
                                                 const std::string& path);
  // The assets of received photos and videos now in the photo library, by history id.
  std::optional<BWAssetPtr> importedAsset(const std::string& historyId) const;
  const std::vector<BWRecordPtr>& previewPhotos() const { return mPreviewPhotos; }
  int32_t previewPhotoIndex() const { return mPreviewPhotoIndex; }
  bool continueObservingServiceDelegate() const { return mContinueObserve; }

  // Outlets.
  std::shared_ptr<platform::ui::Label> lblTitle;
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::ActivityIndicator> activityIndicator;
  std::shared_ptr<platform::ui::View> contentView;
  std::shared_ptr<BWReceiveImportView> importView;

  // Registers the scene, its row, its panel and its viewer transitions' sources.
  static void registerScene();

 private:
  void layoutScreen();
  bool scrollToIndexPath(platform::ui::IndexPath ip);
  void addRecord(const BWRecordPtr& record);
  // Opens a file with the desktop (preview, else another application); false when nothing can.
  bool previewOrOpen(const std::string& path);
  // The toast of a received photo or video that did not open; `saving` the words for one still
  // being saved into the library.
  void sayNotOpened(const BWReceivedItem& received, const std::string& file, const char* saving);
  void onImportCompletion(const BWRecordPtr& reported, const std::string& historyId, bool success,
                          int32_t type, const std::optional<std::string>& path,
                          const BWContentItemPtr& result, const std::string& storedPath);

  BWUserInfoPtr mShareSender;
  std::map<std::string, BWRecordPtr> mReceivedItems;
  std::vector<std::string> mHistoryIds;
  std::map<std::string, BWAssetPtr> mImportedAssets;
  std::vector<BWRecordPtr> mPreviewPhotos;
  int32_t mPreviewPhotoIndex = 0;
  int mReceivedContact = 0;
  bool mNeedScrollReceived = false;
  bool mContinueObserve = false;
  bool mPanelShown = false;
};
