/*
 * Shows the history of sent and received items as one list of day headings and record rows, read
 * from the database in batches while the screen is open. The list holds light summaries; full
 * records come from cells that hold them, a cache of records read ahead, or a database read, in
 * that order. loadData starts a loader whose callbacks fill the list, and a generation number
 * makes callbacks of an earlier load do nothing. Erasing and clearing change the list and the
 * database together, and re-read the history when the database refuses. Background work holds the
 * screen weakly, so it may be closed at any moment.
 */
#include "app/screens/history/BWHistoryController.h"

#include "app/ui/base/BWBanner.h"
#include <algorithm>
#include <mutex>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWAssetItem.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/history/BWHistoryNibs.h"
#include "app/screens/history/BWHistorySection.h"
#include "app/screens/transfer/BWPersonViewController.h"
#include "app/service/BWShareService.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWScreenServices.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "app/ui/dialogs/AlertView.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/text/Text.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

BWScreenServices<BWHistoryController::Services> gServices;

bool isHeading(const BWHistoryController::Entry& entry) {
  return std::holds_alternative<std::string>(entry);
}

// The list's entries of a batch: its headings, and each record's row in place of the record.
void appendBatch(std::vector<BWHistoryController::Entry>& list,
                 const BWHistoryService::Batch& batch) {
  for (const BWHistoryService::Entry& entry : batch) {
    if (const auto* day = std::get_if<std::string>(&entry)) {
      // A heading is copied as text, so the list does not depend on the batch afterwards.
      list.emplace_back(*day);
    } else if (const auto& record = std::get<BWShareRecordPtr>(entry)) {
      // The condition also tests the pointer: a null record adds no row, so a batch can yield
      // fewer rows than it has entries.
      list.emplace_back(BWHistoryController::RecordRow::of(*record));
    }
  }
}

}  // namespace

// Copies just what the list needs once the record itself is let go: the id to find it again, and
// enough fields to choose a cell, answer a tap or draw a row whose record can no longer be read.
BWHistoryController::RecordRow BWHistoryController::RecordRow::of(const BWShareRecord& record) {
  RecordRow row;
  row.rowId = record.rowId();
  row.timestamp = record.timestamp();
  row.name = record.name();
  row.shareType = record.shareType();
  row.status = record.status();
  row.errorCode = record.errorCode();
  // The content item is asked for only when the record is of the item type; for other types the
  // flag is false without touching it.
  row.photo = record.recordType() == BWShareRecord::kRecordTypeItem &&
              std::dynamic_pointer_cast<BWPhotoItem>(record.contentItem()) != nullptr;
  return row;
}

// ---------------------------------------------------------------------------- services

BWHistoryController::Services BWHistoryController::Services::standard() {
  Services s;
  s.loadHistory = &BWHistoryService::loadHistoryProgressCompletion;
  s.clearHistory = [](std::function<void(bool)> done) {
    BWShareService::defaultShareService()->clearSharerecordOnCompletion(std::move(done));
  };
  s.importContact = [](const BWShareRecordPtr& record) {
    return BWShareService::defaultShareService()->importContactByBWShareRocord(record);
  };
  // The contact card the receive screen shows too: one contact reads the same on both.
  s.viewContact = &BWPersonViewController::viewForRecordIdForViewController;
  return s;
}

BWHistoryController::Services BWHistoryController::services() { return gServices.get(); }

// Replaces the services for calls made from now on: loadData and emptyHistory fetch the set each
// time they run, so a load already started keeps the function it began with.
void BWHistoryController::setServices(Services s) { gServices.set(std::move(s)); }

// ------------------------------------------------------------------------ the screen

BWHistoryController::BWHistoryController() { sceneId = kSceneId; }

// The loader may still be reading here. Its callbacks find the weak pointer expired and do
// nothing, and its thread is joined in the background, so closing the screen does not wait for the
// database.
BWHistoryController::~BWHistoryController() { dropHistoryService(); }

// Registers the row layouts and then the factory for this screen's id; both have to be in place
// before the screen is made from the storyboard.
void BWHistoryController::registerScene() {
  BWRegisterHistoryNibs();
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWHistoryController>(); });
}

