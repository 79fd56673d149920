/*
 * Lists one folder at a time and collects picked files across folders. mFolderStack holds the
 * folders walked into, with empty meaning the root; the row, up and folder list handlers change it
 * and then call loadFolder, whose answer fills mData and is sorted by updateData. Picks are kept
 * apart from the rows, as paths in mSelected, so they outlast a change of folder. Notifications
 * edit mData when they concern the shown folder, and mSelected wherever the picked file lies.
 * setupUi must run once the outlets are connected, since it wires the table and starts the
 * observers.
 */
#include "app/screens/picker/BWPickerFileView.h"

#include <algorithm>
#include <cctype>

#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/picker/BWPickerSources.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/pictures/BWContentImages.h"
#include "core/common/FileUtils.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// The folder of a stored path: the text before its last "/".
std::string folderOf(const std::string& path) {
  // getFolderOfPath works on wide text, so the path is converted there and back.
  return BWString::stringWithwstring(sdk::common::getFolderOfPath(BWString::getwstring(path)));
}

// Orders names byte by byte without regard to ASCII case: "apple" comes before "Banana", and a
// name comes before a longer one that begins with it. The bytes are taken as unsigned char because
// tolower is undefined for negative values.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace

// --- set-up ---

void BWPickerFileView::setupUi() {
  // Guards against a second placeholder when setupUi runs again.
  if (!mNoDataView.lock()) {
    if (auto placeholder = BWUtils::loadNibNamedAs<BWNoDataView>(BWNoDataView::kNibName, this)) {
      addSubview(placeholder);
      mNoDataView = placeholder;
    }
  }
  const auto* app = ui::Application::current();
  // One device pixel in points: 0.5 at scale 2, a third at scale 3. Without a running application
  // scale 2 is assumed.
  const double hairline = 1.0 / (app ? app->screen().scale : 2);
  if (auto button = folderButton.lock()) button->setBorder(ui::Color::rgb(200, 200, 200), hairline);
  if (auto table = tableView.lock()) {
    auto me = std::static_pointer_cast<BWPickerFileView>(shared_from_this());
    table->rowHeight = BWPickFileCell::kRowHeight;
    table->setTableDelegate(me);
    table->setDataSource(me);
    // The table and the folder bar stay hidden until a listing has arrived and loadFolder decides
    // which of them to show.
    table->setHidden(true);
  }
  if (auto bar = folderView.lock()) bar->setHidden(true);
  // The page starts at the top of Documents (an empty stack): the received files are one
  // folder down, beside what the user keeps there.
  observe();
  placeTable();
}

// Subscribes the page to the six file and folder notifications and routes each to its handler
// method.
void BWPickerFileView::observe() {
  // A second subscription would run each handler twice and, for example, report a change twice.
  if (!mObservers.empty()) return;
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  // The observers hold the page weakly, so being subscribed does not keep it alive and a late
  // notification finds nothing to call.
  std::weak_ptr<ui::View> weak = weak_from_this();
  using Handler = void (BWPickerFileView::*)(const platform::notify::Notification&);
  const std::pair<const char*, Handler> handlers[] = {
      {FILE_ADDED, &BWPickerFileView::fileAdded},
      {FILE_DELETED, &BWPickerFileView::fileDeleted},
      {FILE_RENAME, &BWPickerFileView::fileRename},
      {DIRECTORY_ADDED, &BWPickerFileView::directoryAdded},
      {DIRECTORY_DELETED, &BWPickerFileView::directoryDeleted},
      {DIRECTORY_RENAME, &BWPickerFileView::directoryRename},
  };
  for (const auto& entry : handlers) {
    const Handler handler = entry.second;
    mObservers.push_back(
        center.addObserver(entry.first, [weak, handler](const platform::notify::Notification& n) {
          if (auto self = std::static_pointer_cast<BWPickerFileView>(weak.lock()))
            ((*self).*handler)(n);
        }));
  }
}

// Places the bar and puts the table below it, or at the top while the bar is not shown. It depends
// on mFolderBarShown, so it has to run again whenever that changes.
void BWPickerFileView::placeTable() {
  auto table = tableView.lock();
  if (!table) return;
  const ui::Rect b = bounds();
  const double top = mFolderBarShown ? kFolderBarHeight : 0;
  if (auto bar = folderView.lock()) bar->setFrame({0, 0, b.size.width, kFolderBarHeight});
  // The folder bar spans the page; the list (and the bar's buttons) keep to a readable column.
  const BWColumn column = BWReadableColumn(b.size.width);
  table->setFrame({column.x, top, column.width, std::max(0.0, b.size.height - top)});
  // The placeholder is centred on the table and must follow its new frame.
  placeNoDataView();
}

