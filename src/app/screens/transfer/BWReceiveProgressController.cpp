/*
 * Keeps the records of one sender and drives the table, the title and the import panel from them.
 * mHistoryIds holds the row order and mReceivedItems the record for each id; both must change
 * together, as the table takes its row count from the first and its contents from the second.
 * Service callbacks resolve a reported record to the listed one, write progress or status into it,
 * refresh its cell if there is one, then scroll and recount. The receive delegate is set before
 * the sender is accepted, and is kept on disappearing while mContinueObserve is set.
 */
#include "app/screens/transfer/BWReceiveProgressController.h"

#include <mutex>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/transfer/BWProgressScreens.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "app/screens/transfer/BWSendProgressCell.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentType.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// Failure counts as finished too, so a failed record does not hold back the title's count or the
// import panel.
bool finishedRecord(const BWRecord& record) {
  const int32_t status = BWRecord::statusOfRecord(record);
  return status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED;
}

// Written out rather than as the negation of finishedRecord: a status outside these four belongs
// to neither group, so it is neither counted as done nor cancelled.
bool unfinishedRecord(const BWRecord& record) {
  const int32_t status = BWRecord::statusOfRecord(record);
  return status == sdk::channel::STATUS_NEW || status == sdk::channel::STATUS_TRANSFERRING;
}

// The moment of the last automatic scroll, for the whole process.
std::mutex gScrollMutex;
// Empty until the first scroll, which therefore is not held back. Read and written under
// gScrollMutex.
std::optional<platform::dispatch::Clock::time_point> gLastScroll;

}  // namespace

BWReceiveProgressController::BWReceiveProgressController() { sceneId = kSceneId; }

void BWReceiveProgressController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWReceiveProgressController>(); });
  board.registerNib(BWReceiveProgressCell::kReuseId, [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWReceiveProgressCell>()};
  });
  // viewDidLoad loads the panel by name, so its nib is registered along with the scene.
  BWRegisterReceiveImportViewNib();
}

void BWReceiveProgressController::loadView() {
  auto root = makeRootView(&BWReceiveProgressController::layoutScreen);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
}

void BWReceiveProgressController::viewDidLoad() {
  auto banner = bwtransfer::addBanner(*view());
  bwtransfer::addBannerBack(*banner, "btnBack", [this] { clickBack(); });
  lblTitle = bwtransfer::addBannerTitle(
      *banner, isPad(),
      ui::formatLocalized("%@ %@", {BWLocalizedString("recv_from"),
                                    BWReceiverSet::displayName(mShareSender.get())}));
  activityIndicator = bwtransfer::addBannerSpinner(*banner);

  contentView = std::make_shared<ui::View>();
  contentView->setOutlet("contentView");
  view()->addSubview(contentView);
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  tableView->setOutlet("tableView");
  tableView->rowHeight = BWReceiveProgressCell::kRowHeight;
  tableView->allowsSelection = false;
  contentView->addSubview(tableView);
  // shared_from_this needs an object already owned by a shared_ptr, which the factory in
  // registerScene provides through make_shared.
  auto self = std::static_pointer_cast<BWReceiveProgressController>(shared_from_this());
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));

  // The panel is built here but not added to contentView; updateStatus does that once its
  // conditions hold. If the nib yields no panel, one is constructed directly, so importView is not
  // null afterwards.
  auto panel = std::dynamic_pointer_cast<BWReceiveImportView>(
      BWUtils::loadNibNamed("BWReceiveImportView", this));
  importView = panel ? panel : std::make_shared<BWReceiveImportView>();
  importView->tableView = tableView;
  importView->initlize();
  layoutScreen();
}