// Builds the views in code and keeps those that layoutScreen later places. Frames are left to
// layoutScreen, which is also handed to the root view, so it must cope with being called before
// the views exist.
void BWHistoryController::loadView() {
  auto root = makeRootView(&BWHistoryController::layoutScreen);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);

  // The handlers capture a weak pointer: the screen owns these views, and a strong one would make
  // a cycle that keeps both alive. The pointer is to the base class, hence the cast back.
  const BWTitleBar bar = BWTitleBar::add(*root, "btnBack", "lblTitle", [weak] {
    if (auto self = weak.lock()) static_cast<BWHistoryController*>(self.get())->clickBack();
  });
  mTitleBar = bar.bar;
  mBtnBack = bar.back;
  mLblTitle = bar.title;
  mLblTitle->setText(BWLocalizedString("menu_history"));

  pannelInformation = std::make_shared<ui::View>();
  pannelInformation->setOutlet("pannelInformation");
  pannelInformation->setBackgroundColor(ui::Color::rgb(255, 255, 255, 0.95));
  root->addSubview(pannelInformation);
  lblInformation = std::make_shared<ui::Label>();
  lblInformation->setOutlet("lblInformation");
  lblInformation->setFont(platform::Font{"Sans", 12, false});
  lblInformation->setTextColor(ui::Color::rgb(90, 96, 104));
  lblInformation->setTextAlignment(ui::TextAlignment::Center);
  pannelInformation->addSubview(lblInformation);
  // The panel's shadow: black, one point down, soft, half opaque.
  mInformationShadow = std::make_shared<ui::View>();
  mInformationShadow->setOutlet("informationShadow");
  // The opacity comes to 0.175: half opaque, thinned to 0.35 of that to stand in for the blur of a
  // soft shadow.
  mInformationShadow->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.5 * 0.35));
  // The strip lies over the top of the list, so touches on it must pass through to the rows.
  mInformationShadow->setUserInteractionEnabled(false);

  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  tableView->setOutlet("tableView");
  tableView->setBackgroundColor(ui::Color::clear());
  root->addSubview(tableView);
  // Added after the table so that it is drawn over the rows scrolling beneath it.
  root->addSubview(mInformationShadow);

  mButtonBar = std::make_shared<ui::View>();
  mButtonBar->setOutlet("buttonBar");
  mButtonBar->setBackgroundColor(ui::Color::rgb(255, 255, 255, 0.9));
  root->addSubview(mButtonBar);
  btnEmpty = std::make_shared<ui::Button>();
  btnEmpty->setOutlet("btnEmpty");
  btnEmpty->setTitle(BWLocalizedString("clear_history"));
  btnEmpty->setTitleColor(ui::Color::white());
  btnEmpty->setFont(platform::Font{"Sans", 16, true});
  btnEmpty->addTarget(weak, ui::TouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) static_cast<BWHistoryController*>(self.get())->clickEmpty();
  });
  mButtonBar->addSubview(btnEmpty);
  btnManager = std::make_shared<ui::Button>();
  btnManager->setOutlet("btnManager");
  btnManager->setTitle(BWLocalizedString("manage_received"));
  btnManager->setTitleColor(ui::Color::white());
  btnManager->setFont(platform::Font{"Sans", 16, true});
  btnManager->setBackgroundImage(BWHistoryImageNamed("bg_button_blue")->stretchable(6, 6));
  btnManager->addTarget(weak, ui::TouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) static_cast<BWHistoryController*>(self.get())->clickManager();
  });
  mButtonBar->addSubview(btnManager);

  // The row after the last entry while more are coming.
  loadingCell = std::make_shared<ui::TableViewCell>("loadingCell");
  loadingCell->setOutlet("loadingCell");
  loadingCell->showsSelection = false;
  loadingCell->setBackgroundColor(ui::Color::clear());
  loadingCell->textLabel()->setText(BWLocalizedString("history_loading"));
  loadingCell->textLabel()->setTextAlignment(ui::TextAlignment::Center);
  loadingCell->textLabel()->setFont(platform::Font{"Sans", 13, false});
  loadingCell->textLabel()->setTextColor(ui::Color::rgb(140, 140, 146));
  auto spinner = std::make_shared<ui::ActivityIndicator>();
  spinner->setOutlet("loadingIndicator");
  spinner->setAutoresizingMask(ui::AutoresizingFlexibleRightMargin);
  loadingCell->contentView()->addSubview(spinner);
  spinner->startAnimating();
}

