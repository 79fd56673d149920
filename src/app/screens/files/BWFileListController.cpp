/*
 * Shows one folder as a table and lets the user walk through folders and open, delete, import or
 * unpack their entries. A stack of stored paths says which folder is shown; loadData reads it and
 * updateData sorts the answer into mData, which feeds the table. Notifications change mData at
 * once but the table's reload waits, so code that deletes a table row checks mUpdatePending first.
 * mData has to stay in RowKey order, because addEntry searches it by halving. Work that ends later
 * comes back through weak pointers, and a generation number drops the answers of older reads.
 */
#include "app/screens/files/BWFileListController.h"

#include "app/ui/base/BWBanner.h"
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/cloud/BWAnalysiser.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWArchiveUnpacker.h"
#include "app/library/BWFileImporter.h"
#include "app/screens/files/BWDeletingView.h"
#include "app/screens/picker/BWPickFileCell.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWScreenServices.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "app/ui/dialogs/AlertView.h"
#include "app/ui/pictures/BWContentImages.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Storyboard.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using platform::notify::Notification;
using platform::notify::NotificationCenter;

namespace {

// One set shared by all instances of the screen. openFile and importItem fetch it at each use, so
// a set put in by setServices counts from the next action on.
BWScreenServices<BWFileListController::Services> gServices;

// Fills the one gap of a localized pattern. The file names passed here have already gone through
// BWDisplayText.
std::string format(const std::string& key, const std::string& argument) {
  return ui::formatLocalized(BWLocalizedString(key), {argument});
}

// Paths from notifications come stored or absolute; rows hold the stored form.
std::string storedForm(const std::string& path) {
  // A path that does not start with a slash counts as stored already. An absolute one for which
  // relativePath has no answer is kept as it is, so it then matches no stored folder.
  if (path.empty() || path.front() != '/') return path;
  const std::string stored = BWUtils::relativePath(path);
  return stored.empty() ? path : stored;
}

// The folder part of a stored path: "NSDocumentDirectory:/a/b" -> "NSDocumentDirectory:/a",
// "NSDocumentDirectory:/b" -> "NSDocumentDirectory:".
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // Without a slash there is no folder part, and the empty answer differs from the stored path of
  // a shown folder.
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

// Gives the stored path by which rows are compared and found again; a null entry or one without a
// path gives an empty string.
std::string pathOfEntry(const BWContentObjectPtr& entry) {
  return entry ? entry->filePath().value_or("") : std::string();
}

std::string nameOfEntry(const BWContentObjectPtr& entry) {
  if (!entry) return {};
  // The path is read only when the entry has no name of its own: keys for thousands of rows
  // are made at every sort.
  if (auto name = entry->name()) return std::move(*name);
  return BWLastPathComponent(pathOfEntry(entry));
}

// Decided by the entry's class, not by looking at the disk; a null entry counts as not a folder.
bool isFolder(const BWContentObjectPtr& entry) {
  return std::dynamic_pointer_cast<BWFolder>(entry) != nullptr;
}

// The row order: folders first; each kind by name, case aside; equal names (differing in
// case only) by their bytes, so the order never depends on the listing's.
struct RowKey {
  bool folder;
  std::string lower, name;
  explicit RowKey(const BWContentObjectPtr& entry)
      : folder(isFolder(entry)), name(nameOfEntry(entry)) {
    // Made from name, which the initializer list has already set. "B.txt" gives "b.txt" here and
    // keeps "B.txt" in name for the tie-break.
    lower = sdk::common::toLowerAscii(name);
  }
  // A strict order, as std::sort and std::equal_range demand: a key is never less than itself.
  // "a.txt" comes before "B.txt" because "a.txt" < "b.txt"; "A.txt" and "a.txt" tie on lower, and
  // the bytes put "A" (65) before "a" (97).
  bool operator<(const RowKey& other) const {
    if (folder != other.folder) return folder;
    if (lower != other.lower) return lower < other.lower;
    return name < other.name;
  }
};

}  // namespace

// ------------------------------------------------------------------------------ services

BWFileListController::Services BWFileListController::Services::standard() {
  // The real actions behind the screen. Users of the set test each function first: without
  // playVideo a video chosen for it does nothing, without importFile an import does nothing, and
  // without language openFile asks BWUtils itself.
  Services s;
  s.playVideo = [](const std::string& path, ui::ViewController& controller) {
    BWUtils::playVideoWithController(path, controller);
  };
  s.importFile = [](const std::string& path, int type,
                    std::function<void(const BWContentItemPtr&)> complete) {
    BWFileImporter::defaultImporter().manuaImportFileImportTypeComplete(path, type,
                                                                        std::move(complete));
  };
  s.language = [] { return BWUtils::preferredLanguage(); };
  return s;
}

BWFileListController::Services BWFileListController::services() { return gServices.get(); }

void BWFileListController::setServices(Services s) { gServices.set(std::move(s)); }

// ------------------------------------------------------------------------------ the screen