void BWReceiveProgressController::layoutScreen() {
  // Layout can be asked for before viewDidLoad has built the parts. The title and the spinner are
  // created before contentView, so this one check covers them as well.
  if (!contentView) return;
  const ui::Rect b = view()->bounds();
  if (auto* banner = view()->viewWithOutlet("banner"))
    banner->setFrame({0, 0, b.size.width, bwtransfer::bannerHeight()});
  if (auto* back = view()->viewWithOutlet("btnBack"))
    back->setFrame({0, bwtransfer::bannerTop(), 80, bwtransfer::kBannerBarHeight});
  lblTitle->setFrame({80, bwtransfer::bannerTop(), std::max(0.0, b.size.width - 160),
                      bwtransfer::kBannerBarHeight});
  activityIndicator->setFrame({b.size.width - 40, bwtransfer::bannerTop() + 12, 20, 20});
  contentView->setFrame({0, bwtransfer::bannerHeight(), b.size.width,
                         std::max(0.0, b.size.height - bwtransfer::bannerHeight())});
  // The banner spans the window; the import panel and the list keep to a readable column in a
  // wide one.
  const ui::Rect c = contentView->bounds();
  const BWColumn column = BWReadableColumn(c.size.width);
  // importView joins the layout only once shown; the table then starts kHeight (50) lower and
  // loses the same height, so the panel covers no row.
  if (mPanelShown) {
    importView->setFrame({column.x, 0, column.width, BWReceiveImportView::kHeight});
    tableView->setFrame({column.x, BWReceiveImportView::kHeight, column.width,
                         std::max(0.0, c.size.height - BWReceiveImportView::kHeight)});
  } else {
    tableView->setFrame({column.x, 0, column.width, c.size.height});
  }
}

// Registering here, ahead of the accept in viewDidAppear, means the callbacks that follow
// acceptance already reach this screen.
void BWReceiveProgressController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  auto sharing = BWTransferSharing::current();
  if (sharing.setReceiveDelegate) {
    sharing.setReceiveDelegate(
        std::dynamic_pointer_cast<BWShareServiceReceiveDelegate>(shared_from_this()));
  }
}

void BWReceiveProgressController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  if (mShareSender) acceptSender(mShareSender);
  BWUtils::disableScreenSaver(true);
  tableView->reloadData();
  // Arms one scroll to the first row of a new batch; the first progress report or final result
  // disarms it.
  mNeedScrollReceived = true;
  // The flag covers a single disappearance, so it is cleared once the screen is back.
  mContinueObserve = false;
}

void BWReceiveProgressController::viewWillDisappear(bool animated) {
  BWViewController::viewWillDisappear(animated);
  BWUtils::disableScreenSaver(false);
  if (mContinueObserve) return;
  auto sharing = BWTransferSharing::current();
  // Clears the delegate only if it is still this screen. Another screen may have registered itself
  // meanwhile, and clearing blindly would cut it off.
  if (sharing.setReceiveDelegate && sharing.receiveDelegate &&
      sharing.receiveDelegate().get() == static_cast<BWShareServiceReceiveDelegate*>(this)) {
    sharing.setReceiveDelegate(nullptr);
  }
}

bool BWReceiveProgressController::backAction() {
  clickBack();
  return true;
}

// The job holds only the user, so it can finish after the screen is gone.
void BWReceiveProgressController::acceptSender(const BWUserInfoPtr& user) {
  if (!user) return;
  BWThreadUtils::backAsyncRun([user] {
    auto sharing = BWTransferSharing::current();
    if (sharing.acceptUser) sharing.acceptUser(user, true);
  });
}

void BWReceiveProgressController::remoteUserChanged(const BWUserInfoPtr& user, int32_t event) {
  if (user && event == static_cast<int32_t>(sdk::channel::UserEventType::Connect) &&
      user->isPending()) {
    acceptSender(user);
  }
}

// The first arrival of an id fixes its row. A known id is ignored, which keeps mHistoryIds free of
// duplicates and the two containers the same size.
void BWReceiveProgressController::addRecord(const BWRecordPtr& record) {
  const std::string id = BWRecord::historyIdOfRecord(*record);
  if (mReceivedItems.count(id)) return;
  mHistoryIds.push_back(id);
  mReceivedItems[id] = record;
}

// The id must not be listed yet: addRecord would ignore it, and the table would be told of a row
// that the data lacks. listedRecord looks it up first.
ui::IndexPath BWReceiveProgressController::addShareRecord(const BWRecordPtr& record) {
  const ui::IndexPath ip{0, static_cast<int>(mHistoryIds.size())};
  addRecord(record);
  tableView->insertRowsAtIndexPaths({ip});
  return ip;
}

