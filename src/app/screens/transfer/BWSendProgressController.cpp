/*
 * Runs the send screen from handing over the selection to leaving it. viewWillAppear registers for
 * service reports and may merge contacts, and the first viewDidAppear sends the items and turns
 * the returned records into rows. Row order lives in mHistoryIds and the records in mSendItems
 * under the same ids, so both must change together and before the table is told. Service reports
 * are matched to rows by id and refresh the record, the visible cell and the title. The enabled
 * state of btnRepick also steers the exits: it decides between going on directly and asking the
 * survey first.
 */
#include "app/screens/transfer/BWSendProgressController.h"

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactExporter.h"
#include "app/screens/transfer/BWProgressScreens.h"
#include "app/screens/transfer/BWReceiverSet.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr double kBarHeight = 56;

// A failed record counts as finished too, both for the title and for whether its row may be
// removed.
bool finished(const BWRecord& record) {
  const int32_t status = BWRecord::statusOfRecord(record);
  return status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED;
}

}  // namespace

BWSendProgressController::BWSendProgressController() { sceneId = kSceneId; }

// The transitions name their source screens by class name, so these strings must match what those
// screens report.
void BWSendProgressController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWSendProgressController>(); });
  board.registerTransition("BWScanReceiverController", "send_progress", kSceneId,
                           ui::SegueKind::Push);
  board.registerTransition(BWPickerContinuation::kPickerClass, "continue_send", kSceneId,
                           ui::SegueKind::Push);
  board.registerTransition("BWSendProgressController", "go_main", bwtransfer::kMainScene,
                           ui::SegueKind::ReturnToExisting);
  board.registerNib(BWSendProgressCell::kReuseId, [](void*) {
    return std::vector<std::shared_ptr<ui::View>>{std::make_shared<BWSendProgressCell>()};
  });
}

void BWSendProgressController::loadView() {
  auto root = makeRootView(&BWSendProgressController::layoutScreen);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
}

void BWSendProgressController::viewDidLoad() {
  auto banner = bwtransfer::addBanner(*view(), ui::Rect{0, 0, 320, bwtransfer::bannerHeight()});
  btnClose = bwtransfer::addBannerBack(*banner, "btnClose", [this] { clickClose(); });
  lblTitle = bwtransfer::addBannerTitle(*banner, isPad());
  activityIndicator = bwtransfer::addBannerSpinner(*banner);

  tableView = std::make_shared<ui::TableView>(ui::Rect{0, bwtransfer::bannerHeight(), 320, 400});
  tableView->setOutlet("tableView");
  tableView->rowHeight = BWSendProgressCell::kRowHeight;
  tableView->allowsSelection = false;
  view()->addSubview(tableView);
  // The cast goes through the concrete class because the table interfaces are unrelated to the
  // view controller base. shared_from_this needs an owner, so this cannot move into the
  // constructor.
  auto self = std::static_pointer_cast<BWSendProgressController>(shared_from_this());
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));

  auto bar = std::make_shared<ui::View>();
  bar->setOutlet("toolBar");
  bar->setBackgroundColor(ui::Color::white());
  bar->setBorder(ui::Color::rgb(220, 224, 230), 1);
  view()->addSubview(bar);
  auto makeButton = [&](const char* outlet, const std::string& text, const char* background) {
    auto b = std::make_shared<ui::Button>();
    b->setOutlet(outlet);
    b->setTitle(text);
    b->setTitleColor(ui::Color::white());
    b->setTitleColor(ui::Color::rgb(235, 235, 235), ui::StateDisabled);
    b->setBackgroundImage(ui::UiImage::named(background)->stretchable(6, 6));
    b->setFont(platform::Font{"Sans", 15, true});
    bar->addSubview(b);
    return b;
  };
  btnRepick = makeButton("btnRepick", BWLocalizedString("send_more"), "bg_button_blue");
  // Shares its handler with the back button; clickClose tells the cases apart by whether btnRepick
  // is enabled.
  btnRepick->addAction(ui::TouchUpInside, [this](ui::Control&) { clickClose(); });
  // Stays disabled until the listed records are finished, nothing could be sent, or the receiver
  // is lost.
  btnRepick->setEnabled(false);
  btnRepick->setHidden(!mPermitContinueSend);
  btnOver = makeButton("btnOver", BWLocalizedString("finish"), "bg_button_orange");
  btnOver->addAction(ui::TouchUpInside, [this](ui::Control&) { clickOver(); });

  // A negative total leaves the counts out of the title, since no records exist yet.
  setTitleCounts(-1, -1);
  layoutScreen();
}