BWFileListController::BWFileListController() { sceneId = kSceneId; }

// A read or an unpacking may still be running here. Its callback will find the weak pointer
// expired and return without touching the activity indicator, so the indicator has to be hidden
// now.
BWFileListController::~BWFileListController() {
  mRegistrations.clear();
  if (mActivity) mActivity->hide();
}

void BWFileListController::registerScene() {
  // The interface files come with the scene because the screen loads them by name later: the empty
  // view in viewDidLoad, the row cells when the table asks for them.
  BWRegisterPickFileCellNibs();
  BWRegisterNoDataViewNib();
  BWRegisterDeletingViewNib();
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWFileListController>(); });
  board.registerTransition("BWMainController", "main_files", kSceneId, ui::SegueKind::Modal);
  board.registerTransition("BWHistoryController", "history_files", kSceneId, ui::SegueKind::Modal);
}

void BWFileListController::loadView() {
  auto root = makeRootView(&BWFileListController::layoutScreen);
  // The handlers below are kept by views that this controller owns. A strong pointer in them would
  // form a cycle and keep the screen alive after it is closed.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);

  const BWTitleBar bar = BWTitleBar::add(*root, "btnBack", "titleLabel", [weak] {
    if (auto self = weak.lock()) static_cast<BWFileListController*>(self.get())->clickBack();
  });
  mTitleBar = bar.bar;
  mBtnBack = bar.back;
  titleLabel = bar.title;

  // This frame is a placeholder; layoutScreen sets the real one from the size of the window.
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  tableView->setOutlet("tableView");
  tableView->rowHeight = kRowHeight;
  root->addSubview(tableView);

  mButtonBar = std::make_shared<ui::View>();
  mButtonBar->setOutlet("buttonBar");
  mButtonBar->setBackgroundColor(ui::Color::rgb(255, 255, 255, 0.95));
  root->addSubview(mButtonBar);
  upButton = std::make_shared<ui::Button>();
  upButton->setOutlet("upButton");
  upButton->setTitle(BWLocalizedString("up_folder"));
  upButton->setTitleColor(ui::Color::white());
  upButton->setFont(platform::Font{"Sans", 16, true});
  upButton->addTarget(weak, ui::TouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) static_cast<BWFileListController*>(self.get())->upFolder();
  });
  mButtonBar->addSubview(upButton);
}

void BWFileListController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  auto self = std::static_pointer_cast<BWFileListController>(shared_from_this());
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));

  noDataView =
      std::dynamic_pointer_cast<BWNoDataView>(BWUtils::loadNibNamed(BWNoDataView::kNibName, this));
  // The empty view is optional: if its interface file does not load, the screen works on without
  // it, and later uses test the pointer too.
  if (noDataView) {
    view()->addSubview(noDataView);
    noDataView->setText(BWLocalizedString("no_data_my_file"));
    noDataView->setHidden(true);
  }
  // The start folder is remembered apart from the stack, since loadData shows the empty view for
  // this folder alone.
  mStartPath = BWUtils::dirOfRemoteStoreRoot();
  // Blue, as a way through the folders: red is the colour of deleting.
  upButton->setBackgroundImage(ui::UiImage::named("bg_btn_blue")->stretchable(6, 6),
                               ui::StateNormal);
  mPreviews.clear();
  // The last element is the shown folder and the ones before it are the way back. An empty stack
  // stands for the root level, reached by going up from the start folder.
  mFolderStack = {mStartPath};
  titleLabel->setText(BWDisplayText(BWLastPathComponent(mStartPath)));
  upButton->setEnabled(!mFolderStack.empty());
  layoutScreen();
  loadData();
  // Comes last because the handlers compare with the folder stack and change the rows and the
  // table, which have to be set up by then.
  observe();
}

void BWFileListController::observe() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Wraps a member function so that the observer holds the screen weakly; a notification that
  // arrives after the screen is gone calls nothing.
  auto add = [&](const char* name, void (BWFileListController::*handler)(const Notification&)) {
    mRegistrations.push_back(NotificationCenter::defaultCenter().addObserver(
        name, [weak, handler](const Notification& notification) {
          if (auto self = std::static_pointer_cast<BWFileListController>(weak.lock()))
            ((*self).*handler)(notification);
        }));
  };
  add(FILE_ADDED, &BWFileListController::fileAdded);
  add(FILE_DELETED, &BWFileListController::fileDeleted);
  add(FILE_RENAME, &BWFileListController::fileRename);
  add(DIRECTORY_ADDED, &BWFileListController::directoryAdded);
  add(DIRECTORY_DELETED, &BWFileListController::directoryDeleted);
  add(DIRECTORY_RENAME, &BWFileListController::directoryRename);
}