void BWPickerFileView::placeNoDataView() {
  auto placeholder = mNoDataView.lock();
  auto table = tableView.lock();
  if (placeholder && table) placeholder->setCenter(table->center());
}

// Sets the bar's buttons inside the readable column. For a column from 0 to 320 the folder button
// spans 8 to 256 and the up button 264 to 312, leaving 8 points between them and at both edges.
void BWPickerFileView::layoutSubviews() {
  View::layoutSubviews();
  placeTable();
  if (auto bar = folderView.lock()) {
    const BWColumn column = BWReadableColumn(bar->bounds().size.width);
    if (auto up = upButton.lock()) up->setFrame({column.maxX() - 56, 4, 48, kFolderBarHeight - 8});
    if (auto button = folderButton.lock())
      button->setFrame({column.x + 8, 4, std::max(0.0, column.width - 72), kFolderBarHeight - 8});
  }
}

// --- folders ---

std::string BWPickerFileView::currentFolder() const {
  return mFolderStack->empty() ? BWUtils::dirOfRoot() : mFolderStack->back();
}

// True only for direct children: with "a/b" shown, "a/b/x.txt" matches but "a/b/c/x.txt" does not.
// The comparison is on text, so both paths have to be written in the same form.
bool BWPickerFileView::isSameFolder(const std::string& path) const {
  return folderOf(path) == currentFolder();
}

// Loads the folder on top of the stack again, or the root when the stack is empty; unlike a
// one-time load it can be called repeatedly.
void BWPickerFileView::loadData() {
  loadFolder(mFolderStack->empty() ? std::nullopt
                                   : std::optional<std::string>(mFolderStack->back()));
}

// Asks for a folder's content and shows it when the answer comes; no path means the root. The
// caller changes mFolderStack first, because the answer and later notifications are judged against
// it.
void BWPickerFileView::loadFolder(const std::optional<std::string>& path) {
  // Overlapping loads share one toast, which the answer to the newest load takes down.
  if (!mBusy) mBusy = ui::Toast::show(this, "", 0, true);
  if (auto button = folderButton.lock()) {
    button->setTitle(
        path ? BWDisplayText(BWLastPathComponent(*path)) : BWLocalizedString("explore_file"),
        ui::StateNormal);
  }
  auto loader = BWPickerSources::fileLoader();
  if (!loader) return;
  // Each request gets its own number. If folder A is request 1 and B is request 2, A's late answer
  // finds mLoadNumber at 2 and is thrown away.
  const uint64_t number = ++mLoadNumber;
  std::weak_ptr<ui::View> weak = weak_from_this();
  loader->loadFolderContent(path, [weak, number](std::vector<BWContentObjectPtr> entries) {
    auto self = std::static_pointer_cast<BWPickerFileView>(weak.lock());
    // Only the folder asked for last is shown: a slower earlier listing is dropped.
    if (!self || number != self->mLoadNumber) return;
    self->mData = std::move(entries);
    // Sorts the new entries and reloads the table before it is made visible.
    self->updateData();
    if (self->mBusy) {
      self->mBusy->hide();
      self->mBusy.reset();
    }
    const bool any = !self->mData.empty();
    if (auto table = self->tableView.lock()) table->setHidden(!any);
    if (auto placeholder = self->mNoDataView.lock()) placeholder->setHidden(any);
    // Whether the bar is shown is decided once, on the first answer that is accepted.
    if (!self->mFileLoaded) {
      self->mFileLoaded = true;
      // The bar holds the only way up to Documents: it shows when the first folder has a
      // sub-folder to walk into or a folder above it to go up to.
      const bool folders =
          std::any_of(self->mData.begin(), self->mData.end(), [](const BWContentObjectPtr& e) {
            return std::dynamic_pointer_cast<BWFolder>(e) != nullptr;
          });
      if (folders || !self->mFolderStack->empty()) {
        self->mFolderBarShown = true;
        if (auto bar = self->folderView.lock()) bar->setHidden(false);
      }
    }
    // The bar may just have appeared, in which case the table has to move down by its height.
    self->placeTable();
  });
}