// Places the screen's views for the current bounds. It has to run again whenever btnRepick is
// shown or hidden, because that changes how the bottom buttons share the bar.
void BWSendProgressController::layoutScreen() {
  // The layout can be asked for before viewDidLoad has made the views.
  if (!tableView) return;
  const ui::Rect b = view()->bounds();
  if (auto* banner = view()->viewWithOutlet("banner"))
    banner->setFrame({0, 0, b.size.width, bwtransfer::bannerHeight()});
  btnClose->setFrame({0, bwtransfer::bannerTop(), 80, bwtransfer::kBannerBarHeight});
  activityIndicator->setFrame({b.size.width - 40, bwtransfer::bannerTop() + 12, 20, 20});
  lblTitle->setFrame({80, bwtransfer::bannerTop(), std::max(0.0, b.size.width - 160),
                      bwtransfer::kBannerBarHeight});
  // The banner and the tool bar span the window; the list and the bar's buttons keep to a
  // readable column in a wide one.
  const BWColumn column = BWReadableColumn(b.size.width);
  tableView->setFrame({column.x, bwtransfer::bannerHeight(), column.width,
                       std::max(0.0, b.size.height - bwtransfer::bannerHeight() - kBarHeight)});
  if (auto* bar = view()->viewWithOutlet("toolBar"))
    bar->setFrame({0, b.size.height - kBarHeight, b.size.width, kBarHeight});
  const double gap = 12;
  if (btnRepick->hidden()) {
    btnOver->setFrame({column.x + gap, 8, column.width - 2 * gap, kBarHeight - 16});
  } else {
    // Three gaps of 12 surround two equal buttons: in a column 320 wide each gets 142, the first
    // from 12 to 154 and the second from 166 to 308.
    const double half = (column.width - 3 * gap) / 2;
    btnRepick->setFrame({column.x + gap, 8, half, kBarHeight - 16});
    btnOver->setFrame({column.x + 2 * gap + half, 8, half, kBarHeight - 16});
  }
}

// Shows the receiver's name, with the counts added when the total is zero or more, as in "(2/5)".
void BWSendProgressController::setTitleCounts(int finishedCount, int total) {
  const std::string name = BWReceiverSet::displayName(mReceiver.get());
  if (total < 0) {
    lblTitle->setText(ui::formatLocalized("%@ %@", {BWLocalizedString("send_to"), name}));
  } else {
    lblTitle->setText(ui::formatLocalized(
        "%@ %@ (%d/%d)",
        {BWLocalizedString("send_to"), name, int64_t(finishedCount), int64_t(total)}));
  }
}

void BWSendProgressController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  auto sharing = BWTransferSharing::current();
  // The service hooks are optional callables, so each is tested before it is called.
  if (sharing.setSendDelegate) {
    sharing.setSendDelegate(
        std::dynamic_pointer_cast<BWShareServiceSendDelegate>(shared_from_this()));
  }
  // Merging has to happen before the first send, as viewDidAppear hands over mItems as they stand.
  // A single item has nothing to merge with.
  if (!mSent && mItems.size() >= 2 && mReceiver &&
      BWContactExporter::receiverAcceptsMergedCard(*mReceiver)) {
    mItems = BWContactExporter::mergeSendContacts(mItems);
  }
  // The permission may have been set after the view was loaded, so the button is brought up to
  // date here.
  btnRepick->setHidden(!mPermitContinueSend);
  layoutScreen();
}

void BWSendProgressController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  // The selection goes once: coming back to this screen from a screen presented over it
  // (the side menu's) must not send it again.
  if (!mSent) {
    // Set before the service is called, so a second appearance finds the send already made.
    mSent = true;
    auto sharing = BWTransferSharing::current();
    std::vector<BWRecordPtr> records;
    if (sharing.sendObjs && mReceiver) records = sharing.sendObjs(mItems, mReceiver);
    insertPrepareRecords(records);
    if (records.empty()) {
      // Nothing could be offered: the screen stops waiting and lets the user leave.
      activityIndicator->stopAnimating();
      activityIndicator->setHidden(true);
      setTitleCounts(0, 0);
      // With no records there will be no result to enable the button, and updateStatus returns
      // early on an empty list.
      if (mPermitContinueSend) btnRepick->setEnabled(true);
    }
    updateStatus();
    BWDataCollection::trySendCount(static_cast<int32_t>(records.size()));
  }
  BWUtils::disableScreenSaver(true);
}