void BWFileListController::layoutScreen() {
  // The layout callback belongs to the root view, which exists before the table and the title bar
  // do; a call in that gap has nothing to place.
  if (!tableView || !mTitleBar) return;
  const ui::Rect b = view()->bounds();
  const double w = b.size.width;
  const double tableTop = BWTitleBar{mTitleBar, mBtnBack, titleLabel}.layout(w);
  // In a window too low for title and button bar together, the bar goes right under the title and
  // the list gets height 0 instead of a negative one.
  const double barTop = std::max(tableTop, b.size.height - kButtonBarHeight);
  // The bar spans the window; the list and its button keep to a readable column in a wide one.
  const BWColumn column = BWReadableColumn(w);
  mButtonBar->setFrame({0, barTop, w, kButtonBarHeight});
  // Leaves 12 at each side of the column and 8 above and below: a column 500 wide gives a button
  // 476 wide. The maximum keeps the width from turning negative.
  upButton->setFrame({column.x + 12, 8, std::max(0.0, column.width - 24), kButtonBarHeight - 16});
  tableView->setFrame({column.x, tableTop, column.width, std::max(0.0, barTop - tableTop)});
  if (noDataView) noDataView->setCenter(tableView->frame().center());
}

void BWFileListController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  const std::int32_t count = BWUserDefaultUtils::getCountOfImportFileAsMusic();
  // This runs at each appearance. The count is reset once the message has been shown, so the same
  // imports are not announced again when the user comes back.
  if (count < 1) return;
  const std::string message = ui::formatLocalized(BWLocalizedString("alert_count_import_music"),
                                                  {static_cast<std::int64_t>(count)});
  auto alert = std::make_shared<ui::Alert>("", message);
  alert->addAction({"OK", ui::AlertActionStyle::Default, {}});
  alert->show();
  BWUserDefaultUtils::resetCountOfImportFileAsMusic();
}

// Leaves the screen however deep the shown folder is; going up one folder is left to upFolder.
// True reports the action as handled.
bool BWFileListController::backAction() {
  clickBack();
  return true;
}

bool BWFileListController::keyDown(ui::Key key, unsigned modifiers) {
  // Both keys act on the focused row: Delete removes it through deleteTableRow, Menu opens the
  // sheet a long press would open. Without a valid focused row the key goes on to the base class.
  if ((key == ui::Key::Delete || key == ui::Key::Menu) && tableView && !tableView->hidden()) {
    const auto row = tableView->focusedRow();
    if (row && row->row >= 0 && static_cast<std::size_t>(row->row) < mData.size()) {
      if (key == ui::Key::Delete) {
        deleteTableRow(*row);
      } else {
        // The sheet is opened from a cell, and a focused row that is scrolled out of view may have
        // none. Scrolling and laying out at once give it one before it is asked for.
        tableView->scrollToRowAtIndexPath(*row, ui::ScrollPosition::None, false);
        tableView->layoutIfNeeded();
        if (auto cell = tableView->cellForRowAtIndexPath(*row)) longPressView(*cell);
      }
      return true;
    }
  }
  return BWViewController::keyDown(key, modifiers);
}

void BWFileListController::clickBack() { closeMe(); }

// One indicator serves both loadData and unArchive; each calls this before showing its own, so two
// never stand at once. Calling it with none shown does nothing.
void BWFileListController::hideActivity() {
  if (mActivity) mActivity->hide();
  mActivity.reset();
}

void BWFileListController::showToast(const std::string& text) {
  ui::Toast::show(view().get(), text);
}

// ---------------------------------------------------------------------------- moving

std::string BWFileListController::shownFolder() const {
  // The folder against which isSameFolder checks paths from notifications; with an empty stack
  // that is the root.
  return mFolderStack.empty() ? BWUtils::dirOfRoot() : mFolderStack.back();
}

// From a stack of start folder and "a", the first call shows the start folder again. The second
// empties the stack, sets the general title and disables the button, and loadData then asks for no
// particular folder.
void BWFileListController::upFolder() {
  if (mFolderStack.empty()) return;
  mFolderStack.pop_back();
  titleLabel->setText(mFolderStack.empty()
                          ? BWLocalizedString("file_manager")
                          : BWDisplayText(BWLastPathComponent(mFolderStack.back())));
  upButton->setEnabled(!mFolderStack.empty());
  loadData();
}

