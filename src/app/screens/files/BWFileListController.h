// The user's files: the received-files folder listed one folder at a time, folders first and
// then files, each kind by name without regard to case. The user walks into sub-folders and
// up to the Documents folder, and acts on one entry at a time: opens it (a folder is entered,
// a zip, rar or 7z archive is offered for unpacking, a video may play in the built-in player,
// other files are previewed or handed to another application), imports it into the photo
// library or the music list, or deletes it. The list follows the file notifications of
// BWFileManager without reading the folder again.
//
// Reached from the main screen's file-manager control ("main_files"), the left menu and the
// history screen ("history_files"); scene "fileBrowserController". Everything here runs on
// the main loop except the folder scan and the unpacking.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/ui/base/BWViewController.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/TableView.h"

class BWFileListController : public BWViewController,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kSceneId = "fileBrowserController";
  static constexpr double kRowHeight = 57;
  static constexpr double kButtonBarHeight = 56;
  // The extensions the built-in player takes for a Chinese-speaking user, each between bars,
  // compared exactly as written (so "MP4" is not among them).
  static constexpr const char* kVideoList =
      "|3gp|3gp|3gp2|3gpp|amv|asf|avi|axv|divx|dv|flv|f4v|gvi|gxf|m1v|m2p|m2t|m2ts|m2v|m4v|mks|"
      "mkv|moov|mov|mp2v|mp4|mpeg|mpeg1|mpeg2|mpeg4|mpg|mpv|mt2s|mts|mxf|mxg|nsv|nuv|oga|ogg|ogm|"
      "ogv|ogx|spx|ps|qt|rec|rm|rmvb|tod|ts|tts|vob|vro|webm|wm|wmv|wtv|xesc|avi|";

  // The commands of the entry sheet, each button carrying its code.
  enum SheetCode : int {
    kSheetOpen = 1,
    kSheetOpenIn = 2,
    kSheetDelete = 3,
    kSheetImport = 4,
    kSheetImportSystem = 5,
    kSheetImportMyMusic = 6,
  };
  // The import types the importer takes.
  enum ImportType : int { kImportMusic = 0, kImportVideo = 1, kImportPhoto = 2 };

  // How the screen reaches what lies beyond it; tests put their own.
  struct Services {
    // Plays a video in the built-in player over the screen.
    std::function<void(const std::string& absolutePath, platform::ui::ViewController&)> playVideo;
    // Imports the file (stored path) as the type; the completion gets the result, null when
    // the import failed, on any thread.
    std::function<void(const std::string& path, int type,
                       std::function<void(const BWContentItemPtr&)>)>
        importFile;
    // The language the screens follow ("zh-Hans", "zh-Hant", "en", ...).
    std::function<std::string()> language;
    static Services standard();
  };
  static void setServices(Services services);
  static Services services();

  BWFileListController();
  ~BWFileListController() override;
  const char* className() const override { return "BWFileListController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // Escape leaves the screen.
  bool backAction() override;
  // On the row the table's focus is on: Delete deletes it, the Menu key opens its sheet.
  bool keyDown(platform::ui::Key key, unsigned modifiers) override;

  void clickBack();
  // One folder up; nothing at the Documents root.
  void upFolder();
  // Reads the shown folder again.
  void loadData();
  // Sorts the rows, rebuilds the preview list and reloads the table.
  void updateData();
  // Whether the path's folder is the one shown (paths compared in their stored form).
  bool isSameFolder(const std::string& path) const;

  // The file notifications.
  void fileAdded(const platform::notify::Notification& notification);
  void fileDeleted(const platform::notify::Notification& notification);
  void fileRename(const platform::notify::Notification& notification);
  void directoryAdded(const platform::notify::Notification& notification);
  void directoryDeleted(const platform::notify::Notification& notification);
  void directoryRename(const platform::notify::Notification& notification);

  // Enters a folder, or opens a file by its kind and the user's language.
  void openItem(const BWContentObjectPtr& entry);
  // The entry sheet of the row the cell shows (a long press, or the right button).
  void longPressView(platform::ui::TableViewCell& cell);
  // The sheet's codes for an entry, in order (the cancel button follows them).
  static std::vector<int> sheetCodes(const BWContentObjectPtr& entry);
  // Unpacks in the background; the destination is made (never an existing folder).
  void unArchive(const std::string& archive, const std::optional<std::string>& destination);
  // Deletes the row and its file or folder; when the removal fails, the folder is read
  // again and a toast says so.
  void deleteTableRow(platform::ui::IndexPath indexPath);
  void importItem(platform::ui::IndexPath indexPath, int importType);
  void OpenIn(const std::string& path);

  // The table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return kRowHeight;
  }
  void tableViewDidSelectRowAtIndexPath(platform::ui::TableView&, platform::ui::IndexPath) override;

  const std::string& startPath() const { return mStartPath; }
  const std::vector<std::string>& folderStack() const { return mFolderStack; }
  const std::vector<BWContentObjectPtr>& data() const { return mData; }
  // The absolute paths of the previewable files, in row order: the previewer's list. Made
  // when asked for after a change (telling whether a file can be previewed resolves its
  // path, too slow to do for thousands of rows at every change).
  const std::vector<std::string>& previews() const;

  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::Button> upButton;
  std::shared_ptr<BWNoDataView> noDataView;
  std::shared_ptr<platform::ui::Label> titleLabel;

  // Registers the scene, its transitions and the deleting overlay's interface file.
  static void registerScene();

 private:
  void layoutScreen();
  void observe();
  void hideActivity();
  void showToast(const std::string& text);
  // The folder shown: the last entry of the stack, the Documents root when it is empty.
  std::string shownFolder() const;
  std::optional<std::size_t> indexOfPath(const std::string& storedPath) const;
  // Removes the row of the path, if listed; true when one went.
  bool removePath(const std::string& storedPath);
  void addEntry(const BWContentObjectPtr& entry);
  void renamed(const platform::notify::Notification& notification, bool folder);
  // The table's reload once for a burst of notifications (the rows themselves are kept in
  // order as each one changes them): many files arriving together reload it once.
  void scheduleUpdate();
  void openFile(const BWFileItemPtr& file);
  void importFinished(const BWFileItemPtr& file, const BWContentItemPtr& result);
  void deleteFailed(const std::string& name);

  std::string mStartPath;
  std::vector<std::string> mFolderStack;
  std::vector<BWContentObjectPtr> mData;
  mutable std::vector<std::string> mPreviews;
  mutable bool mPreviewsStale = true;
  std::shared_ptr<platform::ui::Toast> mActivity;
  std::shared_ptr<platform::ui::View> mTitleBar, mButtonBar;
  std::shared_ptr<platform::ui::Button> mBtnBack;
  std::vector<platform::notify::Registration> mRegistrations;
  // Each load's result is taken only while it is the newest: a folder left before its scan
  // ended must not replace the one shown.
  unsigned mGeneration = 0;
  bool mUpdatePending = false;
};