void BWSendProgressController::viewWillDisappear(bool animated) {
  auto sharing = BWTransferSharing::current();
  // Unregisters only while this screen is still the registered delegate, so that another screen
  // that has taken over keeps its reports.
  if (sharing.setSendDelegate && sharing.sendDelegate &&
      sharing.sendDelegate().get() == static_cast<BWShareServiceSendDelegate*>(this)) {
    sharing.setSendDelegate(nullptr);
  }
  BWUtils::disableScreenSaver(false);
  BWViewController::viewWillDisappear(animated);
}

bool BWSendProgressController::backAction() {
  clickClose();
  return true;
}

// Appends the records that are new to the list and returns their rows. Null or empty records and
// ids already listed are skipped: with two rows present, three records of which one is a duplicate
// give rows 2 and 3.
std::vector<ui::IndexPath> BWSendProgressController::insertPrepareRecords(
    const std::vector<BWRecordPtr>& records) {
  std::vector<ui::IndexPath> rows;
  for (const auto& record : records) {
    if (!record || !record->getRecord()) continue;
    const std::string id = BWRecord::historyIdOfRecord(*record);
    if (mSendItems.count(id)) continue;
    mSendItems[id] = record;
    mHistoryIds.push_back(id);
    rows.push_back({0, static_cast<int>(mHistoryIds.size()) - 1});
  }
  // The table reads its row count from mHistoryIds, so the ids are in place before the insertion
  // is announced.
  if (!rows.empty()) tableView->insertRowsAtIndexPaths(rows);
  return rows;
}

// An index outside the list gives null, which the cell accepts as having no record.
BWRecordPtr BWSendProgressController::getRecord(ui::IndexPath ip) const {
  if (ip.section != 0 || ip.row < 0 || static_cast<std::size_t>(ip.row) >= mHistoryIds.size())
    return nullptr;
  auto it = mSendItems.find(mHistoryIds[ip.row]);
  return it == mSendItems.end() ? nullptr : it->second;
}

// Relies on the share record's unique id being the same string as the history id the row was
// stored under.
BWRecordPtr BWSendProgressController::getRecordByShareRecordPtr(
    const sdk::channel::ShareRecordPtr& record) const {
  if (!record) return nullptr;
  auto it = mSendItems.find(record->getUniqueId());
  return it == mSendItems.end() ? nullptr : it->second;
}

std::optional<ui::IndexPath> BWSendProgressController::indexPathByShareRecord(
    const BWRecord& record) const {
  return bwtransfer::rowOfRecord(mHistoryIds, record);
}

// Gives finished and total: one completed, one failed and one running record make 2 of 3.
std::pair<int, int> BWSendProgressController::counts() const {
  int done = 0;
  for (const auto& id : mHistoryIds) {
    auto it = mSendItems.find(id);
    if (it != mSendItems.end() && finished(*it->second)) ++done;
  }
  return {done, static_cast<int>(mHistoryIds.size())};
}

void BWSendProgressController::updateStatus() {
  // Without rows the title and the button are left to the callers that handle the empty list.
  if (mSendItems.empty()) return;
  bwtransfer::stopBannerSpinner(*activityIndicator);
  const auto [done, total] = counts();
  // Sending more is offered once no listed record is still running, and withdrawn again if a new
  // one joins.
  if (mPermitContinueSend) btnRepick->setEnabled(done == total);
  setTitleCounts(done, total);
}

void BWSendProgressController::scrollToIndexPath(ui::IndexPath ip) {
  // A flood of progress reports for one row scrolls it once.
  if (mLastScrolledRow == ip.row) return;
  mLastScrolledRow = ip.row;
  tableView->scrollToRowAtIndexPath(ip, ui::ScrollPosition::Middle, true);
}

// Stores the sent bytes in the record first, so a row that is off screen shows the right progress
// when it is next filled.
void BWSendProgressController::shareRecordSentTotal(const sdk::channel::ShareRecordPtr& record,
                                                    uint64_t sent, uint64_t total) {
  if (sent == 0) return;  // the start of a record
  auto listed = getRecordByShareRecordPtr(record);
  // Reports for unknown or removed records, and late ones for records no longer transferring, are
  // dropped here.
  if (!listed || BWRecord::statusOfRecord(*listed) != sdk::channel::STATUS_TRANSFERRING) return;
  listed->setProgress(sent);
  auto ip = indexPathByShareRecord(*listed);
  if (!ip) return;
  // The cast also covers a row without a cell at the moment; it yields null and only the cell
  // update is skipped.
  if (auto cell =
          std::dynamic_pointer_cast<BWSendProgressCell>(tableView->cellForRowAtIndexPath(*ip))) {
    cell->updateProgressTotal(sent, total);
  }
  scrollToIndexPath(*ip);
}