void BWHistoryController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();

  btnEmpty->setBackgroundImage(BWHistoryImageNamed("bg_btn_red")->stretchable(6, 6),
                               ui::StateNormal);

  // The totals of everything ever sent and received, as they are now; the line is set once.
  const std::uint64_t bytes =
      BWUserDefaultUtils::loadSendSize() + BWUserDefaultUtils::loadReceiveSize();
  // One count is widened before the addition, so the sum is made in 64 bits and not in a narrower
  // type.
  const std::int64_t files = static_cast<std::int64_t>(BWUserDefaultUtils::loadSendFileCount()) +
                             BWUserDefaultUtils::loadReceiveFileCount();
  lblInformation->setText(ui::formatLocalized(BWLocalizedString("history_information"),
                                              {BWString::stringOfFileSize(bytes), files}));

  view()->setBackgroundPattern(BWHistoryImageNamed("bg_white_dot"));

  // Needs the screen to be owned by a shared pointer already, which the registered factory sees
  // to.
  auto self = std::static_pointer_cast<BWHistoryController>(shared_from_this());
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  // List and placeholder both start hidden; onBegin shows one of them once it is known whether
  // there are entries.
  tableView->setHidden(true);

  panelNoData =
      std::dynamic_pointer_cast<BWNoDataView>(BWUtils::loadNibNamed(BWNoDataView::kNibName, this));
  if (panelNoData) {
    view()->addSubview(panelNoData);
    panelNoData->setText(BWLocalizedString("no_data"));
    panelNoData->setHidden(true);
  }
  layoutScreen();

  // loadData does not empty the list itself and onBegin appends to it, so the list has to be
  // cleared before each load.
  mHistories.clear();
  loadData();
}

// Places everything from the current window size and the visibility of the button bar. It can run
// any number of times, and has to run again whenever either changes.
void BWHistoryController::layoutScreen() {
  if (!tableView || !mTitleBar) return;
  const ui::Rect b = view()->bounds();
  const double w = b.size.width;
  const double infoTop = BWTitleBar{mTitleBar, mBtnBack, mLblTitle}.layout(w);
  // The bars span the window; the list, the summary and the buttons keep to a readable
  // column in a wide one.
  const BWColumn column = BWReadableColumn(w);
  pannelInformation->setFrame({0, infoTop, w, kInformationHeight});
  lblInformation->setFrame(
      {column.x + 12, 0, std::max(0.0, column.width - 24), kInformationHeight});
  mInformationShadow->setFrame({0, infoTop + kInformationHeight, w, 1.5});
  // A hidden bar takes no height, so its top is the window's bottom edge and the list reaches down
  // to there. In a very low window the top stops at the summary panel's lower edge, and the list's
  // height becomes 0 instead of negative.
  const double barTop = std::max(infoTop + kInformationHeight,
                                 b.size.height - (mButtonBar->hidden() ? 0 : kButtonBarHeight));
  mButtonBar->setFrame({0, barTop, w, kButtonBarHeight});
  const double gap = 12;
  // Three gaps share the column with two equal buttons. In a column 320 wide each button gets (320
  // - 36) / 2 = 142: the first spans 12 to 154, the second 166 to 308, which leaves 12 at the
  // right.
  const double half = std::max(0.0, (column.width - 3 * gap) / 2);
  btnEmpty->setFrame({column.x + gap, 8, half, kButtonBarHeight - 16});
  btnManager->setFrame({column.x + 2 * gap + half, 8, half, kButtonBarHeight - 16});
  // Each title shrinks until it fits its button on one line.
  for (const auto& button : {btnEmpty, btnManager}) {
    // The fitting starts from size 16 each time and not from the present font, so a title shrunk
    // in a narrow window grows back in a wider one.
    button->setFont(platform::Font{"Sans",
                                   ui::fittingFontSize(button->titleForState(ui::StateNormal),
                                                       platform::Font{"Sans", 16, true}, half - 12),
                                   true});
  }
  const double tableTop = infoTop + kInformationHeight;
  tableView->setFrame({column.x, tableTop, column.width, std::max(0.0, barTop - tableTop)});
  // The table has its frame even while hidden, so the placeholder sits in the middle of the room
  // the list would take.
  if (panelNoData) panelNoData->setCenter(tableView->frame().center());
  if (auto* spinner = loadingCell->contentView()->viewWithOutlet("loadingIndicator")) {
    spinner->setCenter({30, kLoadingRowHeight / 2});
  }
}

// ---------------------------------------------------------------------------- loading

void BWHistoryController::loadData() {
  hideActivity();
  mActivity = ui::Toast::show(view().get(), "", 0, true);
  const unsigned generation = ++mGeneration;
  // The pending ids must go along with the generation: onReadAhead ignores answers to an older one
  // without removing their ids, and ids left here would never be read ahead again.
  mKeptRecords.clear();
  mReadingAhead.clear();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto screen = [weak] { return std::static_pointer_cast<BWHistoryController>(weak.lock()); };
  auto load = services().loadHistory;
  // Without a loader set in the services, the standard one is used.
  if (!load) load = &BWHistoryService::loadHistoryProgressCompletion;
  mHistoryService = load(
      [screen, generation](const BWHistoryService::BatchPtr& batch) {
        if (auto self = screen()) self->onBegin(generation, batch);
      },
      [screen, generation](const BWHistoryService::BatchPtr& batch) {
        if (auto self = screen()) self->onProgress(generation, batch);
      },
      [screen, generation] {
        if (auto self = screen()) self->onComplete(generation);
      });
}

