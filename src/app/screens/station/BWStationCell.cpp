/*
 * Turns a share record into a visible row. setShareRecord fills the labels, picture and control
 * and may ask for a video's thumbnail; after it, updateProgress and updateStatus follow the
 * download, and the click methods hand the row to the blocks its screen has set. The controls are
 * found by position in mControls, which awakeFromNib fills, so it has to run before a status is
 * shown. Outlets are weak and are locked at each use.
 */
#include "app/screens/station/BWStationCell.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/cloud/BWStationService.h"
#include "app/content/BWStationItem.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/DisplayText.h"
#include "platform/ui/draw/UiImage.h"

namespace ui = platform::ui;

namespace {
// Not owned: a service put here has to live until it is replaced or set back to null.
BWStationService* gServiceInUse = nullptr;
}

BWStationService& BWStationServiceInUse() {
  return gServiceInUse ? *gServiceInUse : BWStationService::defaultStationService();
}

void BWSetStationServiceInUse(BWStationService* service) { gServiceInUse = service; }

BWStationCell::~BWStationCell() { cancelThumbnail(); }

void BWStationCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  if (auto open = btnOpen.lock()) {
    open->setBackgroundImage(ui::UiImage::named("bg_st_btn_open")->stretchable(14, 0));
    open->setTitle(BWLocalizedString("open"));
  }
  showsSelection = false;
  // The order has to match kControlDownload, kControlProgress and kControlOpen, since updateStatus
  // and shownControl use the index as the state. prepareForReuse comes after it because it hides
  // the controls through this array.
  mControls = {btnDownload.lock(), progressView.lock(), btnOpen.lock()};
  prepareForReuse();
}

// Hides the controls until the next updateStatus; the record and its thumbnail request are
// replaced by setShareRecord.
void BWStationCell::prepareForReuse() {
  TableViewCell::prepareForReuse();
  for (auto& weak : mControls) {
    if (auto control = weak.lock()) control->setHidden(true);
  }
}

// Can be called with no request waiting. Dropping the task also makes thumbnailPending answer
// false.
void BWStationCell::cancelThumbnail() {
  if (mThumbnailTask) mThumbnailTask->cancel();
  mThumbnailTask.reset();
}

// The station kind goes before the name: a video gets the film picture whatever its extension.
// Otherwise "Report.XLSX" becomes "xlsx" and gives ico_xls_large, while an unknown extension gives
// ico_doc_large.
std::string BWStationCell::placeholderNameFor(uint32_t stationType,
                                              const std::string& rawFileName) {
  if (stationType == BWStationItem::kTypeVideo) return "ico_mov_large";
  // Without the directories, a dot in a folder name is not taken for an extension: "v1.2/readme"
  // has none. A name that starts with its one dot, such as ".pdf", has none either.
  const auto name = std::filesystem::path(rawFileName).filename().string();
  const auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "xls" || ext == "xlsx") return "ico_xls_large";
  if (ext == "ppt" || ext == "pptx" || ext == "pps" || ext == "ppsx") return "ico_ppt_large";
  if (ext == "pdf") return "ico_pdf_large";
  return "ico_doc_large";
}

// The old thumbnail request is cancelled first, whatever comes next. A null record then clears the
// stored one and leaves labels and picture as they were.
void BWStationCell::setShareRecord(const BWShareRecordPtr& record) {
  cancelThumbnail();
  // A row given another record shows that record's progress at once, not swept from the last.
  const bool sameRecord = record && mShareRecord == record;
  mShareRecord = record;
  if (!record) return;
  // Content that is not a station item is shown as a file with an empty name and 0 bytes.
  const auto item = std::dynamic_pointer_cast<BWStationItem>(record->contentItem());
  const uint32_t type = item ? item->type() : BWStationItem::kTypeFile;
  // Names come from the station: shown with their control and bidi characters escaped.
  if (auto label = lblFileName.lock())
    label->setText(sdk::common::escapeForDisplay(item ? item->name().value_or("") : ""));
  if (auto label = lblFileSize.lock())
    label->setText(BWString::stringOfFileSize(item ? item->fileSize() : 0));
  const bool video = type == BWStationItem::kTypeVideo;
  if (auto icon = imgItemType.lock())
    icon->setImage(ui::UiImage::named(video ? "ic_st_lt_video" : "ic_st_lt_file"));
  // The placeholder is set even when a thumbnail will be asked for, so a reused row does not show
  // the last record's picture while it waits.
  if (auto thumbnail = imgThumbnail.lock()) {
    thumbnail->setImage(
        ui::UiImage::named(placeholderNameFor(type, item ? item->rawfilename().value_or("") : "")));
  }

  switch (record->status()) {
    case sdk::channel::STATUS_COMPLETED: {
      const auto path = item && item->filePath() ? BWUtils::absolutePath(*item->filePath()) : "";
      // With the error code, a failing disk check does not throw; it counts as a missing file and
      // the row offers the download.
      std::error_code ec;
      if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        updateStatus(kControlOpen);
      } else {
        // The file was removed since: the row is one never downloaded, in the history too.
        updateStatus(kControlDownload);
        BWStationServiceInUse().resetShareRecord(record);
      }
      break;
    }
    case sdk::channel::STATUS_TRANSFERRING:
      updateStatus(kControlProgress);
      updateProgress(record->progress(), sameRecord);
      break;
    default:
      updateStatus(kControlDownload);
  }

  // Only videos have pictures of their own to show; a file keeps the picture of its kind.
  if (item && video && item->hasThumbnail()) {
    std::weak_ptr<BWStationCell> weak = std::static_pointer_cast<BWStationCell>(shared_from_this());
    mThumbnailTask = BWStationServiceInUse().loadShareRecordThumbnailBlock(
        record, [weak, record](const BWShareRecordPtr&, const platform::Image& picture) {
          auto self = weak.lock();
          // A row given another record since keeps that record's picture.
          if (!self || self->mShareRecord != record) return;
          if (auto view = self->imgThumbnail.lock())
            view->setImage(std::make_shared<ui::UiImage>(picture, "thumbnail"));
        });
  }
}