void BWFileListController::loadData() {
  std::optional<std::string> folder;
  if (!mFolderStack.empty()) folder = mFolderStack.back();
  hideActivity();
  mActivity = ui::Toast::show(tableView.get(), "", 0, true);
  // Each read gets its own number. If folder A is asked for as 5 and B as 6 before A has answered,
  // A's answer finds 6 in mGeneration and is dropped instead of filling B's list.
  const unsigned generation = ++mGeneration;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Types come from the names: a folder of thousands of files lists without opening one.
  BWFileLoader::defaultLoader()->loadFolderContent(
      folder,
      [weak, folder, generation](std::vector<BWContentObjectPtr> contents) {
        auto self = std::static_pointer_cast<BWFileListController>(weak.lock());
        // The indicator is left alone here: the newer read has already replaced the one that
        // belonged to this answer.
        if (!self || generation != self->mGeneration) return;
        self->mData = std::move(contents);
        // The empty view takes the table's place just for an empty start folder. An empty folder
        // elsewhere shows an empty table, and the root level, where folder has no value, never
        // equals the start path.
        const bool emptyRoot = self->mData.empty() && folder == self->mStartPath;
        if (self->noDataView) self->noDataView->setHidden(!emptyRoot);
        self->tableView->setHidden(emptyRoot);
        self->updateData();
        self->hideActivity();
        // An empty list of a folder that cannot be read says why.
        if (self->mData.empty()) {
          const std::string absolute = BWUtils::absolutePath(folder.value_or(BWUtils::dirOfRoot()));
          std::error_code error;
          // Listing a directory takes the read permission and reaching its entries the execute
          // permission. A folder that has vanished fails access too, but is_directory is false for
          // it, so it is not reported as unreadable.
          if (!absolute.empty() && ::access(absolute.c_str(), R_OK | X_OK) != 0 &&
              fs::is_directory(absolute, error)) {
            self->showToast(BWLocalizedString("folder_unreadable"));
          }
        }
      },
      BWFileLoader::Typing::ByName, BWFileLoader::Names::Any);
}

void BWFileListController::updateData() {
  // The reload below also covers a waiting one; the callback queued by scheduleUpdate sees the
  // cleared flag and does nothing.
  mUpdatePending = false;
  // Each key is made once, not at every comparison.
  std::vector<std::pair<RowKey, BWContentObjectPtr>> keyed;
  keyed.reserve(mData.size());
  // RowKey(entry) is a finished temporary before emplace_back moves the pointer out, so no key is
  // made from an emptied entry.
  for (auto& entry : mData) keyed.emplace_back(RowKey(entry), std::move(entry));
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  mData.clear();
  for (auto& k : keyed) mData.push_back(std::move(k.second));
  mPreviewsStale = true;
  tableView->reloadData();
}

void BWFileListController::scheduleUpdate() {
  // The rows are kept in order as they change; what waits is the table's reload.
  mPreviewsStale = true;
  // Joins many changes into one reload: if 200 files are announced before the queued call runs,
  // the table is reloaded once.
  if (mUpdatePending) return;
  mUpdatePending = true;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  BWThreadUtils::mainAsyncRun([weak] {
    auto self = std::static_pointer_cast<BWFileListController>(weak.lock());
    // A cleared flag means that updateData has reloaded the table in the meantime.
    if (!self || !self->mUpdatePending) return;
    self->mUpdatePending = false;
    self->tableView->reloadData();
  });
}

// Builds the list of absolute paths on demand, in row order and without folders, and keeps it
// until the rows change. The reference points at the member, so a later rebuild changes what the
// caller sees.
const std::vector<std::string>& BWFileListController::previews() const {
  if (!mPreviewsStale) return mPreviews;
  mPreviews.clear();
  for (const auto& entry : mData) {
    if (isFolder(entry)) continue;
    const std::string path = pathOfEntry(entry);
    if (BWUtils::canPreview(path)) mPreviews.push_back(BWUtils::absolutePath(path));
  }
  mPreviewsStale = false;
  return mPreviews;
}

bool BWFileListController::isSameFolder(const std::string& path) const {
  // Compares text, not places on the disk. With "NSDocumentDirectory:/a" shown,
  // "NSDocumentDirectory:/a/x.txt" belongs to it, while "NSDocumentDirectory:/a/b/x.txt" lies in
  // "NSDocumentDirectory:/a/b" and does not.
  return folderOf(storedForm(path)) == shownFolder();
}

void BWFileListController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                            ui::IndexPath ip) {
  table.deselectRowAtIndexPath(ip, true);
  // mData can be shorter than what the table shows while a reload is waiting, so the index is
  // checked before use.
  if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= mData.size()) return;
  openItem(mData[static_cast<std::size_t>(ip.row)]);
}

// --------------------------------------------------------------------------- opening

void BWFileListController::openItem(const BWContentObjectPtr& entry) {
  if (!entry) return;
  // Entering a folder pushes its path, and this is what upFolder takes off again. The button is
  // enabled because the stack now has at least one element.
  if (isFolder(entry)) {
    mFolderStack.push_back(pathOfEntry(entry));
    titleLabel->setText(BWDisplayText(entry->name()));
    upButton->setEnabled(true);
    loadData();
    return;
  }
  if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) openFile(file);
}

