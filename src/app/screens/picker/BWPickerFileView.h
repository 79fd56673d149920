// The file page of the media picker: one folder of Documents at a time, starting at the top
// of Documents, down into sub-folders and back up a folder stack. Files (not folders)
// are picked by path; the picks survive moving between folders and follow the file
// notifications (renames move them, deletions drop them). What the page hands over is a new
// file item per picked path, in picking order. It keeps no count: the screen learns of picks
// only from the changes the page reports. Loaded from the interface file "BWPickerFileView".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/screens/picker/BWBasePickerView.h"
#include "app/screens/picker/BWFolderSelectView.h"
#include "app/screens/picker/BWPickFileCell.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/TableView.h"

class BWPickerFileView : public platform::ui::View,
                         public BWBasePickerView,
                         public platform::ui::TableViewDataSource,
                         public platform::ui::TableViewDelegate,
                         public BWFolderSelectViewDelegate,
                         public BWPickFileCellDelegate {
 public:
  static constexpr const char* kNibName = "BWPickerFileView";
  static constexpr double kFolderBarHeight = 40;

  using View::View;
  const char* className() const override { return "BWPickerFileView"; }

  // Outlets. The folder bar (folder button and up) shows from the first listing on.
  std::weak_ptr<platform::ui::TableView> tableView;
  std::weak_ptr<platform::ui::Button> folderButton;
  std::weak_ptr<platform::ui::View> folderView;
  std::weak_ptr<platform::ui::Button> upButton;
  std::shared_ptr<BWNoDataView> noDataView() const { return mNoDataView.lock(); }

  // The entries of the current folder, the picked paths in picking order, the folder stack.
  const std::vector<BWContentObjectPtr>& data() const { return mData; }
  const std::vector<std::string>& selected() const { return mSelected; }
  const std::vector<std::string>& folderStack() const { return *mFolderStack; }
  std::shared_ptr<BWFolderSelectView> selectView() const { return mSelectView; }
  // The current folder: the last of the stack, or the Documents folder.
  std::string currentFolder() const;

  // The set-up the screen calls after loading the page, then the observers.
  void setupUi();
  bool isSameFolder(const std::string& path) const;
  void loadFolder(const std::optional<std::string>& path);
  void updateData();
  void allSelected(bool selected);
  void folderClicked();
  void upFolder();
  void closeSelectView();
  void folderSelectViewSelectIndex(const std::optional<std::string>& path, int index) override;
  bool isSelected(const std::string& path) override;

  // The notification handlers.
  void fileAdded(const platform::notify::Notification& n);
  void fileDeleted(const platform::notify::Notification& n);
  void fileRename(const platform::notify::Notification& n);
  void directoryAdded(const platform::notify::Notification& n);
  void directoryDeleted(const platform::notify::Notification& n);
  void directoryRename(const platform::notify::Notification& n);

  void layoutSubviews() override;

  // BWBasePickerView.
  void loadData() override;
  bool isLoaded() const override { return false; }
  void freeResouce() override {}
  void selectAll() override { allSelected(true); }
  void deselectAll() override { allSelected(false); }
  void updateMedia(const BWContentObjectPtr& media) override;
  std::vector<BWContentObjectPtr> getSelectedMedias() override { return getSelectedItems(); }
  std::vector<BWContentObjectPtr> getSelectedItems() override;
  uint32_t numberOfItems() const override { return 0; }
  uint32_t numberOfSelected() const override { return 0; }

  // Table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int) override {
    return static_cast<int>(mData.size());
  }
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView& table, platform::ui::IndexPath ip) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView& table,
                                        platform::ui::IndexPath ip) override;
  void scrollViewWillBeginDragging(platform::ui::ScrollView&) override { closeSelectView(); }

 private:
  void observe();
  void placeNoDataView();
  void placeTable();
  void reloadTable();
  // The entry of the class with the path, if listed.
  std::size_t findFile(const std::string& path) const;
  std::size_t findFolder(const std::string& path) const;
  // A change of the shown folder's entries: the file's (or folder's) entry of the path taken
  // out; the entry of `from` following its rename to `to` (taken out when it left the folder,
  // listed when it came in).
  void removeEntry(const std::string& path, bool folder);
  void renameEntry(const std::string& from, const std::string& to, bool folder);

  std::vector<BWContentObjectPtr> mData;
  std::vector<std::string> mSelected;
  std::shared_ptr<std::vector<std::string>> mFolderStack =
      std::make_shared<std::vector<std::string>>();
  std::shared_ptr<BWFolderSelectView> mSelectView;
  bool mFileLoaded = false;
  bool mFolderBarShown = false;
  // Each listing gets a number; an older listing that answers late is not shown.
  uint64_t mLoadNumber = 0;
  std::weak_ptr<BWNoDataView> mNoDataView;
  std::shared_ptr<platform::ui::Toast> mBusy;
  std::vector<platform::notify::Registration> mObservers;
};

void BWRegisterPickerFileViewNib();
