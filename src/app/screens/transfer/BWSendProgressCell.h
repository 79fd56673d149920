// One row of the send screen: a share record's thumbnail, name, size, type line, percentage and
// bar, or its error text; one button that cancels the record while it runs and removes its
// row once it failed.
#pragma once

#include <memory>
#include <string>

#include "app/library/BWRecord.h"
#include "app/screens/transfer/BWProgressView.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/TableView.h"

class BWSendProgressCell;

class BWSendProgressCellDelegate {
 public:
  virtual ~BWSendProgressCellDelegate() = default;
  virtual void transProgressCellStop(BWSendProgressCell& cell) = 0;
};

class BWSendProgressCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseId = "BWSendProgressCell";
  static constexpr double kRowHeight = 66;

  BWSendProgressCell();
  const char* className() const override { return "BWSendProgressCell"; }

  std::weak_ptr<BWSendProgressCellDelegate> delegate;
  const BWRecordPtr& record() const { return mRecord; }
  const std::string& receiver() const { return mReceiver; }
  float progress() const { return mProgress; }

  void setRecordWithReceiver(const BWRecordPtr& record, const std::string& receiverDeviceId);
  void updateProgressTotal(uint64_t done, uint64_t total);
  void setProgress(float fraction);
  void showError(const std::string& text);
  void showProgress();
  void clickButton();

  void prepareForReuse() override;
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ImageView> imgThumbnail;
  std::shared_ptr<BWProgressView> progressView;
  std::shared_ptr<platform::ui::Button> button;
  std::shared_ptr<platform::ui::Label> lblTitle, lblFileSize, lblStatus, lblProgress, lblError;

 private:
  BWRecordPtr mRecord;
  std::string mReceiver;
  float mProgress = 0;
};

// The row's texts and pictures, shared with the received-item rows.
namespace bwtransfer {
// The record's title: a collection "name(count)", a contact its name without extension, any
// other item its name; escaped for display.
std::string recordTitle(const BWRecord& record);
// "type: <kind>" of the record.
std::string recordTypeLine(const BWRecord& record);
std::shared_ptr<platform::ui::UiImage> recordThumbnail(BWRecord& record);
// The labels and bar of a row, laid out in its content view.
void layoutRecordRow(const platform::ui::Rect& bounds, platform::ui::ImageView& thumbnail,
                     platform::ui::Label& title, platform::ui::Label& size,
                     platform::ui::Label& status, platform::ui::Label& percent,
                     platform::ui::Label& error, BWProgressView& bar, platform::ui::View& button,
                     double buttonWidth);
// The labels of a row (title, size, status, percent, error), made with their looks and outlets.
void makeRecordRowLabels(std::shared_ptr<platform::ui::Label>& title,
                         std::shared_ptr<platform::ui::Label>& size,
                         std::shared_ptr<platform::ui::Label>& status,
                         std::shared_ptr<platform::ui::Label>& percent,
                         std::shared_ptr<platform::ui::Label>& error);
}  // namespace bwtransfer