// Has to be called before the batch is appended, since the list's size then is the index of the
// batch's first row.
void BWHistoryController::keepBatch(const BWHistoryService::Batch& batch) {
  // Only where the list's end is on screen or within reading ahead of it: elsewhere the batch
  // would push out the records kept for the rows near the screen, for rows not coming soon.
  const std::vector<ui::IndexPath> visible = tableView->indexPathsForVisibleRows();
  // No visible rows, as before the first batch is shown, counts as being at the end, so that batch
  // is kept. Otherwise the last visible row plus the read-ahead distance must reach the first new
  // row.
  if (!visible.empty() && std::size_t(visible.back().row) + kReadAheadRows < mHistories.size())
    return;
  for (const BWHistoryService::Entry& entry : batch) {
    if (const auto* record = std::get_if<BWShareRecordPtr>(&entry)) keepRecord(*record);
  }
}

// Takes the first batch and settles what the screen shows: the list with its buttons, or the
// placeholder. A null batch adds nothing but still ends the waiting, so the activity does not stay
// up.
void BWHistoryController::onBegin(unsigned generation, const BWHistoryService::BatchPtr& batch) {
  if (generation != mGeneration) return;
  if (batch) {
    keepBatch(*batch);
    appendBatch(mHistories, *batch);
  }
  const bool empty = mHistories.empty();
  // A history that cannot be read is no empty one: the placeholder says which it is.
  const bool unreadable = mHistoryService && mHistoryService->readFailed();
  if (panelNoData) {
    panelNoData->setText(BWLocalizedString(unreadable ? "history_unreadable" : "no_data"));
    panelNoData->setHidden(!empty);
  }
  if (unreadable && !empty) toast("history_unreadable");
  tableView->setHidden(empty);
  // Also lays the screen out again, which gives the list its final height before the rows are
  // loaded.
  setButtonsHidden(empty);
  tableView->reloadData();
  hideActivity();
}

// Appends a later batch and inserts just its rows, so that the list keeps its place while the user
// scrolls.
void BWHistoryController::onProgress(unsigned generation, const BWHistoryService::BatchPtr& batch) {
  if (generation != mGeneration || !batch || batch->empty()) return;
  // Taken before a heading may be added, so that the heading's row is inserted too. With 10
  // entries, a repeated heading and 3 records, the rows inserted are 10 to 13.
  const std::size_t old = mHistories.size();
  // A record erased meanwhile may have taken with it the heading of the day this batch goes on
  // with: the batch then brings that heading again, so no record sits under another day's date.
  if (const auto* first = std::get_if<BWShareRecordPtr>(&batch->front()); first && *first) {
    // The comparison is between displayed texts, so this must format the date exactly as the
    // loader does for its headings; otherwise a day's heading would appear twice.
    const std::string day = BWUtils::stringUiDateFromDate((*first)->timestamp());
    const std::string* lastHeading = nullptr;
    // Searches backwards for the nearest heading, the one under which the batch's records would
    // fall.
    for (auto it = mHistories.rbegin(); it != mHistories.rend() && !lastHeading; ++it) {
      lastHeading = std::get_if<std::string>(&*it);
    }
    if (!lastHeading || *lastHeading != day) mHistories.emplace_back(day);
  }
  // The batch's rows come at the list's end: on screen there, they find their records kept.
  keepBatch(*batch);
  appendBatch(mHistories, *batch);
  std::vector<ui::IndexPath> rows;
  rows.reserve(mHistories.size() - old);
  // The rows are counted from the list and not from the batch, because null records were left out
  // and a heading may have been added.
  for (std::size_t i = old; i < mHistories.size(); ++i) rows.push_back({0, static_cast<int>(i)});
  tableView->insertRowsAtIndexPaths(rows);
}

// Entries fill the indexes 0 to size - 1, so the loading row is the one at size: with 14 entries,
// row 14. For an empty list no message is shown here, as onBegin's placeholder stands in its
// place.
void BWHistoryController::onComplete(unsigned generation) {
  if (generation != mGeneration) return;
  // The reading stopped early: what is shown is not all there is.
  if (mHistoryService && mHistoryService->readFailed() && !mHistories.empty())
    toast("history_unreadable");
  // The loader no longer loads: the loading row after the last entry goes.
  tableView->deleteRowsAtIndexPaths({{0, static_cast<int>(mHistories.size())}});
}

