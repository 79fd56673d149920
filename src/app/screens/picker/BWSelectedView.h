// The selected-items panel of the media picker: one row per picked entry (songs, other items,
// albums), a line with their number and total size, a remove button on every row and an empty
// button for everything. Removing a row clears the entry's selection flags and tells the
// delegate; emptying only tells the delegate, which clears every page itself. Loaded from the
// interface file "BWSelectedView"; its rows from "BWSelectedCell".
#pragma once

#include <memory>
#include <vector>

#include "app/content/BWContentObject.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWSelectedView;
class BWSelectedCell;

class BWSelectedViewDelegate {
 public:
  virtual ~BWSelectedViewDelegate() = default;
  virtual void selectedViewRemovedMedia(BWSelectedView& view, const BWContentObjectPtr& media) = 0;
  virtual void selectedViewEmpty(BWSelectedView& view) = 0;
};

class BWSelectedCellDelegate {
 public:
  virtual ~BWSelectedCellDelegate() = default;
  virtual void selectedCellRemoved(BWSelectedCell& cell) = 0;
};

class BWSelectedCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "BWSelectedCell";
  static constexpr const char* kReuseId = "BWSelectedCell";
  static constexpr double kRowHeight = 56;

  BWSelectedCell() : TableViewCell(kReuseId) {}
  const char* className() const override { return "BWSelectedCell"; }

  std::weak_ptr<BWSelectedCellDelegate> delegate;
  const BWContentObjectPtr& media() const { return mMedia; }
  void setMedia(const BWContentObjectPtr& media);
  void clickRemove();
  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::ImageView> imgThumbnail;
  std::weak_ptr<platform::ui::Label> lblTitle, lblStatus;
  std::weak_ptr<platform::ui::Button> btnRemove;

 private:
  BWContentObjectPtr mMedia;
};

class BWSelectedView : public platform::ui::View,
                       public platform::ui::TableViewDataSource,
                       public platform::ui::TableViewDelegate,
                       public BWSelectedCellDelegate {
 public:
  static constexpr const char* kNibName = "BWSelectedView";

  using View::View;
  const char* className() const override { return "BWSelectedView"; }

  std::weak_ptr<BWSelectedViewDelegate> delegate;
  // The listed objects in the order given; none (nil) lists nothing.
  const std::optional<std::vector<BWContentObjectPtr>>& selectedMedias() const {
    return mSelectedMedias;
  }
  void setSelectedMedias(std::optional<std::vector<BWContentObjectPtr>> medias);
  void updateInformation();
  void clickEmpty();
  void selectedCellRemoved(BWSelectedCell& cell) override;
  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;

  // The count and size line for a list (exposed for the picker's tests).
  static std::string informationText(const std::vector<BWContentObjectPtr>& medias);

  std::weak_ptr<platform::ui::TableView> tableView;
  std::weak_ptr<platform::ui::Label> lblInformation;
  std::weak_ptr<platform::ui::Button> btnEmpty;

  // Table data source and delegate.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView& table, platform::ui::IndexPath ip) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return BWSelectedCell::kRowHeight;
  }

 private:
  std::optional<std::vector<BWContentObjectPtr>> mSelectedMedias;
};

// Registers the interface files "BWSelectedView" and "BWSelectedCell".
void BWRegisterSelectedViewNibs();