// Sorts mData with folders first, then by name ignoring case, and reloads the table. The files
// "b.txt" and "A.txt" and the folder "Zoo" come out as "Zoo", "A.txt", "b.txt". Whatever changes
// mData calls this afterwards, so that row numbers and entries keep matching.
void BWPickerFileView::updateData() {
  // Each entry's kind and name are read once: a folder of 100,000 entries sorts in a moment.
  struct Keyed {
    bool folder;
    std::string name;
    BWContentObjectPtr entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(mData.size());
  for (auto& entry : mData) {
    const bool folder = std::dynamic_pointer_cast<BWFolder>(entry) != nullptr;
    // The name is read before the entry is moved away: a braced list is evaluated from left to
    // right.
    keyed.push_back({folder, entry->name().value_or(""), std::move(entry)});
  }
  // Stable, so names that differ only in case keep their order from one sort to the next.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    return lessIgnoringCase(a.name, b.name);
  });
  mData.clear();
  for (auto& k : keyed) mData.push_back(std::move(k.entry));
  reloadTable();
}

void BWPickerFileView::reloadTable() {
  if (auto table = tableView.lock()) table->reloadData();
}

// Opens the list of folders above and including the shown one, or closes it when it is already
// open. At the root there is nothing to list.
void BWPickerFileView::folderClicked() {
  if (mSelectView) {
    closeSelectView();
    return;
  }
  if (mFolderStack->empty()) return;
  auto sender = folderButton.lock();
  if (!sender) return;
  // The button lies inside the bar, so its frame is converted to page coordinates to hang the list
  // right below it.
  const ui::Rect f = sender->convertRectToView(sender->bounds(), this);
  auto list = BWFolderSelectView::create({f.minX(), f.maxY(), f.size.width, 10});
  list->selectDelegate = std::static_pointer_cast<BWFolderSelectViewDelegate>(
      std::static_pointer_cast<BWPickerFileView>(shared_from_this()));
  // The list is filled and sized from the stack as it is now, which is why the handlers that
  // change the stack close the list first.
  list->folderStack = mFolderStack;
  list->reloadData();
  double height = 0;
  // At most five rows are visible: 3 folders give 3 rows without scrolling, 7 folders give 5 rows
  // that scroll.
  if (mFolderStack->size() > 4) {
    height = 5 * list->rowHeight;
    list->scrollEnabled = true;
  } else {
    height = double(mFolderStack->size()) * list->rowHeight;
    list->scrollEnabled = false;
  }
  list->setFrame({f.minX(), f.maxY(), f.size.width, height});
  addSubview(list);
  mSelectView = list;
}

// Does nothing when no list is open, so handlers can call it without checking.
void BWPickerFileView::closeSelectView() {
  if (!mSelectView) return;
  mSelectView->removeFromSuperview();
  mSelectView.reset();
}

// Drops the deepest folder and loads the one above it, which is the root once the stack is empty.
void BWPickerFileView::upFolder() {
  closeSelectView();
  if (mFolderStack->empty()) return;
  mFolderStack->pop_back();
  loadFolder(mFolderStack->empty() ? std::nullopt
                                   : std::optional<std::string>(mFolderStack->back()));
}

// Jumps to a folder chosen in the list. The stack is cut just behind the chosen index: with 4
// folders and index 1, two remain. A negative index means the root and empties it. The path has to
// name the same folder as the index, since the path is what gets loaded.
void BWPickerFileView::folderSelectViewSelectIndex(const std::optional<std::string>& path,
                                                   int index) {
  closeSelectView();
  if (index < 0) {
    mFolderStack->clear();
  } else if (static_cast<std::size_t>(index) + 1 < mFolderStack->size()) {
    mFolderStack->resize(static_cast<std::size_t>(index) + 1);
  }
  loadFolder(path);
}

// --- picking ---

bool BWPickerFileView::isSelected(const std::string& path) {
  return std::find(mSelected.begin(), mSelected.end(), path) != mSelected.end();
}

// Selecting adds the files of the shown folder that are not picked yet and leaves picks from other
// folders alone; folders are skipped. Deselecting clears the picks of all folders at once. Either
// way one report carries the whole difference.
void BWPickerFileView::allSelected(bool selected) {
  if (selected) {
    int32_t added = 0;
    for (const auto& entry : mData) {
      auto file = std::dynamic_pointer_cast<BWFileItem>(entry);
      if (!file) continue;
      const std::string path = file->filePath().value_or("");
      // A file without a path cannot be identified later, and one already picked must not be
      // counted twice.
      if (path.empty() || isSelected(path)) continue;
      mSelected.push_back(path);
      ++added;
    }
    reportSelectedNumber(added);
  } else {
    const auto n = static_cast<int32_t>(mSelected.size());
    mSelected.clear();
    reportSelectedNumber(-n);
  }
  // The rows are built again so that their radios show the new picks.
  reloadTable();
}