// Applies the result of one record. The error code is stored before the cell is refilled, since
// the cell chooses between bar and error text by that code.
void BWSendProgressController::shareRecordSendResultWithError(
    const sdk::channel::ShareRecordPtr& record, bool success, int32_t errorCode) {
  auto listed = getRecordByShareRecordPtr(record);
  if (!listed) return;
  if (!success) listed->setErrorCode(errorCode);
  if (!success && errorCode == sdk::channel::ERROR_CODE_PEER_DISCONNECTED) {
    // Takes the place of updateStatus here, as it sets the title and the button itself.
    onPeerDisconnected();
  } else {
    updateStatus();
  }
  if (auto ip = indexPathByShareRecord(*listed)) {
    if (auto cell =
            std::dynamic_pointer_cast<BWSendProgressCell>(tableView->cellForRowAtIndexPath(*ip))) {
      cell->setRecordWithReceiver(listed, mReceiver ? mReceiver->deviceId() : std::string());
    }
    // Progress reports have probably scrolled to this row already; forgetting that lets the result
    // bring it into view again.
    mLastScrolledRow.reset();
    scrollToIndexPath(*ip);
  }
  BWDataCollection::onSendWithResultWithErrorCode(*listed, success, errorCode);
}

void BWSendProgressController::onPeerDisconnected() {
  // On the main loop, where the rows read these fields.
  for (const auto& id : mHistoryIds) {
    auto it = mSendItems.find(id);
    // Records that had already completed or failed keep their own result.
    if (it == mSendItems.end() || finished(*it->second)) continue;
    it->second->setErrorCode(sdk::channel::ERROR_CODE_PEER_DISCONNECTED);
    BWRecord::setWithStatus(*it->second, sdk::channel::STATUS_FAILED);
  }
  // Going on is allowed now even if the picker had not permitted it, so clickClose can return
  // there without the survey.
  mPermitContinueSend = true;
  btnRepick->setHidden(false);
  btnRepick->setEnabled(true);
  // The button may just have become visible, so the bar has to be divided anew.
  layoutScreen();
  const int total = static_cast<int>(mHistoryIds.size());
  // The loop above has left no unfinished record, so the finished count equals the total.
  setTitleCounts(total, total);
  tableView->reloadData();
}

void BWSendProgressController::transProgressCellStop(BWSendProgressCell& cell) {
  if (cell.record()) removeItem(cell.record());
}

// Removes finished records only. A tap on a running one therefore just cancels it, and its row
// stays until a tap finds it failed.
void BWSendProgressController::removeItem(const BWRecordPtr& record) {
  if (!record || !record->getRecord() || !finished(*record)) return;
  removeRecord(record);
  updateStatus();
}

// Takes the record out of both containers and then out of the table, in that order, because the
// table counts its rows from them.
void BWSendProgressController::removeRecord(const BWRecordPtr& record) {
  auto ip = indexPathByShareRecord(*record);
  if (!ip) return;  // already gone
  // The map entry goes first, as its key is read from the id list that the next line shortens.
  mSendItems.erase(mHistoryIds[ip->row]);
  mHistoryIds.erase(mHistoryIds.begin() + ip->row);
  // The rows below move up by one, so the remembered number may now belong to another record.
  mLastScrolledRow.reset();
  tableView->deleteRowsAtIndexPaths({*ip});
  // updateStatus does nothing once the list is empty, so the title is set to zero here.
  if (mSendItems.empty()) setTitleCounts(0, 0);
}

int BWSendProgressController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(mHistoryIds.size());
}

std::shared_ptr<ui::TableViewCell> BWSendProgressController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<BWSendProgressCell>(
      table.dequeueReusableCell(BWSendProgressCell::kReuseId));
  if (!cell) cell = std::make_shared<BWSendProgressCell>();
  // Runs for new and reused cells alike; a reused one may still hold another record until this
  // call.
  cell->setRecordWithReceiver(getRecord(ip), mReceiver ? mReceiver->deviceId() : std::string());
  cell->delegate = std::dynamic_pointer_cast<BWSendProgressCellDelegate>(shared_from_this());
  return cell;
}