// Known ids get the new record object and a reload, new ones are appended. With three rows, a
// batch of one new id and the id at row 1 inserts row 3 and reloads row 1. The result names only
// the inserted rows.
std::vector<ui::IndexPath> BWReceiveProgressController::addShareRecords(
    const std::vector<BWRecordPtr>& records) {
  std::vector<ui::IndexPath> added;
  std::vector<std::string> reload;
  for (const auto& record : records) {
    if (!record || !record->getRecord()) continue;
    const std::string id = BWRecord::historyIdOfRecord(*record);
    if (mReceivedItems.count(id)) {
      mReceivedItems[id] = record;
      reload.push_back(id);
    } else {
      addRecord(record);
      added.push_back({0, static_cast<int>(mHistoryIds.size()) - 1});
    }
  }
  // Insertion comes before the reloads so that the table knows the new rows; an id given twice in
  // one batch is both inserted and reloaded.
  if (!added.empty()) tableView->insertRowsAtIndexPaths(added);
  for (const auto& id : reload) {
    for (std::size_t i = 0; i < mHistoryIds.size(); ++i) {
      if (mHistoryIds[i] == id) tableView->reloadRowsAtIndexPaths({{0, static_cast<int>(i)}});
    }
  }
  return added;
}

BWRecordPtr BWReceiveProgressController::getRecordByIndex(int row) const {
  // The sign is tested before the cast, as a negative row would turn into a huge unsigned number.
  if (row < 0 || static_cast<std::size_t>(row) >= mHistoryIds.size()) return nullptr;
  return getRecordByHistoryId(mHistoryIds[row]);
}

BWRecordPtr BWReceiveProgressController::getRecordByHistoryId(const std::string& id) const {
  auto it = mReceivedItems.find(id);
  return it == mReceivedItems.end() ? nullptr : it->second;
}