// Takes a file out of the picks, for instance when it was unpicked outside this page, and clears
// its radio. It never adds a pick, and the number is reported only if the file was picked.
void BWPickerFileView::updateMedia(const BWContentObjectPtr& media) {
  auto file = std::dynamic_pointer_cast<BWFileItem>(media);
  if (!file) return;
  const std::string path = file->filePath().value_or("");
  auto at = std::find(mSelected.begin(), mSelected.end(), path);
  if (at != mSelected.end()) {
    mSelected.erase(at);
    reportSelectedNumber(-1);
  }
  auto table = tableView.lock();
  const std::size_t row = findFile(path);
  if (table && row < mData.size()) {
    // The table may have no cell for a row that is out of sight; only an existing cell needs its
    // radio changed.
    if (auto cell = std::dynamic_pointer_cast<BWPickFileCell>(
            table->cellForRowAtIndexPath({0, static_cast<int>(row)}))) {
      if (auto radio = cell->btnRadio.lock()) radio->setSelected(false);
    }
  }
}

// Builds new file items from the stored paths, in pick order, because the items of folders left
// behind are no longer in mData.
std::vector<BWContentObjectPtr> BWPickerFileView::getSelectedItems() {
  std::vector<BWContentObjectPtr> items;
  for (const auto& path : mSelected) items.push_back(BWFileItem::initWithFilePath(path));
  return items;
}

// --- table ---

std::shared_ptr<ui::TableViewCell> BWPickerFileView::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  // A row beyond the data gets an empty cell rather than reading past the end of mData.
  if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= mData.size())
    return std::make_shared<ui::TableViewCell>();
  const BWContentObjectPtr& entry = mData[static_cast<std::size_t>(ip.row)];
  if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) {
    // Files and folders use separate cell classes and reuse identifiers, so a recycled cell has
    // the right type for its entry.
    auto cell = std::dynamic_pointer_cast<BWPickFileCell>(
        table.dequeueReusableCell(BWPickFileCell::kReuseId));
    if (!cell) {
      cell = BWUtils::loadNibNamedAs<BWPickFileCell>(BWPickFileCell::kNibName, this);
    }
    if (!cell) cell = std::make_shared<BWPickFileCell>();
    cell->delegate = std::static_pointer_cast<BWPickFileCellDelegate>(
        std::static_pointer_cast<BWPickerFileView>(shared_from_this()));
    cell->setItem(file);
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<BWPickFolderCell>(
      table.dequeueReusableCell(BWPickFolderCell::kReuseId));
  if (!cell) {
    cell = BWUtils::loadNibNamedAs<BWPickFolderCell>(BWPickFolderCell::kNibName, this);
  }
  if (!cell) cell = std::make_shared<BWPickFolderCell>();
  cell->setItem(std::dynamic_pointer_cast<BWFolder>(entry));
  return cell;
}

// A tap on a file toggles its pick; a tap on a folder walks into it by pushing its path and
// loading it.
void BWPickerFileView::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  // The row's pick mark is its radio, not the table's selection.
  table.deselectRowAtIndexPath(ip, false);
  closeSelectView();
  if (ip.row < 0 || static_cast<std::size_t>(ip.row) >= mData.size()) return;
  const BWContentObjectPtr entry = mData[static_cast<std::size_t>(ip.row)];
  if (auto file = std::dynamic_pointer_cast<BWFileItem>(entry)) {
    const std::string path = file->filePath().value_or("");
    auto cell = std::dynamic_pointer_cast<BWPickFileCell>(table.cellForRowAtIndexPath(ip));
    // The radio may be missing, so the pick in mSelected is changed whether or not there is one to
    // update.
    auto radio = cell ? cell->btnRadio.lock() : nullptr;
    auto at = std::find(mSelected.begin(), mSelected.end(), path);
    if (at != mSelected.end()) {
      mSelected.erase(at);
      if (radio) radio->setSelected(false);
      reportSelectedNumber(-1);
    } else if (!path.empty()) {
      mSelected.push_back(path);
      if (radio) radio->setSelected(true);
      reportSelectedNumber(+1);
    }
    return;
  }
  if (auto folder = std::dynamic_pointer_cast<BWFolder>(entry)) {
    const std::string path = folder->filePath().value_or("");
    if (path.empty()) return;
    // Pushed before loading, so that currentFolder already names the new folder when the answer or
    // a notification arrives.
    mFolderStack->push_back(path);
    loadFolder(path);
  }
}