// Measures against the stored record's size, so setShareRecord has to come first: 512 of 2048
// bytes gives 0.25. Without a record, or with a size of 0, the ring is set to 0 and nothing is
// divided.
void BWStationCell::updateProgress(uint64_t bytes, bool animated) {
  auto ring = progressView.lock();
  if (!ring) return;
  const uint64_t size = mShareRecord ? mShareRecord->fileSize() : 0;
  const float fraction =
      size == 0 ? 0.0f : static_cast<float>(static_cast<double>(bytes) / static_cast<double>(size));
  ring->setProgress(fraction, animated);
}

void BWStationCell::updateStatus(int32_t status) {
  // Every status but the failed one is used directly as a position, so the status numbers and the
  // kControl values have to agree.
  const int position = status == sdk::channel::STATUS_FAILED ? kControlDownload : status;
  for (int i = 0; i < static_cast<int>(mControls.size()); ++i) {
    if (auto control = mControls[static_cast<std::size_t>(i)].lock())
      control->setHidden(i != position);
  }
}

int BWStationCell::shownControl() const {
  for (int i = 0; i < static_cast<int>(mControls.size()); ++i) {
    auto control = mControls[static_cast<std::size_t>(i)].lock();
    if (control && !control->hidden()) return i;
  }
  return -1;
}

void BWStationCell::clickOpen() {
  // The block is tested because calling an empty std::function throws.
  if (openFileBlock) openFileBlock(*this);
}

void BWStationCell::clickProgress() {
  if (stopDownloadBlock) stopDownloadBlock(*this);
}

void BWStationCell::clickDownload() {
  // The ring first: a download that fails or completes at once, inside the block, leaves the
  // row showing that outcome rather than a ring that nothing will move.
  if (auto open = btnOpen.lock()) open->setHidden(true);
  if (auto download = btnDownload.lock()) download->setHidden(true);
  if (auto ring = progressView.lock()) ring->setHidden(false);
  if (startDownloadBlock) startDownloadBlock(*this);
}

void BWStationCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double w = b.size.width, h = b.size.height;
  // At a height of 76 the thumbnail is 60 points and the text starts at 80. In a row 320 wide the
  // text gets 320 - 80 - 64 - 16 = 160 points and ends at 240, before the controls at 246. A row
  // too narrow for this gets a text width of 0, not a negative one.
  const double thumb = h - 16;
  if (auto v = imgThumbnail.lock()) v->setFrame({10, 8, thumb, thumb});
  const double textX = 10 + thumb + 10;
  const double controlW = 64;
  const double textW = std::max(0.0, w - textX - controlW - 16);
  if (auto v = lblFileName.lock()) v->setFrame({textX, 14, textW, 22});
  if (auto v = imgItemType.lock()) v->setFrame({textX, 42, 14, 14});
  if (auto v = lblFileSize.lock()) v->setFrame({textX + 20, 40, std::max(0.0, textW - 20), 18});
  // The three controls share one 64-point column and one middle, at 278 in a 320-point row, so
  // changing the state does not shift them sideways.
  const double cx = w - 10 - controlW;
  if (auto v = btnDownload.lock()) v->setFrame({cx + (controlW - 44) / 2, (h - 44) / 2, 44, 44});
  if (auto v = progressView.lock()) v->setFrame({cx + (controlW - 36) / 2, (h - 36) / 2, 36, 36});
  if (auto v = btnOpen.lock()) v->setFrame({cx, (h - 30) / 2, controlW, 30});
}