void BWFileListController::openFile(const BWFileItemPtr& file) {
  const std::string stored = pathOfEntry(file);
  const std::string extension = BWPathExtension(stored);
  BWAnalysiser::eventLabel("open_suffix", extension);
  const std::string absolute = BWUtils::absolutePath(stored);
  // The list can be older than the disk. The user is told, and the new read removes the row.
  if (absolute.empty() || !BWFileManager::defaultManager().fileExistsAtPath(absolute)) {
    // Gone since it was listed (or a path that leads out of Documents).
    showToast(BWFileGoneText(stored));
    loadData();
    return;
  }
  const std::string name = BWDisplayText(BWLastPathComponent(absolute));
  if (extension == "zip" || extension == "rar" || extension == "7z") {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Runs when the question is answered, maybe after this screen has closed, so it holds the
    // screen weakly and its own copy of the path. "photos.zip" is to be unpacked into "photos"
    // beside it.
    auto unpack = [weak, absolute](const std::any&) {
      auto self = std::static_pointer_cast<BWFileListController>(weak.lock());
      if (self) self->unArchive(absolute, BWDeletingPathExtension(absolute));
    };
    AlertView::initWithTitle(BWUtils::systemDisplayName(), format("decompress_file_confirm", name),
                             BWLocalizedString("cancel"), {}, {},
                             {{BWLocalizedString("ok"), unpack, {}}})
        ->show();
    return;
  }
  const Services s = services();
  const std::string language = s.language ? s.language() : BWUtils::preferredLanguage();
  // In these two languages a listed video goes to the playVideo service; in others it falls
  // through to the preview check below. The bars around the extension make it match a whole entry,
  // so "mp" does not match "|mp4|", and an empty extension is ruled out before it could search for
  // "||".
  if ((language == "zh-Hans" || language == "zh-Hant") && !extension.empty() &&
      std::string(kVideoList).find("|" + extension + "|") != std::string::npos) {
    if (s.playVideo) s.playVideo(absolute, *this);
    return;
  }
  if (BWUtils::canPreview(stored)) {
    // The file goes to the desktop's program as it is: whatever its encoding, showing a file
    // never writes to it.
    BWUtils::previewFile(absolute);
    return;
  }
  // Reached by files that are neither archives nor previewable nor taken by the video branch: they
  // go to another program.
  OpenIn(stored);
}

void BWFileListController::OpenIn(const std::string& path) {
  if (!BWUtils::openFileByOtherAppWithFilePath(path))
    showToast(BWNotOpenedText(BWUtils::absolutePath(path), path));
}

// ------------------------------------------------------------------------------ sheet

std::vector<int> BWFileListController::sheetCodes(const BWContentObjectPtr& entry) {
  // The order of the codes is the order of the buttons. A folder gets these three; an mp4 file
  // whose content is a library video gets all six.
  std::vector<int> codes = {kSheetOpen, kSheetOpenIn, kSheetDelete};
  auto file = std::dynamic_pointer_cast<BWFileItem>(entry);
  if (!file) return codes;
  // The listing typed the rows by their names; whether a file is a video the photo library
  // takes is told by its content, read here for this one file.
  const int32_t type = BWMediaUtils::getMediaType(pathOfEntry(file));
  // The type read from the content replaces the one guessed from the name and stays on the row's
  // item.
  file->setType(type);
  if (type == BWMediaType::LibraryVideo || type == BWMediaType::Image)
    codes.push_back(kSheetImport);
  // The extension is lowered first, so "clip.MP4" gets the two extra imports as well.
  if (sdk::common::toLowerAscii(BWPathExtension(pathOfEntry(file))) == "mp4") {
    codes.push_back(kSheetImportSystem);
    codes.push_back(kSheetImportMyMusic);
  }
  return codes;
}

void BWFileListController::longPressView(ui::TableViewCell& cell) {
  const auto ip = tableView->indexPathForCell(&cell);
  // The cell's place is looked up at the moment of the press, because cells are reused for other
  // rows. A cell the table no longer shows has no index and opens nothing.
  if (!ip || ip->row < 0 || static_cast<std::size_t>(ip->row) >= mData.size()) return;
  const BWContentObjectPtr entry = mData[static_cast<std::size_t>(ip->row)];
  auto sheet = ActionSheet::make();
  sheet->setTitle(BWDisplayText(entry->name()));
  // Needs a title key for each code sheetCodes can return, since at() below throws for a missing
  // one.
  static const std::map<int, const char*> kKeys = {{kSheetOpen, BWKey("open")},
                                                   {kSheetOpenIn, BWKey("open_in")},
                                                   {kSheetDelete, BWKey("delete")},
                                                   {kSheetImport, BWKey("import")},
                                                   {kSheetImportSystem, BWKey("import_system")},
                                                   {kSheetImportMyMusic, BWKey("import_my_music")}};
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  const std::string path = pathOfEntry(entry);
  auto act = [weak, entry, path](const std::any& param) {
    auto self = std::static_pointer_cast<BWFileListController>(weak.lock());
    // The pointer form of any_cast gives null for a parameter that is not an int, where the
    // reference form would throw.
    const int* code = std::any_cast<int>(&param);
    if (!self || !code) return;
    // The row may have moved since the sheet opened; it is found again by its path.
    const auto index = self->indexOfPath(path);
    // -1 marks an entry that is no longer listed. Opening does not need the row, so these two
    // choices work on the entry and the path kept from when the sheet was made.
    const ui::IndexPath row{0, index ? static_cast<int>(*index) : -1};
    switch (*code) {
      case kSheetOpen:
        self->openItem(entry);
        return;
      case kSheetOpenIn:
        self->OpenIn(path);
        return;
      default:
        break;
    }
    if (!index) return;  // gone from the table meanwhile
    switch (*code) {
      case kSheetDelete:
        self->deleteTableRow(row);
        break;
      // Photos and library videos share this import kind; the two choices below belong to mp4
      // files.
      case kSheetImport:
        self->importItem(row, kImportPhoto);
        break;
      case kSheetImportSystem:
        self->importItem(row, kImportVideo);
        break;
      case kSheetImportMyMusic:
        self->importItem(row, kImportMusic);
        break;
      default:
        break;
    }
  };
  for (int code : sheetCodes(entry))
    sheet->addButtonWithTitle(BWLocalizedString(kKeys.at(code)), act, code);
  // The cancel button has no action and no code; its index tells the sheet which button means
  // cancel.
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle(BWLocalizedString("cancel")));
  sheet->showInView(view().get());
}