// Returns the row of the file with this path, or mData.size() when there is none; callers must
// compare before indexing. Folders with the same path are passed over, and an entry without a path
// never matches.
std::size_t BWPickerFileView::findFile(const std::string& path) const {
  for (std::size_t i = 0; i < mData.size(); ++i) {
    auto file = std::dynamic_pointer_cast<BWFileItem>(mData[i]);
    if (file && file->filePath() == path) return i;
  }
  return mData.size();
}

std::size_t BWPickerFileView::findFolder(const std::string& path) const {
  for (std::size_t i = 0; i < mData.size(); ++i) {
    auto folder = std::dynamic_pointer_cast<BWFolder>(mData[i]);
    if (folder && folder->filePath() == path) return i;
  }
  return mData.size();
}

// --- file and folder changes ---

void BWPickerFileView::fileAdded(const platform::notify::Notification& n) {
  const auto* dictionary = BWFileManager::dictionaryOf(n);
  if (!dictionary) return;
  const std::string* path = BWFileManager::textIn(*dictionary, NEW_NAME);
  // Ignores files outside the shown folder and files already listed, so an announcement that
  // follows a fresh listing does not add a second row.
  if (!path || !isSameFolder(*path) || findFile(*path) < mData.size()) return;
  BWFileItemPtr item;
  if (auto itemIt = dictionary->find(ITEM_KEY); itemIt != dictionary->end()) {
    // The pointer form of any_cast gives null on another type instead of throwing; an item is then
    // built from the path.
    if (const auto* described = std::any_cast<BWFileItemPtr>(&itemIt->second)) item = *described;
  }
  if (!item) item = BWFileItem::initWithFilePath(*path);
  mData.push_back(item);
  updateData();
}

// Removes the row if the folder is on screen, and the pick in any case, since a picked file may
// lie in a folder that is not shown.
void BWPickerFileView::fileDeleted(const platform::notify::Notification& n) {
  const std::string* path = BWFileManager::pathOf(n);
  if (!path) return;
  removeEntry(*path, false);
  auto picked = std::find(mSelected.begin(), mSelected.end(), *path);
  if (picked != mSelected.end()) {
    mSelected.erase(picked);
    reportSelectedNumber(-1);
  }
}

// Updates the row through renameEntry and then the pick, which may belong to another folder. The
// number of picks stays the same.
void BWPickerFileView::fileRename(const platform::notify::Notification& n) {
  const auto rename = BWFileManager::renameOf(n);
  if (!rename) return;
  const std::string* from = rename->from;
  const std::string* to = rename->to;
  renameEntry(*from, *to, false);
  auto picked = std::find(mSelected.begin(), mSelected.end(), *from);
  if (picked != mSelected.end()) {
    // The pick moves with the file: taken out, the new path appended, nothing reported.
    mSelected.erase(picked);
    mSelected.push_back(*to);
  }
}

// Adds a row for a new folder directly inside the shown one, unless it is listed already.
void BWPickerFileView::directoryAdded(const platform::notify::Notification& n) {
  const std::string* path = BWFileManager::pathOf(n);
  if (!path || !isSameFolder(*path) || findFolder(*path) < mData.size()) return;
  auto folder = std::make_shared<BWFolder>();
  folder->setFilePath(*path);
  mData.push_back(folder);
  updateData();
}

// Removes the folder's row and drops the picks that lie below the folder, at whatever depth
// isSubFolderForRoot accepts.
void BWPickerFileView::directoryDeleted(const platform::notify::Notification& n) {
  const std::string* path = BWFileManager::pathOf(n);
  if (!path) return;
  removeEntry(*path, true);
  const auto before = mSelected.size();
  std::erase_if(mSelected, [&](const std::string& picked) {
    return BWFileLoader::isSubFolderForRoot(picked, *path);
  });
  // The loss is reported as one number: 5 picks before and 2 after report -3, and no loss reports
  // nothing.
  const auto gone = static_cast<int32_t>(before - mSelected.size());
  if (gone >= 1) reportSelectedNumber(-gone);
}