// Compares object addresses, so another record object with the same history id is not found.
std::optional<int> BWReceiveProgressController::getIndexForRecord(const BWRecord& record) const {
  for (std::size_t i = 0; i < mHistoryIds.size(); ++i) {
    auto it = mReceivedItems.find(mHistoryIds[i]);
    if (it != mReceivedItems.end() && it->second.get() == &record) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<ui::IndexPath> BWReceiveProgressController::indexPathByShareRecord(
    const BWRecord& record) const {
  return bwtransfer::rowOfRecord(mHistoryIds, record);
}

bool BWReceiveProgressController::atLastPosition(const BWRecord& record) const {
  // The empty test must come first, because back() on an empty vector is undefined.
  return !mHistoryIds.empty() && mHistoryIds.back() == BWRecord::historyIdOfRecord(record);
}

// Lets one automatic scroll through per kScrollInterval (0.4 s) and returns false for the rest.
// After a scroll at 1.0 s, a call at 1.3 s is dropped and one at 1.5 s goes through. Dropped calls
// do not move the stored time.
bool BWReceiveProgressController::scrollToIndexPath(ui::IndexPath ip) {
  const auto now = platform::dispatch::Dispatcher::shared()->clock()->now();
  {
    std::lock_guard<std::mutex> lock(gScrollMutex);
    if (gLastScroll && now - *gLastScroll < std::chrono::duration<double>(kScrollInterval))
      return false;
    gLastScroll = now;
  }
  tableView->scrollToRowAtIndexPath(ip, ui::ScrollPosition::Middle, true);
  return true;
}

// Five completed, one failed and two transferring records give {6, 8}.
std::pair<int, int> BWReceiveProgressController::counts() const {
  int done = 0;
  for (const auto& [id, record] : mReceivedItems) {
    if (finishedRecord(*record)) ++done;
  }
  return {done, static_cast<int>(mReceivedItems.size())};
}

bool BWReceiveProgressController::importPanelShown() const { return mPanelShown; }

void BWReceiveProgressController::updateStatus() {
  bwtransfer::stopBannerSpinner(*activityIndicator);
  const auto [done, total] = counts();
  lblTitle->setText(ui::formatLocalized(
      "%@ %@ (%d/%d)",
      {BWLocalizedString("recv_from"), BWReceiverSet::displayName(mShareSender.get()),
       int64_t(done), int64_t(total)}));
  // mReceivedContact includes failed contacts while contacts() does not: eight contacts of which
  // two failed reach the threshold of 8, and the panel offers six. If all failed, the empty list
  // keeps it away. Once shown it stays, since nothing here resets mPanelShown.
  if (done == total && mReceivedContact >= kContactsForPanel && !importView->contacts().empty()) {
    if (!mPanelShown) {
      mPanelShown = true;
      contentView->addSubview(importView);
    }
    layoutScreen();
  }
}

void BWReceiveProgressController::shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) {
  auto added = addShareRecords(records);
  updateStatus();
  if (mNeedScrollReceived && !added.empty()) scrollToIndexPath(added.front());
}

// The service may report a different object with the same history id. Callers must write to the
// returned record, as that is the one the rows and the counts read.
std::pair<BWRecordPtr, std::optional<ui::IndexPath>> BWReceiveProgressController::listedRecord(
    const BWRecordPtr& record) {
  if (auto listed = getRecordByHistoryId(BWRecord::historyIdOfRecord(*record))) {
    return {listed, indexPathByShareRecord(*listed)};
  }
  const ui::IndexPath added = addShareRecord(record);
  return {record, added};
}

void BWReceiveProgressController::shareRecordReceivedTotal(const BWRecordPtr& record,
                                                           uint64_t received, uint64_t total) {
  // Progress that arrives after the status has left STATUS_TRANSFERRING is dropped, so it cannot
  // overwrite a final result or list a removed row again.
  if (!record || !record->getRecord() ||
      BWRecord::statusOfRecord(*record) != sdk::channel::STATUS_TRANSFERRING) {
    return;
  }
  auto [listed, ip] = listedRecord(record);
  listed->setProgress(received);
  if (ip) {
    // A row scrolled out of sight may have no cell; the progress stored above appears when the row
    // is bound again.
    if (auto cell = std::dynamic_pointer_cast<BWReceiveProgressCell>(
            tableView->cellForRowAtIndexPath(*ip))) {
      cell->updateProgressTotal(received, total);
    }
  }
  mNeedScrollReceived = false;
  // The list does not move under the user's finger or while it is still gliding. The title is
  // refreshed only when a scroll went through, which limits recounting during frequent reports.
  if (ip && !tableView->isTracking() && !tableView->isDragging() && !tableView->isDecelerating()) {
    if (scrollToIndexPath(*ip)) updateStatus();
  }
}

void BWReceiveProgressController::shareRecordReceiveResultWithErrorIsThumbnail(
    const BWRecordPtr& record, bool success, int32_t errorCode, bool thumbnail) {
  if (!record || !record->getRecord()) return;
  auto [listed, ip] = listedRecord(record);
  auto cell =
      ip ? std::dynamic_pointer_cast<BWReceiveProgressCell>(tableView->cellForRowAtIndexPath(*ip))
         : nullptr;
  // A thumbnail's arrival is not the record's result: it changes the picture and leaves status,
  // counts and title alone.
  if (thumbnail) {
    if (cell) cell->imgThumbnail->setImage(bwtransfer::recordThumbnail(*listed));
    return;
  }
  mNeedScrollReceived = false;
  if (success) {
    BWRecord::setWithStatus(*listed, sdk::channel::STATUS_COMPLETED);
  } else {
    listed->setErrorCode(errorCode);
    BWRecord::setWithStatus(*listed, sdk::channel::STATUS_FAILED);
  }
  // Rebinding must follow the status and error code, because updateBtn picks the button and the
  // error text from them.
  if (cell) cell->setRecord(listed);
  if (ip) scrollToIndexPath(*ip);
  BWDataCollection::onReceiveItemWithResult(*listed, success);
  if (BWRecord::recordTypeOfRecord(*record) == 0 &&
      bwtransfer::effectiveContentType(*record) == sdk::content::CONTENT_TYPE_CONTACT) {
    ++mReceivedContact;
    // Only a contact that arrived whole can be imported from the panel.
    if (success) importView->addShareRecord(listed);
  }
  // The title follows every final result, scrolled to or not.
  updateStatus();
}

void BWReceiveProgressController::shareRecordItemCompleteRawItemIdItemPath(
    const BWRecordPtr& record, const std::string& itemId, const std::string& itemPath) {
  if (!record) return;
  // A weak pointer lets the screen go while the job waits, in which case the import is skipped.
  // Once started, the job holds the screen until the import returns.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  BWThreadUtils::backAsyncRun([weak, record, itemId, itemPath] {
    if (auto self = std::static_pointer_cast<BWReceiveProgressController>(weak.lock())) {
      self->importShareRecordContentIdReceivedRawFile(record, itemId, itemPath);
    }
  });
}