// --------------------------------------------------------------------------- changes

std::optional<std::size_t> BWFileListController::indexOfPath(const std::string& storedPath) const {
  // Walks the rows and compares the paths as text, so the argument has to be in stored form. An
  // index found here is good until the next change of mData.
  for (std::size_t i = 0; i < mData.size(); ++i) {
    if (pathOfEntry(mData[i]) == storedPath) return i;
  }
  return std::nullopt;
}

// Changes mData alone; the caller sees to the table. False means that the path was not listed.
bool BWFileListController::removePath(const std::string& storedPath) {
  const auto index = indexOfPath(storedPath);
  if (!index) return false;
  mData.erase(mData.begin() + static_cast<std::ptrdiff_t>(*index));
  return true;
}

void BWFileListController::addEntry(const BWContentObjectPtr& entry) {
  if (!entry) return;
  // At its place in the order: a folder of thousands takes an arrival without a sort or a
  // walk over its rows.
  const RowKey key(entry);
  // equal_range compares the key with rows in both directions, hence the two overloads.
  struct ByKey {
    bool operator()(const RowKey& k, const BWContentObjectPtr& row) const {
      return k < RowKey(row);
    }
    bool operator()(const BWContentObjectPtr& row, const RowKey& k) const {
      return RowKey(row) < k;
    }
  };
  const auto [first, last] = std::equal_range(mData.begin(), mData.end(), key, ByKey{});
  // A file created while the folder was read is both listed and announced: it shows once. A
  // row of the same path has the same name, so it is among the rows of an equal key.
  const std::string path = pathOfEntry(entry);
  for (auto it = first; it != last; ++it) {
    if (pathOfEntry(*it) == path) return;
  }
  // After any rows of an equal key. Adding "b.txt" between "a.txt" and "c.txt" finds an empty
  // range at "c.txt", and the insertion goes right there.
  mData.insert(last, entry);
}

void BWFileListController::deleteTableRow(ui::IndexPath indexPath) {
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= mData.size()) return;
  // Holds the entry beyond the erase below, since its name may be needed for the failure message.
  const BWContentObjectPtr entry = mData[static_cast<std::size_t>(indexPath.row)];
  const std::string path = pathOfEntry(entry);
  const std::string absolute = BWUtils::absolutePath(path);
  // Taking out this one path keeps a current preview list right without a rebuild.
  mPreviews.erase(std::remove(mPreviews.begin(), mPreviews.end(), absolute), mPreviews.end());
  mData.erase(mData.begin() + indexPath.row);
  // With an update due the table does not show the rows as they stand: it is reloaded.
  if (mUpdatePending) {
    updateData();
  } else {
    // mData is already one row shorter, as the table asks for the new row count when it deletes.
    tableView->deleteRowsAtIndexPaths({indexPath});
  }
  // A link goes alone: the removal never follows it. A path that leads out of Documents is
  // refused (absolutePath answers nothing) and removes nothing.
  std::error_code error;
  // The row is gone before the disk is touched; if the removal fails, deleteFailed reads the
  // folder again and the row returns.
  if (absolute.empty() || !BWFileManager::defaultManager().removeItemAtPathError(path, &error)) {
    deleteFailed(nameOfEntry(entry));
  }
}

void BWFileListController::deleteFailed(const std::string& name) {
  showToast(format("delete_file_failed", BWDisplayText(name)));
  loadData();
}

void BWFileListController::importItem(ui::IndexPath indexPath, int importType) {
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= mData.size()) return;
  // Folders cannot be imported: the cast gives null for them and the call ends.
  auto file = std::dynamic_pointer_cast<BWFileItem>(mData[static_cast<std::size_t>(indexPath.row)]);
  if (!file) return;
  const Services s = services();
  if (!s.importFile) return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  s.importFile(pathOfEntry(file), importType, [weak, file](const BWContentItemPtr& result) {
    // The result is carried to the main queue, as importFinished changes rows and views. The
    // lambda holds the file item itself, so it stays valid even if its row is gone by then.
    BWThreadUtils::mainAsyncRun([weak, file, result] {
      if (auto self = std::static_pointer_cast<BWFileListController>(weak.lock()))
        self->importFinished(file, result);
    });
  });
}