void BWPickerFileView::directoryRename(const platform::notify::Notification& n) {
  const auto rename = BWFileManager::renameOf(n);
  if (!rename) return;
  const std::string* from = rename->from;
  const std::string* to = rename->to;
  renameEntry(*from, *to, true);
  // Picks below the folder follow it to its new place, each where it was in the order.
  for (auto& picked : mSelected) {
    // Rewritten in place: after "a/old" becomes "a/new", a pick "a/old/x.txt" reads "a/new/x.txt".
    // The count does not change, so nothing is reported.
    if (BWFileLoader::isSubFolderForRoot(picked, *from)) picked = BWFileLoader::movedPath(picked, *from, *to);
  }
}

// Registers the builder for the page, its folder bar and its table. The frames here are starting
// values that layoutSubviews replaces.
void BWRegisterPickerFileViewNib() {
  ui::Storyboard::shared().registerNib(BWPickerFileView::kNibName, [](void*) {
    auto page = std::make_shared<BWPickerFileView>(ui::Rect{0, 0, 320, 460});
    page->setOutlet("pickerFileView");
    page->setBackgroundColor(ui::Color::white());
    auto bar = std::make_shared<ui::View>(ui::Rect{0, 0, 320, BWPickerFileView::kFolderBarHeight});
    bar->setOutlet("folderView");
    bar->setBackgroundColor(ui::Color::rgb(246, 247, 249));
    page->addSubview(bar);
    page->folderView = bar;
    // The page owns the buttons and the buttons own their actions; a strong pointer captured there
    // would form a cycle that keeps the page alive for good.
    std::weak_ptr<ui::View> weak = page;
    auto folderButton = std::make_shared<ui::Button>();
    folderButton->setOutlet("folderButton");
    folderButton->setTitleColor(ui::Color::rgb(70, 74, 80));
    folderButton->setFont(platform::Font{"Sans", 14, false});
    folderButton->setCornerRadius(4);
    folderButton->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPickerFileView>(weak.lock()))
        self->folderClicked();
    });
    bar->addSubview(folderButton);
    page->folderButton = folderButton;
    auto up = std::make_shared<ui::Button>();
    up->setOutlet("btnUp");
    up->setTitle("\u2191");
    up->setTitleColor(ui::Color::rgb(8, 133, 205));
    up->setFont(platform::Font{"Sans", 20, true});
    up->addAction(ui::TouchUpInside, [weak](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWPickerFileView>(weak.lock())) self->upFolder();
    });
    bar->addSubview(up);
    page->upButton = up;
    auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 460});
    table->setOutlet("fileTable");
    page->addSubview(table);
    page->tableView = table;
    return std::vector<std::shared_ptr<ui::View>>{page};
  });
}

// Takes one entry out of the shown folder, with the flag choosing between folder and file rows. A
// path from elsewhere, or one not listed, changes nothing.
void BWPickerFileView::removeEntry(const std::string& path, bool folder) {
  if (!isSameFolder(path)) return;
  const std::size_t at = folder ? findFolder(path) : findFile(path);
  if (at >= mData.size()) return;
  mData.erase(mData.begin() + static_cast<std::ptrdiff_t>(at));
  updateData();
}

// Applies a rename or move to the shown folder. If the new path stays in it, the entry is renamed
// in place, or added when neither path is listed; if the new path lies elsewhere, the row is
// removed.
void BWPickerFileView::renameEntry(const std::string& from, const std::string& to, bool folder) {
  if (!isSameFolder(from)) return;
  auto find = [&](const std::string& path) { return folder ? findFolder(path) : findFile(path); };
  const std::size_t at = find(from);
  if (isSameFolder(to)) {
    if (at < mData.size()) {
      if (folder) {
        // The unchecked cast holds because find returns only rows of the kind asked for.
        std::static_pointer_cast<BWFolder>(mData[at])->setFilePath(to);
      } else {
        std::static_pointer_cast<BWFileItem>(mData[at])->setRelativePath(to);
      }
    } else if (find(to) == mData.size()) {
      if (folder) {
        auto made = std::make_shared<BWFolder>();
        made->setFilePath(to);
        mData.push_back(made);
      } else {
        mData.push_back(BWFileItem::initWithFilePath(to));
      }
    }
  } else if (at < mData.size()) {
    mData.erase(mData.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // A new name can belong at another place in the order, so the list is sorted again.
  updateData();
}