void BWReceiveProgressController::removeItem(const BWRecordPtr& record) {
  // Unfinished records stay, since the service may still report on them. The id leaves both
  // containers before the reload, so the table does not ask for a row without a record. Removing a
  // failed record at 6/8 gives 5/7.
  if (!record || !record->getRecord() || !finishedRecord(*record)) return;
  const std::string id = BWRecord::historyIdOfRecord(*record);
  if (!mReceivedItems.erase(id)) return;
  mHistoryIds.erase(std::remove(mHistoryIds.begin(), mHistoryIds.end(), id), mHistoryIds.end());
  tableView->reloadData();
  updateStatus();
}

void BWReceiveProgressController::clickBack() {
  const std::string language = BWUtils::preferredLanguage();
  bool unfinished = false;
  for (const auto& [id, record] : mReceivedItems)
    unfinished = unfinished || unfinishedRecord(*record);
  // The survey needs an unfinished record and a language that is exactly "zh-Hans" or starts with
  // "en": "en-GB" qualifies, "zh-Hant" does not. Otherwise the screen cancels and leaves at once.
  if ((language == "zh-Hans" || language.rfind("en", 0) == 0) && unfinished) {
    showSurveyActionSheet();
    return;
  }
  cancelUncompletedRecords();
  if (auto* main = bwtransfer::mainScreenIn(navigationController()))
    navigationController()->popToViewController(main, true);
}

void BWReceiveProgressController::cancelUncompletedRecords() {
  for (const auto& [id, record] : mReceivedItems) {
    if (!unfinishedRecord(*record)) continue;
    // A plain copy, because a lambda cannot capture a structured binding before C++20. It also
    // keeps the record alive until its job has run.
    auto r = record;
    BWThreadUtils::backAsyncRun([r] {
      auto sharing = BWTransferSharing::current();
      if (sharing.cancelReceive) sharing.cancelReceive(r);
    });
  }
}

void BWReceiveProgressController::showSurveyActionSheet() {
  // The sheet's callback holds the screen weakly, so an answer given after the screen is gone does
  // nothing. Cancelling and leaving wait for the answer.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  bwtransfer::showCancelSurvey(*view(), [weak](int reason) {
    auto self = std::static_pointer_cast<BWReceiveProgressController>(weak.lock());
    if (!self) return;
    BWDataCollection::cancelTransmitReasonIsSending(reason, false);
    self->cancelUncompletedRecords();
    if (auto* main = bwtransfer::mainScreenIn(self->navigationController())) {
      self->navigationController()->popToViewController(main, true);
    }
  });
}

int BWReceiveProgressController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(mHistoryIds.size());
}

std::shared_ptr<ui::TableViewCell> BWReceiveProgressController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<BWReceiveProgressCell>(
      table.dequeueReusableCell(BWReceiveProgressCell::kReuseId));
  // Without a reusable cell of the right class a new one is made, so the table gets a cell in
  // either case.
  if (!cell) cell = std::make_shared<BWReceiveProgressCell>();
  // A photo or video imported into the library has its picture set when its asset came.
  auto record = getRecordByIndex(ip.row);
  // The delegate is set at each binding, because a new cell has none. The cell keeps it weakly, so
  // rows do not hold the screen alive.
  cell->delegate = std::dynamic_pointer_cast<BWReceiveProgressCellDelegate>(shared_from_this());
  cell->setRecord(record);
  cell->setTag(ip.row);
  return cell;
}