void BWFileListController::importFinished(const BWFileItemPtr& file,
                                          const BWContentItemPtr& result) {
  const std::string name = BWDisplayText(file->name());
  // A null result means that the import failed.
  showToast(format(result ? "import_success" : "import_fail_error", name));
  const std::string path = pathOfEntry(file);
  // A file that still exists keeps its row, whether the import copied it or failed.
  if (BWFileManager::defaultManager().fileExistsAtPath(path)) return;
  // The import moved or consumed the file: its row goes (found by the file, wherever it is now).
  if (auto index = indexOfPath(path)) {
    mPreviews.erase(std::remove(mPreviews.begin(), mPreviews.end(), BWUtils::absolutePath(path)),
                    mPreviews.end());
    mData.erase(mData.begin() + static_cast<std::ptrdiff_t>(*index));
    // As in deleteTableRow: with a reload waiting, the table's rows do not match mData and a
    // single row cannot be deleted from it.
    if (mUpdatePending) {
      updateData();
    } else {
      tableView->deleteRowsAtIndexPaths({{0, static_cast<int>(*index)}});
    }
  }
}

// ------------------------------------------------------------------------- unpacking

void BWFileListController::unArchive(const std::string& archive,
                                     const std::optional<std::string>& destination) {
  hideActivity();
  mActivity = ui::Toast::show(view().get(), "", 0, true);
  // Never into an existing folder: the first free name beside it ("photos-1").
  std::optional<std::string> target;
  // Without a destination the target stays empty and is passed on that way. Otherwise the wanted
  // path is split into folder and name, from which uniquePath makes the free one.
  if (destination) {
    const fs::path wanted(*destination);
    target =
        platform::files::uniquePath(wanted.parent_path(), wanted.filename().string(), "").string();
  }
  const std::string name = BWDisplayText(BWLastPathComponent(archive));
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Works on copies in the background and holds the screen weakly. If the screen is closed
  // meanwhile, the unpacking still runs to its end, but no message is shown.
  BWThreadUtils::backAsyncRun([weak, archive, target, name] {
    const bool ok = BWArchiveUnpacker::unpack(archive, target);
    BWThreadUtils::mainAsyncRun([weak, ok, name] {
      auto self = std::static_pointer_cast<BWFileListController>(weak.lock());
      if (!self) return;
      self->hideActivity();
      AlertView::initWithTitle(
          BWUtils::systemDisplayName(),
          format(ok ? "decompress_file_complete" : "decompress_file_error", name),
          BWLocalizedString("ok"), {}, {}, {})
          ->show();
      // The new folder appears through a fresh read; after a failure the list is left as it was.
      if (ok) self->loadData();
    });
  });
}

// ----------------------------------------------------------------------- notifications

void BWFileListController::fileAdded(const Notification& notification) {
  const auto* info = BWFileManager::dictionaryOf(notification);
  if (!info) return;
  const auto newName = info->find(NEW_NAME);
  if (newName == info->end()) return;
  // The pointer form of any_cast gives null when the value is not a string, and such a
  // notification is ignored like one for another folder.
  const auto* path = std::any_cast<std::string>(&newName->second);
  if (!path || !isSameFolder(*path)) return;
  BWFileItemPtr item;
  if (auto found = info->find(ITEM_KEY); found != info->end()) {
    if (const auto* given = std::any_cast<BWFileItemPtr>(&found->second)) item = *given;
  }
  // Rows hold stored paths, whichever form the announcement used.
  const std::string stored = storedForm(*path);
  // The announced item is reused only if its path is already the stored one. Otherwise a new item
  // is made, since indexOfPath would not find a row with an absolute path. It takes over the
  // announced type, or gets one from its extension.
  if (!item || item->filePath().value_or("") != stored) {
    const int32_t type =
        item ? item->type() : BWMediaUtils::mediaTypeFromExtension(BWPathExtension(stored));
    item = BWFileItem::initWithFilePath(stored);
    item->setType(type);
  }
  addEntry(item);
  scheduleUpdate();
}

void BWFileListController::fileDeleted(const Notification& notification) {
  const std::string* path = BWFileManager::pathOf(notification);
  if (!path || !isSameFolder(*path)) return;
  // Finding no row is normal, for instance when deleteTableRow has already taken it out.
  removePath(storedForm(*path));
  scheduleUpdate();
}

void BWFileListController::directoryAdded(const Notification& notification) {
  const std::string* path = BWFileManager::pathOf(notification);
  if (!path || !isSameFolder(*path)) return;
  auto folder = std::make_shared<BWFolder>();
  folder->setFilePath(storedForm(*path));
  // A folder that is already listed under this path is not added twice; addEntry sees to that.
  addEntry(folder);
  scheduleUpdate();
}

