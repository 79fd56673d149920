// The contact page of the media picker: the address book as one table, a section per index
// letter with a section index, one row per contact (picture, name, telephone number, tick box).
// The address book is read once per page; when the application may not read it the page says
// so once, in an alert and in its placeholder. Hands over the ticked contact items as they
// are. Loaded from the interface file "BWPickerContactView".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/content/BWContactItem.h"
#include "app/content/BWGroup.h"
#include "app/screens/picker/BWBasePickerView.h"
#include "app/screens/picker/BWPickMediaSectionView.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/TableView.h"

class BWPickerContactCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "BWPickerContactCell";
  static constexpr const char* kReuseId = "BWPickerContactCell";
  static constexpr double kRowHeight = 56;

  BWPickerContactCell() : TableViewCell(kReuseId) {}
  const char* className() const override { return "BWPickerContactCell"; }

  const BWContactItemPtr& contactItem() const { return mContactItem; }
  // A contact without a picture keeps the picture the row has (reset on reuse).
  void setContactItem(const BWContactItemPtr& contact);
  void setSelected(bool selected, bool animated) override;
  void prepareForReuse() override;
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::ImageView> imgAvatar;
  std::weak_ptr<platform::ui::Label> lblName, lblPhoneNumber;
  std::weak_ptr<platform::ui::Button> btnCheckbox;

 private:
  BWContactItemPtr mContactItem;
};

class BWPickerContactView : public platform::ui::View,
                            public BWBasePickerView,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public BWPickMediaSectionViewDelegate {
 public:
  static constexpr const char* kNibName = "BWPickerContactView";
  // The error a loader gives when the system refused access to the address book.
  static constexpr int32_t kAccessDenied = 211;

  using View::View;
  const char* className() const override { return "BWPickerContactView"; }

  std::weak_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<BWNoDataView> noDataView() const { return mNoDataView.lock(); }
  const std::vector<BWGroupPtr>& groups() const { return mGroups; }

  // The contact loader's answers: the groups (none: an empty address book), or an error.
  void showGroups(std::vector<BWGroupPtr> groups);
  void showError(int32_t code);
  void allSelected(bool selected);
  void updateGroupIndexIncreased(platform::ui::IndexPath ip, bool increased);
  BWContactItemPtr contactAt(platform::ui::IndexPath ip) const;

  void awakeFromNib() override;
  void layoutSubviews() override;

  // BWBasePickerView.
  void loadData() override;
  bool isLoaded() const override { return mLoaded; }
  void freeResouce() override;
  void selectAll() override { allSelected(true); }
  void deselectAll() override { allSelected(false); }
  void updateMedia(const BWContentObjectPtr& media) override;
  std::vector<BWContentObjectPtr> getSelectedMedias() override;
  std::vector<BWContentObjectPtr> getSelectedItems() override { return getSelectedMedias(); }
  uint32_t numberOfItems() const override { return mNumberOfItems; }
  uint32_t numberOfSelected() const override { return mNumberOfSelected; }

  // Table.
  int numberOfSectionsInTableView(platform::ui::TableView&) override {
    return static_cast<int>(mGroups.size());
  }
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView& table, platform::ui::IndexPath ip) override;
  std::vector<std::string> sectionIndexTitlesForTableView(platform::ui::TableView&) override {
    return mIndexTitles;
  }
  double tableViewHeightForHeaderInSection(platform::ui::TableView&, int) override {
    return BWPickMediaSectionView::kHeight;
  }
  std::shared_ptr<platform::ui::View> tableViewViewForHeaderInSection(platform::ui::TableView&,
                                                                      int section) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&,
                                        platform::ui::IndexPath ip) override;
  void tableViewDidDeselectRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath ip) override;
  void pickerSectionClicked(BWPickMediaSectionView&) override {}
  void pickerSectionSelectAll(BWPickMediaSectionView&) override {}

 private:
  void placeNoDataView();

  std::weak_ptr<BWNoDataView> mNoDataView;
  std::vector<BWGroupPtr> mGroups;
  std::vector<std::string> mIndexTitles;
  bool mLoaded = false;
  uint32_t mNumberOfItems = 0;
  uint32_t mNumberOfSelected = 0;
  std::shared_ptr<platform::ui::Toast> mBusy;
};

void BWRegisterPickerContactViewNibs();