// Stops the loader and lets go of it at once. Calling it again is harmless, as the pointer is null
// by then.
void BWHistoryController::dropHistoryService() {
  if (!mHistoryService) return;
  // Cancelling first keeps the wait on the pool short.
  mHistoryService->setCancel(true);
  // Its thread may be waiting for the database: it is joined on the pool, never on the main
  // loop.
  std::shared_ptr<BWHistoryService> dropped = std::move(mHistoryService);
  // A null service counts as not loading, so from here on the list has no loading row.
  mHistoryService = nullptr;
  // The task holds its own reference, which keeps the loader alive until its thread has finished,
  // even when the screen is gone.
  BWThreadUtils::backAsyncRun([dropped] { dropped->waitUntilFinished(); });
}

void BWHistoryController::setButtonsHidden(bool hidden) {
  btnEmpty->setHidden(hidden);
  btnManager->setHidden(hidden);
  // Without its buttons the bar goes too, and the list takes its room.
  mButtonBar->setHidden(hidden);
  // The height of the list depends on the bar's visibility, so the change takes effect only with a
  // new layout.
  layoutScreen();
}

void BWHistoryController::hideActivity() {
  if (mActivity) mActivity->hide();
  mActivity = nullptr;
}

// Throws the list away and reads it anew. The old loader is dropped first, so that the table,
// reloaded with no entries and no loader, shows no rows until the new first batch arrives.
void BWHistoryController::reloadHistory() {
  dropHistoryService();
  mHistories.clear();
  // loadData counts up once more; that does no harm, as generations are only compared for
  // equality.
  ++mGeneration;
  tableView->reloadData();
  loadData();
}

// ------------------------------------------------------------------------------- rows

int BWHistoryController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  // While the loader reads there is one row more than entries: 14 entries make 15 rows, and
  // tableViewCellForRowAtIndexPath answers row 14 with the loading cell.
  const bool loading = mHistoryService && mHistoryService->loading();
  return static_cast<int>(mHistories.size()) + (loading ? 1 : 0);
}

std::shared_ptr<ui::TableViewCell> BWHistoryController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  // A negative row is taken as 0 before the conversion, which would otherwise turn it into a huge
  // index.
  const std::size_t row = static_cast<std::size_t>(std::max(0, ip.row));
  if (row >= mHistories.size()) return loadingCell;
  auto dequeue = [&](const char* identifier) {
    std::shared_ptr<ui::TableViewCell> cell = table.dequeueReusableCell(identifier);
    if (cell) return cell;
    cell = std::dynamic_pointer_cast<ui::TableViewCell>(BWUtils::loadNibNamed(identifier, this));
    // Only a newly made cell is noted, since a reused one was noted when it was made. shownRecord
    // and closeOpenPanels find the record cells through this list, which does not keep them alive.
    if (auto made = std::dynamic_pointer_cast<BWHistoryCell>(cell)) mRecordCells.push_back(made);
    return cell;
  };
  if (const auto* day = std::get_if<std::string>(&mHistories[row])) {
    auto heading =
        std::dynamic_pointer_cast<BWHistorySection>(dequeue(BWHistorySection::kIdentifier));
    if (heading) heading->setTitle(*day);
    return heading;
  }
  const RecordRow& summary = std::get<RecordRow>(mHistories[row]);
  // This can read the database on the calling thread when the record is neither in a cell nor
  // kept; the reading ahead below exists to make that rare while scrolling.
  BWShareRecordPtr record = recordForRow(summary);
  readAheadAround(row);
  if (!record) {
    // Gone from the database meanwhile, or unreadable now: the row shows what the list knows.
    record = std::make_shared<BWShareRecord>();
    record->setRowId(summary.rowId);
    record->setShareType(summary.shareType);
    record->setStatus(summary.status);
    record->setErrorCode(summary.errorCode);
    record->setTimestamp(summary.timestamp);
  }
  // The direction is taken from the summary, so the right kind of cell is chosen even when the
  // record could not be read.
  const bool received = summary.shareType == BWShareRecord::kShareTypeReceive;
  auto cell = std::dynamic_pointer_cast<BWHistoryCell>(
      dequeue(received ? BWHistoryReceiveCell::kIdentifier : BWHistorySendCell::kIdentifier));
  if (!cell) return nullptr;
  cell->setShareRecord(record);
  cell->delegate = std::static_pointer_cast<BWHistoryController>(shared_from_this());
  return cell;
}

double BWHistoryController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  const std::size_t row = static_cast<std::size_t>(std::max(0, ip.row));
  // These cases must match those of tableViewCellForRowAtIndexPath, or a cell would get another
  // kind's height.
  if (row >= mHistories.size()) return kLoadingRowHeight;
  return isHeading(mHistories[row]) ? kHeadingRowHeight : kRecordRowHeight;
}

