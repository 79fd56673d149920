// One row of the receive screen: a received share record's thumbnail, name, size, type line,
// percentage and bar, or its error text, and one button whose title follows the record: delete
// while it is unfinished or failed, then open, play, view or import by what it holds. The
// button, and the thumbnail of a completed record, go to the screen.
#pragma once

#include <memory>

#include "app/library/BWRecord.h"
#include "app/screens/transfer/BWProgressView.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/TableView.h"

class BWReceiveProgressCellDelegate {
 public:
  virtual ~BWReceiveProgressCellDelegate() = default;
  virtual void removeItem(const BWRecordPtr& record) = 0;
  virtual void viewShareRecord(const BWRecordPtr& record) = 0;
};

namespace bwtransfer {
// The content type a received record is shown and opened by: its own, except that a file
// counts as what its extension names (a ".jpg" file as a photo).
int32_t effectiveContentType(const BWRecord& record);
}  // namespace bwtransfer

class BWReceiveProgressCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseId = "BWReceiveProgressCell";
  static constexpr double kRowHeight = 66;

  BWReceiveProgressCell();
  const char* className() const override { return "BWReceiveProgressCell"; }

  // Held weakly: the screen owns its rows through its table.
  std::weak_ptr<BWReceiveProgressCellDelegate> delegate;
  const BWRecordPtr& record() const { return mRecord; }
  float progress() const { return mProgress; }

  void setRecord(const BWRecordPtr& record);
  void updateProgressTotal(uint64_t done, uint64_t total);
  void setProgress(float fraction);
  void updateBtn();
  // The pressed control: the button or the thumbnail.
  void clickButton(platform::ui::Control& control);

  void prepareForReuse() override;
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ImageView> imgThumbnail;
  std::shared_ptr<platform::ui::Control> ctlThumbnail;
  std::shared_ptr<BWProgressView> progressView;
  std::shared_ptr<platform::ui::Button> button;
  std::shared_ptr<platform::ui::Label> lblTitle, lblFileSize, lblStatus, lblProgress, lblError;

 private:
  BWRecordPtr mRecord;
  float mProgress = 0;
};
