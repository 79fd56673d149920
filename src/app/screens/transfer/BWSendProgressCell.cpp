/*
 * Builds and drives one row of the send list, and supplies the text, thumbnail, label and layout
 * helpers that rows of this kind share. A row is filled from its record by setRecordWithReceiver,
 * then moved on by updateProgressTotal as bytes go out. The progress bar with its percentage and
 * the error text occupy the same strip, so showError and showProgress switch between them. A tap
 * on the button asks the sharing service to cancel the record in the background and tells the
 * delegate at once, which decides whether the row goes.
 */
#include "app/screens/transfer/BWSendProgressCell.h"

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/DisplayText.h"
#include "core/content/ContentType.h"

namespace ui = platform::ui;

namespace bwtransfer {

// Yields an empty string when the wrapper holds no share record. Escaping comes last, so the count
// and the cut extension are worked out on the raw name.
std::string recordTitle(const BWRecord& record) {
  if (!record.getRecord()) return {};
  const std::string name = BWRecord::nameOfRecord(record);
  std::string title;
  if (BWRecord::recordTypeOfRecord(record) == 1) {
    title = platform::ui::formatLocalized(
        "%@(%d)", {name, static_cast<int64_t>(BWRecord::fileCountOfRecord(record))});
  } else if (BWRecord::contentTypeOfRecord(record) == sdk::content::CONTENT_TYPE_CONTACT) {
    // Only the last dot counts, and a leading one is not taken as an extension: "a.b.vcf" becomes
    // "a.b", while ".vcf" and "card" stay whole.
    const auto dot = name.rfind('.');
    title = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  } else {
    title = name;
  }
  return sdk::common::escapeForDisplay(title);
}

// A record without a type resource falls back to an empty key for the second half of the line.
std::string recordTypeLine(const BWRecord& record) {
  if (!record.getRecord()) return {};
  auto key = BWRecord::typeResourceIdOfRecord(record);
  return platform::ui::formatLocalized(
      "%@: %@", {BWLocalizedString("type"), BWLocalizedString(key.value_or(""))});
}

// Tries the record's own picture, then the icon of its content item, and ends with the folder icon
// when the record has no content item.
std::shared_ptr<ui::UiImage> recordThumbnail(BWRecord& record) {
  if (!record.getRecord()) return nullptr;
  if (auto picture = uiImage(record.thumbnail(), "thumbnail")) return picture;
  // No picture of its own: the icon of its kind.
  if (auto item = BWRecord::contentItemOfRecord(record)) {
    std::string name = BWRecord::iconNameForItem(*item);
    // Image names are looked up here without their extension, so "x.png" is asked for as "x".
    if (auto dot = name.rfind(".png"); dot != std::string::npos) name.erase(dot);
    // A missing icon is recognised by the placeholder flag of the returned image, not by a null
    // pointer.
    auto icon = ui::UiImage::named(name);
    // A type without an icon of its own shows as a plain document.
    return icon->isPlaceholder() ? ui::UiImage::named("ic_content_unknow") : icon;
  }
  return ui::UiImage::named("ico_folder_large");
}

// Replaces whatever the five pointers held with new labels. The caller still has to add them to a
// view and give them frames.
void makeRecordRowLabels(std::shared_ptr<ui::Label>& title, std::shared_ptr<ui::Label>& size,
                         std::shared_ptr<ui::Label>& status, std::shared_ptr<ui::Label>& percent,
                         std::shared_ptr<ui::Label>& error) {
  for (std::shared_ptr<ui::Label>* label : {&title, &size, &status, &percent, &error}) {
    *label = std::make_shared<ui::Label>();
  }
  title->setFont(platform::Font{"Sans", 14, true});
  title->setTextColor(darkText());
  title->setOutlet("lblTitle");
  for (ui::Label* small : {size.get(), status.get(), percent.get()}) {
    small->setFont(platform::Font{"Sans", 11, false});
    small->setTextColor(greyText());
  }
  size->setOutlet("lblFileSize");
  status->setOutlet("lblStatus");
  percent->setOutlet("lblProgress");
  percent->setTextAlignment(ui::TextAlignment::Right);
  error->setOutlet("lblError");
  error->setFont(platform::Font{"Sans", 11, false});
  error->setTextColor(alertText());
  // The error label starts hidden because it lies over the bar and the percentage.
  error->setHidden(true);
}

// Lays the row out from its bounds and the button width. For 320 by 66 with a 36 wide button, the
// thumbnail is 52 square, the text starts at 68 and is 204 wide, and the button starts at 278, 6
// past the end of the text at 272.
void layoutRecordRow(const ui::Rect& b, ui::ImageView& thumbnail, ui::Label& title, ui::Label& size,
                     ui::Label& status, ui::Label& percent, ui::Label& error, BWProgressView& bar,
                     ui::View& button, double buttonWidth) {
  const double side = b.size.height - 14;
  thumbnail.setFrame({8, 7, side, side});
  const double x = side + 16;
  const double right = b.size.width - buttonWidth - 12;
  // The floor of 10 keeps a very narrow row from producing a negative width.
  const double width = std::max(10.0, right - x);
  title.setFrame({x, 6, width, 18});
  size.setFrame({x, 25, width * 0.55, 14});
  status.setFrame({x + width * 0.55, 25, width * 0.45, 14});
  // The bar gives up 40 of the width so that the 38 wide percentage fits to its right with a gap
  // of 2.
  bar.setFrame({x, 44, std::max(10.0, width - 40), 8});
  percent.setFrame({x + width - 38, 40, 38, 14});
  // Covers the strip of the bar and the percentage, so only one of the two sets may be visible at
  // a time.
  error.setFrame({x, 40, width, 16});
  button.setFrame({b.size.width - buttonWidth - 6, (b.size.height - 32) / 2, buttonWidth, 32});
}

}  // namespace bwtransfer