// Gives null for a heading and for any index past the end, the loading row included, so callers
// need no range check of their own.
const BWHistoryController::RecordRow* BWHistoryController::rowAt(std::size_t index) const {
  if (index >= mHistories.size()) return nullptr;
  return std::get_if<RecordRow>(&mHistories[index]);
}

// The result may be null even for a record row, when the database no longer has the record;
// callers must check.
BWShareRecordPtr BWHistoryController::recordAt(std::size_t index) const {
  const RecordRow* row = rowAt(index);
  if (!row) return nullptr;
  if (BWShareRecordPtr shown = shownRecord(row->rowId)) return shown;
  if (BWShareRecordPtr kept = keptRecord(row->rowId)) return kept;
  return BWHistoryPager::readRecord(row->rowId);
}

BWShareRecordPtr BWHistoryController::recordForRow(const RecordRow& row) {
  // The row draws its record while it shows, and the list keeps only the summary: the record
  // comes from a row that shows it, or from those read ahead, else from the database now.
  if (BWShareRecordPtr shown = shownRecord(row.rowId)) return shown;
  if (BWShareRecordPtr kept = keptRecord(row.rowId)) return kept;
  return BWHistoryPager::readRecord(row.rowId);
}

BWShareRecordPtr BWHistoryController::keptRecord(int64_t rowId) const {
  auto found = mKeptRecords.find(rowId);
  if (found == mKeptRecords.end()) return nullptr;
  // Looking a record up counts as using it. The clock only rises, so the smallest lastUse marks
  // the record unused for longest.
  found->second.lastUse = ++mKeepClock;
  return found->second.record;
}

// Keeps a record, or replaces the one kept under the same id, and drops the least recently used
// once there are too many. Null is ignored.
void BWHistoryController::keepRecord(const BWShareRecordPtr& record) {
  if (!record) return;
  KeptRecord& kept = mKeptRecords[record->rowId()];
  kept.record = record;
  kept.lastUse = ++mKeepClock;
  if (mKeptRecords.size() <= kRecordCacheSize) return;
  // A quarter goes at once, so that the sorting is rare.
  std::vector<std::pair<uint64_t, int64_t>> byUse;
  byUse.reserve(mKeptRecords.size());
  for (const auto& [id, entry] : mKeptRecords) byUse.emplace_back(entry.lastUse, id);
  // Leaves three quarters of the limit. If the limit were 200, the 201st record would make drop
  // 201 - 150 = 51, and about 50 more could come before the next clearing.
  const std::size_t drop = mKeptRecords.size() - kRecordCacheSize * 3 / 4;
  // A partial sort is enough: it brings the drop oldest uses to the front in no particular order.
  // The record just kept has the newest use and stays.
  std::nth_element(byUse.begin(), byUse.begin() + static_cast<std::ptrdiff_t>(drop), byUse.end());
  for (std::size_t i = 0; i < drop; ++i) mKeptRecords.erase(byUse[i].second);
}

// Asks in the background for the records around a row that are neither kept nor already asked for,
// so that scrolling either way finds them ready.
void BWHistoryController::readAheadAround(std::size_t row) {
  // The indexes are unsigned, so a row near the top must not have the distance subtracted. With a
  // distance of 20, row 5 gives the range 0 to 25 and row 50 gives 30 to 70, cut at the list's
  // end.
  const std::size_t from = row > std::size_t(kReadAheadRows) ? row - kReadAheadRows : 0;
  const std::size_t to = std::min(mHistories.size(), row + kReadAheadRows + 1);
  std::vector<int64_t> ids;
  for (std::size_t i = from; i < to; ++i) {
    const RecordRow* entry = rowAt(i);
    if (!entry || mKeptRecords.count(entry->rowId) || mReadingAhead.count(entry->rowId)) continue;
    ids.push_back(entry->rowId);
  }
  if (ids.empty()) return;
  // Marked before the task starts, because the neighbouring rows are laid out next and would ask
  // for nearly the same ids again.
  mReadingAhead.insert(ids.begin(), ids.end());
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  const unsigned generation = mGeneration;
  BWThreadUtils::backAsyncRun([weak, generation, ids] {
    auto records =
        std::make_shared<std::vector<BWShareRecordPtr>>(BWHistoryPager::readRecords(ids));
    // The cache and the pending ids belong to the main loop, so the result is handed back there
    // and the background task never touches them.
    BWThreadUtils::mainAsyncRun([weak, generation, ids, records] {
      if (auto self = std::static_pointer_cast<BWHistoryController>(weak.lock()))
        self->onReadAhead(generation, ids, *records);
    });
  });
}

