/*
 * Shows one received record as a table row and turns presses on it into actions. setRecord binds
 * the record and fills the texts, then updateBtn uses its status and error code to choose the
 * button and to show either progress or an error. Between bindings, updateProgressTotal refreshes
 * the bar and the size without touching the button. clickButton reads the status again at the
 * press, so it follows the record's present state and not the title on screen. Opening and
 * removing go to the delegate, cancelling to the sharing service.
 */
#include "app/screens/transfer/BWReceiveProgressCell.h"

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/transfer/BWSendProgressCell.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/DisplayText.h"
#include "core/content/ContentType.h"

namespace ui = platform::ui;

// Gives -1 when there is no underlying record, which matches none of the types updateBtn tests. A
// file whose item is missing stays CONTENT_TYPE_FILE, so its button falls through to "view".
int32_t bwtransfer::effectiveContentType(const BWRecord& record) {
  if (!record.getRecord()) return -1;
  const int32_t type = BWRecord::contentTypeOfRecord(record);
  if (type != sdk::content::CONTENT_TYPE_FILE) return type;
  auto item = record.getRecord()->getItem();
  return item ? item->getSubType() : type;
}

BWReceiveProgressCell::BWReceiveProgressCell() : TableViewCell(kReuseId) {
  showsSelection = false;
  imgThumbnail = std::make_shared<ui::ImageView>();
  imgThumbnail->setOutlet("imgThumbnail");
  imgThumbnail->setContentMode(ui::ContentMode::AspectFit);
  // The image takes no touches itself; ctlThumbnail lies over it with the same frame and receives
  // them.
  imgThumbnail->setUserInteractionEnabled(false);
  ctlThumbnail = std::make_shared<ui::Control>();
  ctlThumbnail->setOutlet("ctlThumbnail");
  // Both controls share clickButton, which tells them apart by address. Capturing a bare this
  // avoids an ownership cycle, since the cell holds the controls that hold these actions.
  ctlThumbnail->addAction(ui::TouchUpInside, [this](ui::Control& c) { clickButton(c); });
  bwtransfer::makeRecordRowLabels(lblTitle, lblFileSize, lblStatus, lblProgress, lblError);
  progressView = std::make_shared<BWProgressView>();
  button = std::make_shared<ui::Button>();
  button->setOutlet("button");
  button->setTitleColor(ui::Color::white());
  button->setFont(platform::Font{"Sans", 13, true});
  button->addAction(ui::TouchUpInside, [this](ui::Control& c) { clickButton(c); });
  for (const std::shared_ptr<ui::View>& v : std::initializer_list<std::shared_ptr<ui::View>>{
           imgThumbnail, ctlThumbnail, lblTitle, lblFileSize, lblStatus, lblProgress, lblError,
           progressView, button}) {
    contentView()->addSubview(v);
  }
}

void BWReceiveProgressCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  bwtransfer::layoutRecordRow(contentView()->bounds(), *imgThumbnail, *lblTitle, *lblFileSize,
                              *lblStatus, *lblProgress, *lblError, *progressView, *button, 64);
  ctlThumbnail->setFrame(imgThumbnail->frame());
  // The bar has just been given a new frame, so the remembered fraction is applied again.
  progressView->setProgress(mProgress);
}

// Returns the row to the look of an unfinished record without error. setRecord returns early for a
// null record, so what is cleared here is what such a row shows.
void BWReceiveProgressCell::prepareForReuse() {
  TableViewCell::prepareForReuse();
  imgThumbnail->setImage(nullptr);
  progressView->setHidden(false);
  progressView->setProgress(0);
  mProgress = 0;
  for (ui::Label* l :
       {lblTitle.get(), lblStatus.get(), lblFileSize.get(), lblProgress.get(), lblError.get()}) {
    l->setText("");
  }
  lblError->setHidden(true);
  lblProgress->setHidden(false);
}

void BWReceiveProgressCell::setRecord(const BWRecordPtr& record) {
  // Stored before the check, so binding null also detaches the earlier record and presses do
  // nothing.
  mRecord = record;
  if (!record || !record->getRecord()) return;
  const int32_t kind = BWRecord::recordTypeOfRecord(*record);
  if (kind == 0 || kind == 1) lblTitle->setText(bwtransfer::recordTitle(*record));
  imgThumbnail->setImage(bwtransfer::recordThumbnail(*record));
  lblFileSize->setText(sdk::common::escapeForDisplay(BWRecord::showSize(*record)));
  lblStatus->setText(bwtransfer::recordTypeLine(*record));
  updateBtn();
}

