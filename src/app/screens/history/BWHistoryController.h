// The transfer history: every share this device sent or received, newest first, with a heading
// for each calendar day and, above the list, the totals of everything ever sent and received.
// From a record the user opens what was transferred (photo viewer, music player, album grid,
// video player, contact card, or the file's preview or another application), imports a
// received contact into the address book, or erases the record; one button clears the whole
// history. Files, photo-library assets and contacts always stay.
//
// The list pages in while it shows: ten records first, then batches of a hundred, with a
// loading row at its end until the last batch has come. The screen is reached from the left
// menu (scene "historyController"). Everything here runs on the main loop.
//
// The viewers of photos, songs and albums are screens of their own, reached through the
// transitions "history_view_photo", "history_play_music" and "history_view_album" where they
// are registered; where one is not, the record's file opens in the desktop's preview or in
// another application instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/foundation/values/BWPair.h"
#include "app/library/BWHistoryService.h"
#include "app/screens/history/BWHistoryCell.h"
#include "app/screens/history/BWHistoryCellDelegate.h"
#include "app/screens/history/BWPhotoDatasource.h"
#include "app/ui/base/BWViewController.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/TableView.h"

class BWHistoryController : public BWViewController,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public BWHistoryCellDelegate {
 public:
  static constexpr const char* kSceneId = "historyController";
  static constexpr double kLoadingRowHeight = 44;
  static constexpr double kRecordRowHeight = 66;
  static constexpr double kHeadingRowHeight = 33;
  // The full records kept for rows near the screen, and how far from a row shown the records
  // are read ahead.
  static constexpr std::size_t kRecordCacheSize = 256;
  static constexpr int kReadAheadRows = 24;

  // What the list keeps of a record: what the list itself and a press on the row need. The
  // record, with its peer and its item or collection, is read again while a row shows it or
  // something opens it, so a long history costs little memory per record.
  struct RecordRow {
    int64_t rowId = 0;
    BWShareRecord::Date timestamp;
    std::optional<std::string> name;  // the item's or collection's, as stored
    int32_t shareType = 0;
    int32_t status = 0;
    int32_t errorCode = -1;
    bool photo = false;  // an item record whose item is a photo
    static RecordRow of(const BWShareRecord& record);
  };
  // A day heading ("yyyy-MM-dd") or a record's row.
  using Entry = std::variant<std::string, RecordRow>;
  // The sender of "history_view_photo": the index to start at and the history row ids of the
  // photo records.
  using PhotoList = BWPair<uint32_t, std::vector<int64_t>>;

  // What the screen asks of the rest of the application (the sharing service and the address
  // book by default); tests put their own.
  struct Services {
    // Starts paging the history in (BWHistoryService's loader).
    std::function<std::shared_ptr<BWHistoryService>(BWHistoryService::BatchBlock begin,
                                                    BWHistoryService::BatchBlock progress,
                                                    BWHistoryService::CompleteBlock complete)>
        loadHistory;
    // Deletes every row of the history, then answers on the main loop whether it did.
    std::function<void(std::function<void(bool)>)> clearHistory;
    // Imports a received contact into the address book; false when it could not.
    std::function<bool(const BWShareRecordPtr&)> importContact;
    // Presents the address-book card of the record id over the screen: false when no contact
    // has it (true, showing nothing, when the address book cannot be opened at all).
    std::function<bool(int32_t recordId, platform::ui::ViewController&)> viewContact;
    static Services standard();
  };
  static void setServices(Services services);
  // The services in use (the standard ones until some are set).
  static Services services();

  BWHistoryController();
  ~BWHistoryController() override;
  const char* className() const override { return "BWHistoryController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  // Escape closes an open command panel first, then leaves the screen.
  bool backAction() override;

  // Pages the history in (a new loader; the list is appended to).
  void loadData();
  // Leaves the screen; the loader stops.
  void clickBack();
  // Asks before clearing the whole history; emptyHistory clears it.
  void clickEmpty();
  void emptyHistory();
  // Opens the received-files browser, or the received-files folder in the desktop's file
  // manager.
  void clickManager();

  void viewPhotoWithRow(platform::ui::IndexPath indexPath);
  void playMusicWithRow(platform::ui::IndexPath indexPath);
  // The card of an address-book contact (its record id as decimal text).
  void viewContact(const std::string& recordId);
  void importContactShareRecord(const BWShareRecordPtr& record);

  // BWHistoryCellDelegate.
  void earseRecord(BWHistoryCell& cell) override;
  void viewItem(BWHistoryCell& cell) override;
  void importItem(BWHistoryCell& cell) override;

  // The table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override;
  std::optional<platform::ui::IndexPath> tableViewWillSelectRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  // A swipe across a record row opens its command panel; no row shows a delete button.
  platform::ui::EditingStyle tableViewEditingStyleForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::TableView&, platform::ui::IndexPath) override {
    return true;
  }
  void tableViewCommitEditingStyleForRowAtIndexPath(platform::ui::TableView&,
                                                    platform::ui::EditingStyle,
                                                    platform::ui::IndexPath) override {}