BWSendProgressCell::BWSendProgressCell() : TableViewCell(kReuseId) {
  showsSelection = false;
  imgThumbnail = std::make_shared<ui::ImageView>();
  imgThumbnail->setOutlet("imgThumbnail");
  imgThumbnail->setContentMode(ui::ContentMode::AspectFit);
  bwtransfer::makeRecordRowLabels(lblTitle, lblFileSize, lblStatus, lblProgress, lblError);
  progressView = std::make_shared<BWProgressView>();
  button = std::make_shared<ui::Button>();
  button->setOutlet("button");
  button->setTitle("\u2715");
  button->setTitleColor(bwtransfer::greyText());
  button->setTitleColor(ui::Color::rgb(200, 200, 200), ui::StateDisabled);
  // The handler holds a plain pointer; a strong one would make the cell and its own button keep
  // each other alive.
  button->addAction(ui::TouchUpInside, [this](ui::Control&) { clickButton(); });
  for (const std::shared_ptr<ui::View>& v : std::initializer_list<std::shared_ptr<ui::View>>{
           imgThumbnail, lblTitle, lblFileSize, lblStatus, lblProgress, lblError, progressView,
           button}) {
    contentView()->addSubview(v);
  }
}

void BWSendProgressCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  bwtransfer::layoutRecordRow(contentView()->bounds(), *imgThumbnail, *lblTitle, *lblFileSize,
                              *lblStatus, *lblProgress, *lblError, *progressView, *button, 36);
  // Puts the stored fraction back on the resized bar directly, which leaves the percentage text
  // and the choice between bar and error alone.
  progressView->setProgress(mProgress);
}

void BWSendProgressCell::prepareForReuse() {
  TableViewCell::prepareForReuse();
  imgThumbnail->setImage(nullptr);
  progressView->setHidden(false);
  progressView->setProgress(0);
  for (ui::Label* l :
       {lblTitle.get(), lblStatus.get(), lblFileSize.get(), lblProgress.get(), lblError.get()}) {
    l->setText("");
  }
  lblError->setHidden(true);
}

// Refills the whole row from the record, so it serves both a fresh cell and a record whose result
// has just come in. With no record the visible content stays as it was, which for a reused cell is
// blank.
void BWSendProgressCell::setRecordWithReceiver(const BWRecordPtr& record,
                                               const std::string& receiverDeviceId) {
  mRecord = record;
  mReceiver = receiverDeviceId;
  if (!record || !record->getRecord()) return;
  const int32_t kind = BWRecord::recordTypeOfRecord(*record);
  if (kind == 0 || kind == 1) lblTitle->setText(bwtransfer::recordTitle(*record));
  lblFileSize->setText(sdk::common::escapeForDisplay(BWRecord::showSize(*record)));
  imgThumbnail->setImage(bwtransfer::recordThumbnail(*record));
  lblStatus->setText(bwtransfer::recordTypeLine(*record));
  const int32_t status = BWRecord::statusOfRecord(*record);
  // A completed record, or one in a state not listed here, leaves nothing to cancel or remove.
  button->setEnabled(status == sdk::channel::STATUS_NEW ||
                     status == sdk::channel::STATUS_TRANSFERRING ||
                     status == sdk::channel::STATUS_FAILED);
  // A negative code means no error; zero and above switch the row to its error text.
  if (record->errorCode() < 0) {
    showProgress();
    // A completed record shows as full whatever byte count was last stored in it.
    setProgress(status == sdk::channel::STATUS_COMPLETED
                    ? 1.0f
                    : BWProgressView::progressLLByFull(record->progress(),
                                                       BWRecord::fileSizeOfRecord(*record)));
  } else {
    showError(BWRecord::errorMessageOfRecord(*record).value_or(""));
  }
}

void BWSendProgressCell::updateProgressTotal(uint64_t done, uint64_t total) {
  setProgress(BWProgressView::progressLLByFull(done, total));
  // A contact keeps the size text it was given; other records show the sent and total sizes while
  // they run.
  if (mRecord && mRecord->getRecord() &&
      BWRecord::contentTypeOfRecord(*mRecord) != sdk::content::CONTENT_TYPE_CONTACT) {
    lblFileSize->setText(platform::ui::formatLocalized(
        "%@/%@", {BWString::stringOfFileSize(done), BWString::stringOfFileSize(total)}));
  }
}

void BWSendProgressCell::setProgress(float fraction) {
  mProgress = fraction;
  progressView->setProgress(fraction);
  lblProgress->setText(std::to_string(BWProgressView::percentOf(fraction)) + "%");
  // New progress replaces an error text that is still showing.
  if (!lblError->hidden()) showProgress();
}

void BWSendProgressCell::showError(const std::string& text) {
  progressView->setHidden(true);
  lblProgress->setHidden(true);
  lblError->setHidden(false);
  lblError->setText(text);
}

void BWSendProgressCell::showProgress() {
  progressView->setHidden(false);
  lblProgress->setHidden(false);
  lblError->setHidden(true);
}

void BWSendProgressCell::clickButton() {
  // The background task keeps its own reference, so the right record is cancelled even if this
  // cell is refilled with another one meanwhile.
  auto record = mRecord;
  if (record) {
    BWThreadUtils::backAsyncRun([record] {
      auto sharing = BWTransferSharing::current();
      if (sharing.cancelSend) sharing.cancelSend(record);
    });
  }
  // Does not wait for the cancel, so the delegate judges the record by the status it has at this
  // moment.
  if (auto d = delegate.lock()) d->transProgressCellStop(*this);
}
