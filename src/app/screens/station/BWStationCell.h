// One row of the station's list: the item's thumbnail (or the picture of its kind), a small
// kind icon, its name and size, and one of three controls by the row's state: the download
// button, the progress ring while it downloads, the open button once its file is here. The
// screen gives the row its callbacks; the row shows what its record says when it is given one,
// and follows the screen's updates after.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/cloud/BWSharePeerEngine.h"
#include "app/library/BWShareRecord.h"
#include "platform/ui/controls/CircularProgressView.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWStationService;

// The station service the station's screen and rows use: the process's one by default; tests
// put their own (null restores the default).
BWStationService& BWStationServiceInUse();
void BWSetStationServiceInUse(BWStationService* service);

class BWStationCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kIdentifier = "BWStationCell";
  static constexpr double kHeight = 76;
  // The positions of the controls, which are also the states they show.
  enum : int { kControlDownload = 0, kControlProgress = 1, kControlOpen = 2 };

  using Block = std::function<void(BWStationCell& cell)>;

  BWStationCell() : TableViewCell(kIdentifier) {}
  ~BWStationCell() override;
  const char* className() const override { return "BWStationCell"; }

  void awakeFromNib() override;
  void prepareForReuse() override;
  void layoutSubviews() override;

  void setShareRecord(const BWShareRecordPtr& record);
  const BWShareRecordPtr& shareRecord() const { return mShareRecord; }
  // The bytes done of the record's file, as the ring's fraction; a file of 0 bytes shows
  // nothing done.
  void updateProgress(uint64_t bytes, bool animated = true);
  // Shows the control of the status (failed: the download button); any other hides all.
  void updateStatus(int32_t status);

  void clickOpen();
  void clickProgress();
  void clickDownload();

  // The picture shown for an item of the station kind and raw file name.
  static std::string placeholderNameFor(uint32_t stationType, const std::string& rawFileName);
  // The control shown now (-1 for none).
  int shownControl() const;
  // Whether a thumbnail request of this row waits.
  bool thumbnailPending() const { return mThumbnailTask && !mThumbnailTask->finished(); }

  Block startDownloadBlock, stopDownloadBlock, openFileBlock;

  // Outlets.
  std::weak_ptr<platform::ui::ImageView> imgThumbnail, imgItemType;
  std::weak_ptr<platform::ui::Label> lblFileName, lblFileSize;
  std::weak_ptr<platform::ui::Button> btnDownload, btnOpen;
  std::weak_ptr<platform::ui::CircularProgressView> progressView;

 private:
  void cancelThumbnail();
  std::array<std::weak_ptr<platform::ui::View>, 3> mControls;
  BWPeerOperationPtr mThumbnailTask;
  BWShareRecordPtr mShareRecord;
};