  // The list model, in display order.
  const std::vector<Entry>& histories() const { return mHistories; }
  const std::shared_ptr<BWHistoryService>& historyService() const { return mHistoryService; }
  // The full record kept for the row id, read ahead or taken from a batch (null when none is).
  BWShareRecordPtr keptRecord(int64_t rowId) const;
  std::size_t keptRecordCount() const { return mKeptRecords.size(); }
  // The data source last given to the photo viewer (the viewer holds it weakly).
  const std::shared_ptr<BWPhotoDatasource>& photoDatasource() const { return mPhotoDatasource; }

  // Outlets.
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::Button> btnEmpty;
  std::shared_ptr<platform::ui::Button> btnManager;
  std::shared_ptr<platform::ui::View> pannelInformation;
  std::shared_ptr<platform::ui::Label> lblInformation;
  std::shared_ptr<BWNoDataView> panelNoData;
  std::shared_ptr<platform::ui::TableViewCell> loadingCell;

  // Registers the scene "historyController" and the rows' interface files.
  static void registerScene();

 private:
  static constexpr double kInformationHeight = 30;
  static constexpr double kButtonBarHeight = 56;

  void layoutScreen();
  // The batches of the load of the generation (a cleared or reloaded list ignores those of an
  // earlier load still queued).
  void onBegin(unsigned generation, const BWHistoryService::BatchPtr& batch);
  void onProgress(unsigned generation, const BWHistoryService::BatchPtr& batch);
  void onComplete(unsigned generation);
  // Keeps the full records a batch brings when the list's end is near the screen (called
  // before the batch joins the list).
  void keepBatch(const BWHistoryService::Batch& batch);
  // Drops the loader: it stops, and its thread is joined off the main loop.
  void dropHistoryService();
  void hideActivity();
  // Shows or hides the two buttons (and their bar) together.
  void setButtonsHidden(bool hidden);
  // Where the record is in the list: the row the cell shows when it still shows it, else a
  // search.
  std::optional<std::size_t> indexOfRecord(const BWShareRecordPtr& record,
                                           std::optional<platform::ui::IndexPath> hint) const;
  const RecordRow* rowAt(std::size_t index) const;
  // The full record of the entry: the one its row's cell shows, else read again (null for a
  // heading, or when the record can no longer be read).
  BWShareRecordPtr recordAt(std::size_t index) const;
  // The record of the row id as a row of this screen shows it, or showed it last (cells waiting
  // for reuse keep theirs): a row given another place by an erase or a batch is drawn again
  // without reading its record again. Null when no row has it.
  BWShareRecordPtr shownRecord(int64_t rowId) const;
  // The full record of a row about to be shown: one a row shows, one kept, else read now.
  BWShareRecordPtr recordForRow(const RecordRow& row);
  // Keeps a full record for a row that may come on screen; the least recently kept or used go
  // when there are too many.
  void keepRecord(const BWShareRecordPtr& record);
  // Reads, off the main loop, the records of the rows around the row that are not kept yet:
  // rows coming on screen (scrolled to, or moved up by an erase) find theirs kept.
  void readAheadAround(std::size_t row);
  void onReadAhead(unsigned generation, const std::vector<int64_t>& asked,
                   const std::vector<BWShareRecordPtr>& records);
  // Opens the record of the row (the checks of a tap already made).
  void openRecord(const BWShareRecordPtr& record, std::size_t row);
  // The steps of opening a contact record.
  void openContact(const BWShareRecordPtr& record);
  // The import question for a received contact.
  void askImportContact(const BWShareRecordPtr& record);
  // Opens a file in the desktop's preview or another application; a toast when neither can,
  // naming the file (by `name` when given: a refused path names nothing a person knows).
  void previewOrOpen(const std::string& path, const std::optional<std::string>& name = {});
  // The toast of a record whose file is no longer here.
  void sayGone(const std::string& name);
  void toast(const std::string& key);
  // The erase of the record's rows failed: the list is read again, so it shows the history as
  // it is.
  void eraseFailed();
  // Shows the list from scratch: a new load.
  void reloadHistory();
  // The record the cell's panel or row stands for.
  BWShareRecordPtr recordOfCell(BWHistoryCell& cell) const;
  // Closes the command panel of any row, without a command; true when one was open.
  bool closeOpenPanels();

  std::vector<Entry> mHistories;
  std::shared_ptr<BWHistoryService> mHistoryService;
  std::shared_ptr<BWPhotoDatasource> mPhotoDatasource;
  std::shared_ptr<platform::ui::Toast> mActivity;
  std::shared_ptr<platform::ui::View> mTitleBar, mInformationShadow, mButtonBar;
  std::shared_ptr<platform::ui::Label> mLblTitle;
  std::shared_ptr<platform::ui::Button> mBtnBack;
  unsigned mGeneration = 0;
  // Every record row this screen made (a panel may be open on one that waits for reuse).
  std::vector<std::weak_ptr<BWHistoryCell>> mRecordCells;
  struct KeptRecord {
    BWShareRecordPtr record;
    uint64_t lastUse = 0;
  };
  // At most kRecordCacheSize, by history row id; the least recently used go first.
  mutable std::unordered_map<int64_t, KeptRecord> mKeptRecords;
  mutable uint64_t mKeepClock = 0;
  // The row ids being read ahead now.
  std::unordered_set<int64_t> mReadingAhead;
};