// Searches the navigation stack by class name. The controller is reported through the pointer even
// if the cast to the interface fails, so callers test the screen and the returned picker
// separately. Nothing is written when no picker is found, so callers start from null.
BWPickerContinuation* BWSendProgressController::findPicker(ui::ViewController** controller) const {
  auto* nav = navigationController();
  if (!nav) return nullptr;
  for (const auto& c : nav->viewControllers()) {
    if (std::string(c->className()) == BWPickerContinuation::kPickerClass) {
      if (controller) *controller = c.get();
      return dynamic_cast<BWPickerContinuation*>(c.get());
    }
  }
  return nullptr;
}

// Returns to the main screen if it is on the stack. Otherwise oneScreen chooses between popping
// just this screen and staying put.
void BWSendProgressController::popToMainOr(bool oneScreen) {
  auto* nav = navigationController();
  if (!nav) return;
  if (auto* main = bwtransfer::mainScreenIn(nav)) {
    nav->popToViewController(main, true);
  } else if (oneScreen) {
    nav->popViewController(true);
  }
}

void BWSendProgressController::clickClose() {
  ui::ViewController* pickerScreen = nullptr;
  BWPickerContinuation* picker = findPicker(&pickerScreen);
  if (!pickerScreen) {
    gotoMainController();
    return;
  }
  // Only an enabled btnRepick means the send is over or the receiver is lost; while records still
  // run, leaving goes through the survey.
  if (mPermitContinueSend && btnRepick->enabled()) {
    if (picker) {
      // Prepares the picker before returning to it: the old selection is to be cleared and the
      // receiver kept for the next send.
      picker->setNeedClearSelected(true);
      picker->setContinueUser(mReceiver);
    }
    if (auto* nav = navigationController()) nav->popToViewController(pickerScreen, true);
    return;
  }
  surveyExit(picker);
}

// Ends the session instead of continuing it: sharing is stopped in the background, and leaving the
// screen does not wait for that.
void BWSendProgressController::clickOver() {
  BWThreadUtils::backAsyncRun([] {
    auto sharing = BWTransferSharing::current();
    if (sharing.stopService) sharing.stopService();
    if (sharing.switchUploader) sharing.switchUploader(false);
  });
  ui::ViewController* pickerScreen = nullptr;
  BWPickerContinuation* picker = findPicker(&pickerScreen);
  if (!pickerScreen) {
    gotoMainController();
    return;
  }
  if (mPermitContinueSend && btnRepick->enabled()) {
    // Clearing the receiver ends the continued send that clickClose would have set up.
    if (picker) picker->setContinueUser(nullptr);
    popToMainOr(true);
    return;
  }
  surveyExit(picker);
}

void BWSendProgressController::surveyExit(BWPickerContinuation* picker) {
  const std::string language = BWUtils::preferredLanguage();
  // The second test is a prefix match, so "en" and "en-GB" both get the survey, while "de" leaves
  // at once.
  if (language == "zh-Hans" || language.rfind("en", 0) == 0) {
    showSurveyActionSheet(picker);
    return;
  }
  if (picker) picker->setContinueUser(nullptr);
  popToMainOr(true);
}

void BWSendProgressController::showSurveyActionSheet(BWPickerContinuation* picker) {
  // The sheet's callback holds the screen weakly and does nothing if the screen is gone by the
  // time a reason is chosen.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // Only the fact that there was a picker is kept, not the pointer, which could dangle by then.
  const bool hasPicker = picker != nullptr;
  bwtransfer::showCancelSurvey(*view(), [weak, hasPicker](int reason) {
    auto self = std::static_pointer_cast<BWSendProgressController>(weak.lock());
    if (!self) return;
    BWDataCollection::cancelTransmitReasonIsSending(reason, true);
    // The picker is looked up again: the sheet may have waited while the stack changed.
    if (hasPicker) {
      if (auto* p = self->findPicker(nullptr)) p->setContinueUser(nullptr);
    }
    self->popToMainOr(true);
  });
}

void BWSendProgressController::gotoMainController() {
  // If the transition cannot be performed, looks for the main screen on the stack, and stays here
  // if that is missing too.
  if (!performSegueWithIdentifier("go_main", nullptr)) popToMainOr(false);
}