void BWFileListController::directoryDeleted(const Notification& notification) {
  // Rows are removed by path alone, so files and folders need no different treatment.
  fileDeleted(notification);
}

void BWFileListController::fileRename(const Notification& notification) {
  renamed(notification, false);
}

void BWFileListController::directoryRename(const Notification& notification) {
  renamed(notification, true);
}

void BWFileListController::renamed(const Notification& notification, bool folder) {
  const auto rename = BWFileManager::renameOf(notification);
  if (!rename) return;
  const std::string from = storedForm(*rename->from);
  const std::string to = storedForm(*rename->to);
  // Only a change of an entry of the shown folder: one moved in from elsewhere waits for
  // the next reading of the folder.
  if (!isSameFolder(from)) return;
  const auto index = indexOfPath(from);
  if (isSameFolder(to)) {
    if (index && !indexOfPath(to)) {
      const BWContentObjectPtr entry = mData[*index];
      // The row is taken out before its name changes. Renamed in place, it would break the order
      // that addEntry's search depends on.
      mData.erase(mData.begin() + static_cast<std::ptrdiff_t>(*index));
      if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) {
        file->setRelativePath(to);
        // A new extension can mean a new type, as when "a.txt" becomes "a.mp4".
        file->setType(BWMediaUtils::mediaTypeFromExtension(BWPathExtension(to)));
      } else {
        entry->setFilePath(to);
      }
      addEntry(entry);  // its new name's place
    } else if (!index) {
      // The old name was not listed, so a row is made for the new one; if that is listed already,
      // addEntry drops the double.
      if (folder) {
        auto made = std::make_shared<BWFolder>();
        made->setFilePath(to);
        addEntry(made);
      } else {
        auto made = BWFileItem::initWithFilePath(to);
        made->setType(BWMediaUtils::mediaTypeFromExtension(BWPathExtension(to)));
        addEntry(made);
      }
    } else {
      removePath(from);  // renamed onto a name already listed: that row stands for it
    }
  } else {
    removePath(from);
  }
  scheduleUpdate();
}

// ------------------------------------------------------------------------------- table

int BWFileListController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(mData.size());
}

std::shared_ptr<ui::TableViewCell> BWFileListController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  // Stays null for an index beyond mData; such a row is then treated as a file and its cell gets
  // no item.
  BWContentObjectPtr entry;
  if (ip.row >= 0 && static_cast<std::size_t>(ip.row) < mData.size())
    entry = mData[static_cast<std::size_t>(ip.row)];
  const bool folder = isFolder(entry);
  // Files and folders have reuse ids of their own, so a reused cell always has the class its entry
  // needs.
  const std::string id = folder ? BWPickFolderCell::kReuseId : BWPickFileCell::kReuseId;
  auto cell = table.dequeueReusableCell(id);
  // Gestures are set up just for new cells. A reused one still has its recogniser, and adding
  // another would open the sheet twice.
  if (!cell) {
    cell = BWUtils::loadNibNamedAs<ui::TableViewCell>(
        folder ? BWPickFolderCell::kNibName : BWPickFileCell::kNibName, this);
    // Stands in when the interface file gives no cell, so that the table still gets one; it shows
    // no entry, as neither branch at the end fits it.
    if (!cell) cell = std::make_shared<ui::TableViewCell>(id);
    // Every row answers a long press (the right button on the desktop) with the entry sheet:
    // a file row through the recogniser it has, a folder row through one added here.
    auto fileCell = std::dynamic_pointer_cast<BWPickFileCell>(cell);
    std::shared_ptr<ui::LongPressGestureRecognizer> press =
        fileCell ? fileCell->longPressGesture() : nullptr;
    if (!press) {
      press = std::make_shared<ui::LongPressGestureRecognizer>();
      cell->addGestureRecognizer(press);
    }
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The cell owns the recogniser and the recogniser owns this handler, so a strong pointer to
    // the cell would keep both alive for good.
    std::weak_ptr<ui::View> weakCell = cell;
    press->setHandler([weak, weakCell](ui::GestureRecognizer& g) {
      // A press reports several states while it lasts; reacting to the first alone opens one
      // sheet.
      if (g.state() != ui::GestureState::Began) return;
      auto self = std::static_pointer_cast<BWFileListController>(weak.lock());
      auto target = std::dynamic_pointer_cast<ui::TableViewCell>(weakCell.lock());
      if (self && target) self->longPressView(*target);
    });
  }
  if (auto folderCell = std::dynamic_pointer_cast<BWPickFolderCell>(cell)) {
    // The static cast holds because a folder cell is chosen only when isFolder has recognised the
    // entry as a BWFolder.
    folderCell->setItem(std::static_pointer_cast<BWFolder>(entry));
  } else if (auto fileCell = std::dynamic_pointer_cast<BWPickFileCell>(cell)) {
    fileCell->setCanRemoved(true);
    fileCell->setItem(std::dynamic_pointer_cast<BWFileItem>(entry));
  }
  return cell;
}