void BWHistoryController::onReadAhead(unsigned generation, const std::vector<int64_t>& asked,
                                      const std::vector<BWShareRecordPtr>& records) {
  if (generation != mGeneration) return;  // the list was read again meanwhile
  // All the ids asked for are released, not just those that came back, so a record that could not
  // be read may be asked for again.
  for (int64_t id : asked) mReadingAhead.erase(id);
  for (const BWShareRecordPtr& record : records) keepRecord(record);
}

// Looks through the cells still alive, including any that wait for reuse with their last record.
// Taking the cell's own object means that row and caller work on one record and not on two copies.
BWShareRecordPtr BWHistoryController::shownRecord(int64_t rowId) const {
  for (const auto& weak : mRecordCells) {
    auto cell = weak.lock();
    if (cell && cell->shareRecord() && cell->shareRecord()->rowId() == rowId)
      return cell->shareRecord();
  }
  return nullptr;
}

std::optional<std::size_t> BWHistoryController::indexOfRecord(
    const BWShareRecordPtr& record, std::optional<ui::IndexPath> hint) const {
  if (!record) return std::nullopt;
  const int64_t id = record->rowId();
  // The hint is only a shortcut: rows may have been inserted or removed since, so it counts only
  // if that row still has the same id. Otherwise the whole list is searched.
  if (hint && hint->row >= 0) {
    const RecordRow* shown = rowAt(static_cast<std::size_t>(hint->row));
    if (shown && shown->rowId == id) return static_cast<std::size_t>(hint->row);
  }
  for (std::size_t i = 0; i < mHistories.size(); ++i) {
    const RecordRow* entry = rowAt(i);
    if (entry && entry->rowId == id) return i;
  }
  return std::nullopt;
}

BWShareRecordPtr BWHistoryController::recordOfCell(BWHistoryCell& cell) const {
  // The record of an open panel comes first, so a command from the panel acts on that record even
  // if the cell's own is a different one.
  return cell.panelRecord() ? cell.panelRecord() : cell.shareRecord();
}

// Uses the selection as a tap: it opens the record itself and refuses the selection on every path.
std::optional<ui::IndexPath> BWHistoryController::tableViewWillSelectRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  const std::size_t row = static_cast<std::size_t>(std::max(0, ip.row));
  const RecordRow* summary = rowAt(row);
  if (!summary) return std::nullopt;  // a heading or the loading row
  // A received item that did not complete has nothing to open, so the tap only says so.
  if (summary->shareType == BWShareRecord::kShareTypeReceive &&
      summary->status != sdk::channel::STATUS_COMPLETED) {
    ui::Toast::show(view().get(), BWNotReceivedText(summary->name.value_or("")));
    return std::nullopt;
  }
  auto cell = std::dynamic_pointer_cast<BWHistoryCell>(table.cellForRowAtIndexPath(ip));
  if (cell && cell->bEdit) return std::nullopt;
  const BWShareRecordPtr record = recordAt(row);
  if (!record) {
    sayGone(summary->name.value_or(""));  // its history row has gone
    return std::nullopt;
  }
  openRecord(record, row);
  return std::nullopt;  // no row stays selected
}

// The table's question about editing serves to show the row's own commands; the answer None keeps
// the table's own editing control away.
ui::EditingStyle BWHistoryController::tableViewEditingStyleForRowAtIndexPath(ui::TableView& table,
                                                                             ui::IndexPath ip) {
  if (rowAt(static_cast<std::size_t>(std::max(0, ip.row)))) {
    if (auto cell = std::dynamic_pointer_cast<BWHistoryCell>(table.cellForRowAtIndexPath(ip))) {
      cell->showEditCommand(cell->actionButton.lock().get());
    }
  }
  return ui::EditingStyle::None;
}

// --------------------------------------------------------------------------- erasing

void BWHistoryController::earseRecord(BWHistoryCell& cell) {
  const BWShareRecordPtr record = recordOfCell(cell);
  const std::optional<std::size_t> found =
      indexOfRecord(record, tableView->indexPathForCell(&cell));
  // A record no longer in the list, as after a second command for the same row, is left alone.
  if (!found) return;
  const std::size_t row = *found;
  std::vector<ui::IndexPath> rows{{0, static_cast<int>(row)}};
  // The day's heading goes with its only record.
  bool heading = false;
  if (row > 0 && isHeading(mHistories[row - 1])) {
    // The heading goes if nothing or another heading follows the record. In a list of heading,
    // record, heading, record, erasing row 1 finds headings at 0 and 2, so rows 1 and 0 both go.
    heading = row + 1 == mHistories.size() || isHeading(mHistories[row + 1]);
  }
  mHistories.erase(mHistories.begin() + static_cast<std::ptrdiff_t>(row));
  mKeptRecords.erase(record->rowId());
  if (heading) {
    // The record was erased first, so the heading before it still has the index row - 1. The row
    // numbers collected for the table are those from before either removal.
    mHistories.erase(mHistories.begin() + static_cast<std::ptrdiff_t>(row - 1));
    rows.push_back({0, static_cast<int>(row - 1)});
  }
  // The rows go in the background: a busy database must not hold the screen. When they cannot
  // go, the list is read again rather than show a history the database does not hold.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The record is captured strongly and the screen weakly: the deletion is carried out even if the
  // screen closes, and only the report of a failure is then lost.
  BWThreadUtils::backAsyncRun([record, weak] {
    if (BWHistoryService::deleteRecord(*record)) return;
    BWThreadUtils::mainAsyncRun([weak] {
      if (auto self = std::static_pointer_cast<BWHistoryController>(weak.lock()))
        self->eraseFailed();
    });
  });
  BWDataCollection::delOneHistory();
  // The list must be shortened before this call, because the table takes its number of rows from
  // it.
  tableView->deleteRowsAtIndexPaths(rows);
}