// Each branch sets all three hidden flags, because the same row can pass from progress to error or
// to completed without going through prepareForReuse.
void BWReceiveProgressCell::updateBtn() {
  if (!mRecord || !mRecord->getRecord()) return;
  std::string background, title;
  if (BWRecord::statusOfRecord(*mRecord) != sdk::channel::STATUS_COMPLETED) {
    background = "bg_btn_red";
    title = BWLocalizedString("delete");
    // A negative code means that no error is recorded: the row shows the record's progress. A code
    // of 0 or more replaces bar and percentage with the error text.
    if (mRecord->errorCode() < 0) {
      progressView->setHidden(false);
      lblProgress->setHidden(false);
      lblError->setHidden(true);
      setProgress(BWProgressView::progressLLByFull(mRecord->progress(),
                                                   BWRecord::fileSizeOfRecord(*mRecord)));
    } else {
      progressView->setHidden(true);
      lblProgress->setHidden(true);
      lblError->setHidden(false);
      lblError->setText(BWRecord::errorMessageOfRecord(*mRecord).value_or(""));
    }
  } else {
    progressView->setHidden(false);
    lblProgress->setHidden(false);
    lblError->setHidden(true);
    // Completion counts as full whatever the last progress report said, so a missed final report
    // does not leave the bar short.
    setProgress(1.0f);
    if (BWRecord::recordTypeOfRecord(*mRecord) == 1) {
      background = "bg_btn_blue";
      title = BWLocalizedString("open");
    } else {
      // For a file the item's subtype decides: a CONTENT_TYPE_FILE item with subtype
      // CONTENT_TYPE_VIDEO gets "play", not "view".
      const int32_t type = bwtransfer::effectiveContentType(*mRecord);
      if (type == sdk::content::CONTENT_TYPE_MUSIC || type == sdk::content::CONTENT_TYPE_VIDEO) {
        background = "bg_btn_blue";
        title = BWLocalizedString("play");
      } else if (type == sdk::content::CONTENT_TYPE_CONTACT) {
        auto received = mRecord->receivedItem();
        // A contact with no received item counts as not existing yet and is offered for import.
        const bool exists = received && received->itemExist();
        background = "bg_btn_green";
        title = BWLocalizedString(exists ? "view" : "import");
      } else {
        background = "bg_btn_blue";
        title = BWLocalizedString("view");
      }
    }
  }
  button->setBackgroundImage(ui::UiImage::named(background)->stretchable(6, 6));
  button->setTitle(title);
}

// Changes the display only. The caller stores the progress in the record, where updateBtn finds it
// when the row is bound again. Contacts keep the size text from setRecord instead of "done/total".
void BWReceiveProgressCell::updateProgressTotal(uint64_t done, uint64_t total) {
  setProgress(BWProgressView::progressLLByFull(done, total));
  if (mRecord && mRecord->getRecord() &&
      BWRecord::contentTypeOfRecord(*mRecord) != sdk::content::CONTENT_TYPE_CONTACT) {
    lblFileSize->setText(ui::formatLocalized(
        "%@/%@", {BWString::stringOfFileSize(done), BWString::stringOfFileSize(total)}));
  }
}

void BWReceiveProgressCell::setProgress(float fraction) {
  mProgress = fraction;
  progressView->setProgress(fraction);
  lblProgress->setText(std::to_string(BWProgressView::percentOf(fraction)) + "%");
}

void BWReceiveProgressCell::clickButton(ui::Control& control) {
  // The local copy keeps the record alive through the delegate call, which may reload the table
  // and bind this row to another record.
  auto record = mRecord;
  if (!record || !record->getRecord()) return;
  auto d = delegate.lock();
  const int32_t status = BWRecord::statusOfRecord(*record);
  if (status == sdk::channel::STATUS_COMPLETED) {
    if (d) d->viewShareRecord(record);
    return;
  }
  if (&control != button.get()) return;  // the thumbnail opens only what is complete
  if (status == sdk::channel::STATUS_NEW || status == sdk::channel::STATUS_TRANSFERRING) {
    // The job captures the record and not the cell, since the row may be reused before it runs.
    // The row stays listed; once the record has failed, a further press removes it.
    BWThreadUtils::backAsyncRun([record] {
      auto sharing = BWTransferSharing::current();
      if (sharing.cancelReceive) sharing.cancelReceive(record);
    });
  } else if (status == sdk::channel::STATUS_FAILED && d) {
    d->removeItem(record);
  }
}