void BWHistoryController::eraseFailed() {
  toast("erase_record_failed");
  reloadHistory();
}

// -------------------------------------------------------------------------- clearing

void BWHistoryController::clickEmpty() {
  // The dialog can outlast the screen, so its handler holds it weakly and does nothing once it is
  // gone.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto clear = [weak](const std::any&) {
    if (auto self = std::static_pointer_cast<BWHistoryController>(weak.lock()))
      self->emptyHistory();
  };
  AlertView::initWithTitle(BWUtils::systemDisplayName(), BWLocalizedString("confirm_clear_cache"),
                           BWLocalizedString("cancel"), {}, {},
                           {{BWLocalizedString("ok"), clear, {}}})
      ->show();
}

void BWHistoryController::emptyHistory() {
  hideActivity();
  mActivity = ui::Toast::show(view().get(), "", 0, true);
  // The loader is only cancelled here and is dropped when the clearing has ended, by the success
  // path directly or by reloadHistory after a failure.
  if (mHistoryService) mHistoryService->setCancel(true);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto clear = services().clearHistory;
  auto done = [weak](bool cleared) {
    auto self = std::static_pointer_cast<BWHistoryController>(weak.lock());
    if (!self) return;
    if (!cleared) {
      // Nothing was deleted: the history is shown again as the database holds it.
      self->hideActivity();
      self->toast("clear_history_failed");
      self->reloadHistory();
      return;
    }
    // Order matters: without a loader and without entries the table reloads to no rows at all, not
    // even the loading row.
    self->dropHistoryService();
    self->mHistories.clear();
    self->mKeptRecords.clear();
    // Cleared together with the new generation, for the reason given in loadData: answers still on
    // their way will not remove their ids.
    self->mReadingAhead.clear();
    ++self->mGeneration;  // batches of the stopped load still queued are not shown
    self->tableView->reloadData();
    self->hideActivity();
    self->setButtonsHidden(true);
  };
  if (clear) {
    clear(done);
  } else {
    // With no clearing service nothing has been deleted, so it is treated as a failure and the
    // list is read again.
    done(false);
  }
}

// Goes to the screen of received files where the storyboard has a way there, and otherwise opens
// the folder that holds them.
void BWHistoryController::clickManager() {
  if (ui::Storyboard::shared().hasTransition(className(), "history_files")) {
    performSegueWithIdentifier("history_files", nullptr);
    return;
  }
  previewOrOpen(BWUtils::dirOfRemoteStoreRoot());
}

// --------------------------------------------------------------------------- leaving

void BWHistoryController::clickBack() {
  closeMe();
  // Stops the reading now and does not wait for the destructor, which may come later if something
  // still holds the screen.
  dropHistoryService();
}

// Tells whether any panel was open, which backAction needs to decide what the press means.
bool BWHistoryController::closeOpenPanels() {
  bool closed = false;
  for (const auto& weak : mRecordCells) {
    auto cell = weak.lock();
    if (!cell || !cell->panelButton()) continue;
    auto outside = cell->panelButton();
    cell->action(*outside);  // as a press outside the panel: no command
    closed = true;
  }
  return closed;
}

// With a panel open, the first press closes only the panel and the next one leaves the screen.
// Either way the press is reported as handled.
bool BWHistoryController::backAction() {
  if (!closeOpenPanels()) clickBack();
  return true;
}

void BWHistoryController::viewWillDisappear(bool animated) {
  // A panel lies on the window, above every screen: it must not outlive this one.
  closeOpenPanels();
  BWViewController::viewWillDisappear(animated);
}

// Takes the key of a localized text, not the text itself.
void BWHistoryController::toast(const std::string& key) {
  ui::Toast::show(view().get(), BWLocalizedString(key));
}
