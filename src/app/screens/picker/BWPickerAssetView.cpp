/*
 * Runs one picker page and keeps three records of a selection in step: the mark on each asset
 * item, the cells the grid shows as selected, and the counts of the groups and the page. loadData
 * checks that the library may be read and asks the loader; groupsLoaded stores the answer,
 * recounts the marks and fills the grid. From then on taps, headers, the viewer, outside updates
 * and new shots go through count, which turns a repeated change into zero. The camera tile shifts
 * places in the first section, so paths are converted by shared helpers. Shots are saved in the
 * background and handed back on the main thread.
 */
#include "app/screens/picker/BWPickerAssetView.h"

#include <filesystem>
#include <mutex>

#include "app/cloud/BWDataCollection.h"
#include "app/content/BWContentContainer.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/BWPair.h"
#include "app/library/BWAssetsLoader.h"
#include "app/screens/picker/BWPickerSources.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/base/BWViewCategories.h"
#include "app/ui/pictures/BWContentImages.h"
#include "core/common/Log.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// Guards gAuthorizationCheck, which setAuthorizationCheck writes and authorized reads.
std::mutex gAuthorizationMutex;
std::function<bool()> gAuthorizationCheck;

// The library's folder may be read: missing is an empty library, not a refusal.
bool libraryReadable() {
  auto loader = BWPickerSources::assetsLoader();
  auto library = loader ? loader->assetsLibrary() : nullptr;
  // Without a loader or a library there is no folder to be refused, so this counts as readable
  // too.
  if (!library) return true;
  std::error_code ec;
  if (!std::filesystem::exists(library->root(), ec)) return true;
  // Opening the folder is the whole test; no entry is read. With the error code passed in, a
  // folder that cannot be opened sets ec instead of throwing.
  std::filesystem::directory_iterator it(library->root(), ec);
  return !ec;
}

// The check is copied under the lock and called after the lock is released. Called inside it, a
// check that itself used setAuthorizationCheck would block on a mutex its own thread holds.
bool authorized() {
  std::function<bool()> check;
  {
    std::lock_guard<std::mutex> lock(gAuthorizationMutex);
    check = gAuthorizationCheck;
  }
  return check ? check() : libraryReadable();
}

// Gives a fresh vector that shares the group's item objects, so marks set through it are the
// group's own. The cast is unchecked: every child of a group passed here must be a BWAssetItem.
std::vector<BWAssetItemPtr> childrenOf(const BWGroup& group) {
  std::vector<BWAssetItemPtr> items;
  for (const auto& child : group.children())
    items.push_back(std::static_pointer_cast<BWAssetItem>(child));
  return items;
}

}  // namespace

void BWPickerAssetView::setAuthorizationCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(gAuthorizationMutex);
  gAuthorizationCheck = std::move(check);
}

// shared_from_this needs the page to be owned by a shared_ptr already, so nothing that uses self,
// setupUi included, may run from a constructor.
std::shared_ptr<BWPickerAssetView> BWPickerAssetView::self() {
  return std::static_pointer_cast<BWPickerAssetView>(shared_from_this());
}

// --- set-up ---

void BWPickerAssetView::awakeFromNib() {
  View::awakeFromNib();
  setupUi();
}

void BWPickerAssetView::setupUi() {
  // mNoDataView is a weak pointer: the placeholder lives as long as the view tree holds it, and
  // each use has to lock it first.
  if (auto placeholder = BWUtils::loadNibNamedAs<BWNoDataView>(BWNoDataView::kNibName, this)) {
    addSubview(placeholder);
    mNoDataView = placeholder;
  }
  auto grid = collectionView.lock();
  if (!grid) return;
  ui::FlowLayout layout;
  layout.minimumLineSpacing = 2.0;
  layout.minimumInteritemSpacing = 2.0;
  layout.itemSize = BWUtils::isPad() ? ui::Size{126.0, 126.0} : ui::Size{78.0, 78.0};
  layout.headerReferenceSize = {320.0, 44.0};
  grid->setLayout(layout);
  grid->allowsMultipleSelection = true;
  auto nibFactory = [](const char* name) {
    // The inner lambda keeps only the pointer to the name, which outlives this call because the
    // names passed below are the classes' static kNibName constants.
    return [name]() -> std::shared_ptr<ui::CollectionReusableView> {
      return BWUtils::loadNibNamedAs<ui::CollectionReusableView>(name, nullptr);
    };
  };
  grid->registerCell(BWPickerAssetCell::kNibName, nibFactory(BWPickerAssetCell::kNibName));
  grid->registerCell(BWAssetCamCell::kNibName, nibFactory(BWAssetCamCell::kNibName));
  grid->registerSupplementaryView(BWPickerAssetSection::kNibName, BWPickerAssetSection::kNibName,
                                  nibFactory(BWPickerAssetSection::kNibName));
  auto me = self();
  grid->setCollectionDelegate(me);
  grid->setDataSource(me);
  // Hidden until groupsLoaded knows whether there is a group to show.
  grid->setHidden(true);
  placeNoDataView();
}

void BWPickerAssetView::placeNoDataView() {
  auto placeholder = mNoDataView.lock();
  auto grid = collectionView.lock();
  if (placeholder && grid) placeholder->setCenter(grid->center());
}

void BWPickerAssetView::layoutSubviews() {
  View::layoutSubviews();
  if (auto grid = collectionView.lock()) {
    // Only a changed size gets past this test. Without it every layout pass would set the layout
    // again and reload the grid.
    if (grid->frame() != bounds()) {
      grid->setFrame(bounds());
      // A wider grid has more columns, not wider gaps.
      ui::FlowLayout layout = grid->layout();
      // The current layout is taken over and only its side insets change, so the cell size and
      // gaps chosen in setupUi stay.
      const double margin =
          BWGridMargin(bounds().size.width, layout.itemSize.width, layout.minimumInteritemSpacing);
      layout.sectionInset.left = layout.sectionInset.right = margin;
      grid->setLayout(layout);
      reloadData();
    }
  }
  // Runs after the grid has its new frame, because the placeholder is centred on the grid.
  placeNoDataView();
}

void BWPickerAssetView::hideBusy() {
  if (mBusy) {
    mBusy->hide();
    mBusy.reset();
  }
}

// --- loading ---

void BWPickerAssetView::loadData() {
  // The flag goes up before the loader answers, so a second call during a load starts no second
  // one. It also stays up after a refusal; cameraSaved lowers it to force another read.
  if (mLoaded) return;
  mLoaded = true;
  if (!mBusy) mBusy = ui::Toast::show(this, "", 0, true);
  // From here on each way out has to take the busy toast down: the two early returns do it
  // themselves, and a completed load leaves it to groupsLoaded.
  if (!authorized()) {
    if (auto placeholder = mNoDataView.lock()) {
      placeholder->setText(BWLocalizedString("asset_denied"));
      placeholder->setHidden(false);
    }
    hideBusy();
    return;
  }
  auto loader = BWPickerSources::assetsLoader();
  if (!loader) {
    hideBusy();
    return;
  }
  // The callback holds the page weakly: if the page is gone when the groups arrive, the answer is
  // dropped.
  std::weak_ptr<ui::View> weak = weak_from_this();
  loader->loadGroupsTypeOnCompletion(mAssetType, [weak](BWAssetsLoader::Groups groups) {
    if (auto page = std::static_pointer_cast<BWPickerAssetView>(weak.lock()))
      page->groupsLoaded(std::move(groups));
  });
}

void BWPickerAssetView::groupsLoaded(std::vector<BWAssetGroupPtr> groups) {
  mGroups = std::move(groups);
  // Starts from zero because a page can load more than once, and the sum below would otherwise add
  // to the old total.
  mNumberOfItems = 0;
  // Has to be settled before the reload below, since the item counts and every path in the first
  // section depend on it.
  mCameraTile =
      BWImagePickerController::isSourceTypeAvailable(BWImagePickerController::Source::Camera) ? 1
                                                                                              : 0;
  const bool any = !mGroups->empty();
  if (auto grid = collectionView.lock()) grid->setHidden(!any);
  if (auto placeholder = mNoDataView.lock()) placeholder->setHidden(any);
  for (std::size_t i = 0; i < mGroups->size(); ++i) {
    const auto& group = (*mGroups)[i];
    mNumberOfItems += group->numberOfChildren();
    // Only the camera roll starts open.
    const bool open = group->assetsGroupType() == kSavedPhotosGroup;
    group->setExtended(open);
    // With no saved-photos group the index keeps its former value, 0 on a first load, and a new
    // shot then goes into the first group.
    if (open) mSystemGroupIndex = static_cast<uint32_t>(i);
  }
  // Marks the items carry already count from the start.
  if (const int32_t change = recountAll(); change != 0) reportSelectedNumber(change);
  reloadData();
  if (mSelectedItem) {
    // A shot taken while the page had no group: selected once the library shows it.
    auto item = mSelectedItem;
    // Cleared before the delayed call is queued, so a later load does not select the same shot
    // again. The lambda keeps the item alive itself and holds the page weakly.
    mSelectedItem.reset();
    std::weak_ptr<ui::View> weak = weak_from_this();
    BWThreadUtils::mainAfterRunDelayInSeconds(
        [weak, item] {
          if (auto page = std::static_pointer_cast<BWPickerAssetView>(weak.lock()))
            page->updateMedia(item);
        },
        kSelectAfterLoad);
  }
  hideBusy();
}

void BWPickerAssetView::freeResouce() {
  // Releases the items' images only. The groups, marks and counts stay, so the page still answers
  // for its selection afterwards.
  if (!mGroups) return;
  for (const auto& group : *mGroups) {
    for (const auto& item : childrenOf(*group)) item->freeImage();
  }
}

// --- index paths ---

BWAssetItemPtr BWPickerAssetView::assetItemByIndexPath(ui::IndexPath ip) const {
  // Null for a place outside the groups, for the camera tile and for a child out of range. With
  // the tile shown, item 0 of section 0 is the camera and item 3 is child 2; in section 1 item 3
  // is child 3.
  if (!mGroups || ip.section < 0 || static_cast<std::size_t>(ip.section) >= mGroups->size())
    return nullptr;
  int child = ip.item();
  if (ip.section == 0) {
    if (child < mCameraTile) return nullptr;  // the camera
    child -= mCameraTile;
  }
  const auto children = (*mGroups)[static_cast<std::size_t>(ip.section)]->children();
  if (child < 0 || static_cast<std::size_t>(child) >= children.size()) return nullptr;
  return std::static_pointer_cast<BWAssetItem>(children[static_cast<std::size_t>(child)]);
}

// The reverse of the shift in assetItemByIndexPath: with the tile shown, child 0 of group 0 is at
// item 1, while child 0 of group 1 stays at item 0.
ui::IndexPath BWPickerAssetView::indexPathOfChild(std::size_t group, std::size_t child) const {
  return {static_cast<int>(group),
          static_cast<int>(group == 0 ? child + std::size_t(mCameraTile) : child)};
}

// Adds up the children of the groups before the section, whether open or closed, then the place
// within it. With the tile shown and groups of 5 and 3, section 1 item 2 gives 5 + 2 = 7, and
// section 0 item 1 gives 0. The camera tile itself is held at 0 instead of wrapping below it.
uint32_t BWPickerAssetView::globalIndexOfIndexPath(ui::IndexPath ip) const {
  uint32_t index = 0;
  for (int s = 0; s < ip.section && mGroups && static_cast<std::size_t>(s) < mGroups->size(); ++s) {
    index += (*mGroups)[static_cast<std::size_t>(s)]->numberOfChildren();
  }
  const int item = ip.section == 0 ? ip.item() - mCameraTile : ip.item();
  return index + static_cast<uint32_t>(std::max(0, item));
}

// Takes each group's size off the index until the rest fits. With groups of 5 and 3, index 7
// leaves 2 after the first group and becomes child 2 of section 1; index 8 is past the end and
// gives nullopt. Empty groups are passed over.
std::optional<ui::IndexPath> BWPickerAssetView::indexPathForGlobalIndex(uint32_t index) const {
  if (!mGroups) return std::nullopt;
  for (std::size_t s = 0; s < mGroups->size(); ++s) {
    const uint32_t n = (*mGroups)[s]->numberOfChildren();
    if (index < n) return indexPathOfChild(s, index);
    index -= n;
  }
  return std::nullopt;
}

BWAssetItemPtr BWPickerAssetView::assetItemForGlobalIndex(uint32_t index) const {
  auto ip = indexPathForGlobalIndex(index);
  return ip ? assetItemByIndexPath(*ip) : nullptr;
}

// --- selection ---

int32_t BWPickerAssetView::count(std::size_t group, const BWAssetItemPtr& item, bool selected) {
  // mCounted decides, not the item's mark, so callers may set the mark before or after this call.
  // Selecting the same item twice gives +1 and then 0, and clearing an item that was never counted
  // gives 0, which keeps the unsigned counts from going below zero.
  if (!item || !mGroups || group >= mGroups->size()) return 0;
  BWGroup& node = *(*mGroups)[group];
  if (selected && mCounted.insert(item.get()).second) {
    node.increaseSelected();
    ++mNumberOfSelected;
    return +1;
  }
  if (!selected && mCounted.erase(item.get()) > 0) {
    node.decreaseSelected();
    BW_ASSERT(mNumberOfSelected > 0, "a counted item is part of the page's count");
    --mNumberOfSelected;
    return -1;
  }
  return 0;
}

// Rebuilds the set and all counts from the marks alone. The old set must go first, as it holds
// plain addresses of items that a new load may have replaced. If 5 were counted before and 3 items
// are marked now, the result is -2; the caller does the reporting.
int32_t BWPickerAssetView::recountAll() {
  const auto before = static_cast<int32_t>(mNumberOfSelected);
  mCounted.clear();
  mNumberOfSelected = 0;
  if (mGroups) {
    for (const auto& group : *mGroups) {
      uint32_t marked = 0;
      for (const auto& item : childrenOf(*group)) {
        if (!item->selectedForUi()) continue;
        mCounted.insert(item.get());
        ++marked;
      }
      group->setNumberOfSelected(marked);
      mNumberOfSelected += marked;
    }
  }
  return static_cast<int32_t>(mNumberOfSelected) - before;
}

// Sets the item's mark and the grid's selection but touches no count, so callers follow it with
// count or groupIndexPathIncreaseSelected. The section must name a loaded group, as it is not
// checked here. In a closed group only the mark changes, because the grid has no cell there;
// reloadData shows it once the group opens.
void BWPickerAssetView::setMark(ui::IndexPath ip, const BWAssetItemPtr& item, bool selected,
                                bool animated) {
  if (!item || !mGroups) return;
  item->setSelectedForUi(selected);
  const auto& group = (*mGroups)[static_cast<std::size_t>(ip.section)];
  if (group->extended()) {
    if (auto grid = collectionView.lock()) {
      if (selected) {
        grid->selectItemAtIndexPath(ip, animated, ui::ScrollPosition::None);
      } else {
        grid->deselectItemAtIndexPath(ip, animated);
      }
    }
  }
}

// The common end of taps, outside updates, viewer changes and new shots: it sets the mark, counts
// the item and reports the difference. It leaves the grid's selection alone, so a caller that did
// not start from the grid updates that separately.
void BWPickerAssetView::groupIndexPathIncreaseSelected(ui::IndexPath ip, bool selected) {
  auto item = assetItemByIndexPath(ip);
  if (!item) return;
  item->setSelectedForUi(selected);
  // Only a real change is reported: an item counted already counts once.
  const int32_t change = count(static_cast<std::size_t>(ip.section), item, selected);
  if (change != 0) reportSelectedNumber(change);
}

// Goes through closed groups as well. With 4 items of which 1 is counted, selecting all sends a
// single report of +3.
void BWPickerAssetView::allSelected(bool selected) {
  int32_t change = 0;
  if (mGroups) {
    for (std::size_t s = 0; s < mGroups->size(); ++s) {
      const auto items = childrenOf(*(*mGroups)[s]);
      for (std::size_t c = 0; c < items.size(); ++c) {
        if (items[c]->selectedForUi() != selected)
          setMark(indexPathOfChild(s, c), items[c], selected, true);
        // Called even when the mark already had the wanted value, so an item that was marked but
        // not yet counted is put right here.
        change += count(s, items[c], selected);
      }
    }
  }
  // Once, also when nothing changed.
  reportSelectedNumber(change);
}

void BWPickerAssetView::pickerAssetSectionSelectedAll(BWPickerAssetSection& header) {
  const int section = header.tag();
  if (!mGroups || section < 0 || static_cast<std::size_t>(section) >= mGroups->size()) return;
  const auto& group = (*mGroups)[static_cast<std::size_t>(section)];
  // Fixed before the loop, because count changes numberOfSelected as it goes. With 3 of 5 selected
  // the target is true and the other 2 are added; with 5 of 5 it is false and all are cleared.
  const bool target = group->numberOfChildren() != group->numberOfSelected();
  const auto items = childrenOf(*group);
  for (std::size_t c = 0; c < items.size(); ++c) {
    if (items[c]->selectedForUi() != target) {
      setMark(indexPathOfChild(static_cast<std::size_t>(section), c), items[c], target, false);
    }
    // Once per item whose count changed.
    if (const int32_t change = count(static_cast<std::size_t>(section), items[c], target);
        change != 0) {
      reportSelectedNumber(change);
    }
  }
}

void BWPickerAssetView::pickerAssetSectionClicked(BWPickerAssetSection& header) {
  const int section = header.tag();
  if (!mGroups || section < 0 || static_cast<std::size_t>(section) >= mGroups->size()) return;
  auto& group = (*mGroups)[static_cast<std::size_t>(section)];
  // Closing a group leaves its items' marks and counts as they are; reloadData selects the marked
  // cells again when it is reopened.
  group->setExtended(!group->extended());
  reloadData();
}

// After the grid reloads, its selection is set again from the marks, which are the lasting record.
// Closed groups are skipped because they report no items, so a path into one would name no cell.
void BWPickerAssetView::reloadData() {
  auto grid = collectionView.lock();
  if (!grid) return;
  grid->reloadData();
  if (!mGroups) return;
  for (std::size_t s = 0; s < mGroups->size(); ++s) {
    if (!(*mGroups)[s]->extended()) continue;
    const auto items = childrenOf(*(*mGroups)[s]);
    for (std::size_t c = 0; c < items.size(); ++c) {
      if (items[c]->selectedForUi())
        grid->selectItemAtIndexPath(indexPathOfChild(s, c), false, ui::ScrollPosition::None);
    }
  }
}

// Brings the page's own copy in line with an item changed elsewhere. The first pass looks for the
// same object, and only if that fails does a second look for the first child with the same content
// id. An item the page does not hold changes nothing.
void BWPickerAssetView::updateItem(const BWAssetItemPtr& item) {
  if (!item || !mGroups) return;
  // The very object first: the same asset in two groups is two items.
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t s = 0; s < mGroups->size() && !found; ++s) {
    const auto items = childrenOf(*(*mGroups)[s]);
    for (std::size_t c = 0; c < items.size(); ++c) {
      if (items[c] == item) {
        found = std::make_pair(s, c);
        break;
      }
    }
  }
  // An item without an id skips this pass, so it cannot be matched to another that has none.
  for (std::size_t s = 0; s < mGroups->size() && !found && item->contentId(); ++s) {
    const auto items = childrenOf(*(*mGroups)[s]);
    for (std::size_t c = 0; c < items.size(); ++c) {
      if (items[c]->contentId() == item->contentId()) {
        found = std::make_pair(s, c);
        break;
      }
    }
  }
  if (!found) return;
  const ui::IndexPath ip = indexPathOfChild(found->first, found->second);
  // After a match by id the child is a different object from the item passed in, so the mark is
  // copied onto the child.
  auto child = assetItemByIndexPath(ip);
  setMark(ip, child, item->selectedForUi(), false);
  groupIndexPathIncreaseSelected(ip, item->selectedForUi());
}

void BWPickerAssetView::updateMedia(const BWContentObjectPtr& media) {
  // A single item is settled by updateItem; anything else must be a container, such as the albums
  // getSelectedItems builds, and is handled member by member.
  if (auto item = std::dynamic_pointer_cast<BWAssetItem>(media)) {
    updateItem(item);
    return;
  }
  auto container = std::dynamic_pointer_cast<BWContentContainer>(media);
  if (!container || !mGroups) return;
  // The album's items are a group's own children: each is found by identity, so a group of
  // the same name elsewhere is left alone.
  for (const auto& member : container->contentItems()) {
    auto item = std::dynamic_pointer_cast<BWAssetItem>(member);
    if (!item) continue;
    for (std::size_t s = 0; s < mGroups->size(); ++s) {
      if ((*mGroups)[s]->title() != container->name()) continue;
      const auto items = childrenOf(*(*mGroups)[s]);
      for (std::size_t c = 0; c < items.size(); ++c) {
        if (items[c] != item) continue;
        const ui::IndexPath ip = indexPathOfChild(s, c);
        setMark(ip, items[c], item->selectedForUi(), false);
        groupIndexPathIncreaseSelected(ip, item->selectedForUi());
      }
    }
  }
}

// Works from the marks, not from mCounted, and keeps the order of the groups. In a photo group of
// 4, all 4 marked give one album and 3 marked give three single items; on the video page items are
// handed over singly even when all are marked.
std::vector<BWContentObjectPtr> BWPickerAssetView::getSelectedItems() {
  std::vector<BWContentObjectPtr> result;
  if (!mGroups) return result;
  for (const auto& group : *mGroups) {
    // An empty group would pass the test below, as 0 marked equals 0 items, and come out as an
    // empty album.
    if (group->numberOfChildren() == 0) continue;
    const auto items = childrenOf(*group);
    uint32_t marked = 0;
    for (const auto& item : items) marked += item->selectedForUi() ? 1 : 0;
    if (mAssetType == kPhotos && marked == items.size()) {
      // A wholly selected photo group goes as one album.
      const std::string title = group->title().value_or("");
      auto album = std::make_shared<BWAlbum>(2);
      album->setName(title);
      // Derived from the title alone, so the same title gives the same id each time the selection
      // is collected.
      album->setContentId(BWString::stringOfMD5(title));
      album->setCatagoryId(title);
      album->setFilePath(title);
      uint64_t size = 0;
      for (const auto& item : items) size += item->fileSize();
      album->setFileSize(size);
      album->setItemCount(static_cast<uint32_t>(items.size()));
      // The album shares the group's item objects instead of copying them, which is what lets
      // updateMedia find its members by identity later.
      album->contentItems().assign(items.begin(), items.end());
      result.push_back(album);
      continue;
    }
    for (const auto& item : items) {
      if (item->selectedForUi()) result.push_back(item);
    }
  }
  return result;
}

// --- grid ---

int BWPickerAssetView::numberOfSectionsInCollectionView(ui::CollectionView&) {
  return mGroups ? static_cast<int>(mGroups->size()) : 0;
}

// An open first group of 5 has 6 places with the camera tile, any other open group of 5 has 5. A
// closed group has none, so closing the first one hides the camera tile as well.
int BWPickerAssetView::collectionViewNumberOfItemsInSection(ui::CollectionView&, int section) {
  if (!mGroups || section < 0 || static_cast<std::size_t>(section) >= mGroups->size()) return 0;
  const auto& group = (*mGroups)[static_cast<std::size_t>(section)];
  if (!group->extended()) return 0;
  return static_cast<int>(group->numberOfChildren()) + (section == 0 ? mCameraTile : 0);
}

std::shared_ptr<ui::CollectionViewCell> BWPickerAssetView::collectionViewCellForItemAtIndexPath(
    ui::CollectionView& grid, ui::IndexPath ip) {
  // Must come before the asset lookup, which gives null for this place.
  if (ip.section == 0 && ip.item() < mCameraTile)
    return grid.dequeueReusableCell(BWAssetCamCell::kNibName, ip);
  auto cell = std::dynamic_pointer_cast<BWPickerAssetCell>(
      grid.dequeueReusableCell(BWPickerAssetCell::kNibName, ip));
  // The grid gets a plain cell, not null, when the dequeued one is missing or of another type.
  if (!cell) return std::make_shared<ui::CollectionViewCell>();
  cell->setAssetItem(assetItemByIndexPath(ip));
  cell->delegate = std::static_pointer_cast<BWPickerAssetCellDelegate>(self());
  return cell;
}

std::shared_ptr<ui::CollectionReusableView>
BWPickerAssetView::collectionViewViewForSupplementaryElementOfKindAtIndexPath(
    ui::CollectionView& grid, const std::string&, ui::IndexPath ip) {
  auto header =
      std::dynamic_pointer_cast<BWPickerAssetSection>(grid.dequeueReusableSupplementaryView(
          BWPickerAssetSection::kNibName, BWPickerAssetSection::kNibName, ip));
  // A negative section turns into a huge unsigned number here and is caught by the same
  // comparison.
  if (!header || !mGroups || static_cast<std::size_t>(ip.section) >= mGroups->size()) return header;
  header->setGroup((*mGroups)[static_cast<std::size_t>(ip.section)]);
  header->delegate = std::static_pointer_cast<BWPickerAssetSectionDelegate>(self());
  // The tag is how pickerAssetSectionClicked and pickerAssetSectionSelectedAll learn which group a
  // header stands for. Headers are reused, so it is set each time one is handed out.
  header->setTag(ip.section);
  return header;
}

// The camera tile acts as a button: a tap opens the camera, and returning false keeps the tile
// from being selected as if it were an asset.
bool BWPickerAssetView::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&,
                                                                  ui::IndexPath ip) {
  if (ip.section == 0 && ip.item() < mCameraTile) {
    BWDataCollection::tryTakeCamera();
    clickCamera();
    return false;
  }
  return true;
}

// The grid has already changed its own selection at this point, so only the mark and the counts
// need to follow, without setMark.
void BWPickerAssetView::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&,
                                                               ui::IndexPath ip) {
  groupIndexPathIncreaseSelected(ip, true);
}

void BWPickerAssetView::collectionViewDidDeselectItemAtIndexPath(ui::CollectionView&,
                                                                 ui::IndexPath ip) {
  groupIndexPathIncreaseSelected(ip, false);
}

// --- preview ---

void BWPickerAssetView::pickerAssetCellLongPressed(BWPickerAssetCell& cell) {
  auto grid = collectionView.lock();
  auto* controller = BWViewControllerOfView(*this);
  if (!grid || !controller) return;
  auto ip = grid->indexPathForCell(&cell);
  if (!ip) return;
  // The viewer is given this page as its source along with the pressed asset's global index. The
  // pair lives in this call, so whoever receives its address has to take the values out before the
  // segue call returns.
  BWPair<std::shared_ptr<ui::View>, int32_t> pair(
      shared_from_this(), static_cast<int32_t>(globalIndexOfIndexPath(*ip)));
  // The viewer belongs to the viewers' screens: until it is there a press opens nothing.
  if (ui::Storyboard::shared().hasTransition(controller->className(), "preview_photo")) {
    controller->performSegueWithIdentifier("preview_photo", &pair);
  }
}

std::string BWPickerAssetView::viewPhotoControllerTitleForIndex(uint32_t index) {
  auto item = assetItemForGlobalIndex(index);
  return item ? BWDisplayText(item->name()) : std::string();
}

// Photos give their full image, other items their thumbnail, and an index beyond the last asset
// gives nullopt.
std::optional<platform::Image> BWPickerAssetView::viewPhotoControllerImageForIndex(uint32_t index) {
  auto item = assetItemForGlobalIndex(index);
  if (!item) return std::nullopt;
  if (auto photo = std::dynamic_pointer_cast<BWPhotoItem>(item)) return photo->image();
  return item->thumbnail();
}

bool BWPickerAssetView::viewPhotoControllerSelectedForIndex(uint32_t index) {
  auto item = assetItemForGlobalIndex(index);
  return item && item->selectedForUi();
}

// Returns early when the mark already matches. Otherwise both steps are needed: setMark updates
// the grid behind the viewer, and the second call counts and reports the change.
void BWPickerAssetView::viewPhotoControllerIndexSelected(uint32_t index, bool selected) {
  auto item = assetItemForGlobalIndex(index);
  if (!item || item->selectedForUi() == selected) return;
  auto ip = indexPathForGlobalIndex(index);
  if (!ip) return;
  setMark(*ip, item, selected, false);
  groupIndexPathIncreaseSelected(*ip, selected);
}

// --- camera ---

void BWPickerAssetView::clickCamera() {
  auto* controller = BWViewControllerOfView(*this);
  if (!controller) return;
  BWUIUtils::showCameraType(static_cast<int>(mAssetType), *controller,
                            std::static_pointer_cast<BWImagePickerDelegate>(self()));
}

void BWPickerAssetView::imagePickerControllerDidCancel(BWImagePickerController& picker) {
  picker.dismissViewController(true);
}

void BWPickerAssetView::imagePickerControllerDidFinishPickingMediaWithInfo(
    BWImagePickerController& picker, const BWPickedMedia& info) {
  const std::string mediaType = info.mediaType;
  if (!mBusy) mBusy = ui::Toast::show(this, "", 0, true);
  auto loader = BWPickerSources::assetsLoader();
  std::weak_ptr<ui::View> weak = weak_from_this();
  // Hops to the main thread before touching the page, and finds it through a weak pointer because
  // it may be closed while the save is running. An item that is not an asset item becomes null in
  // the cast, and cameraSaved then only ends the wait.
  auto completion = [weak](const BWContentItemPtr& item) {
    BWThreadUtils::mainAsyncRun([weak, item] {
      if (auto page = std::static_pointer_cast<BWPickerAssetView>(weak.lock())) {
        page->cameraSaved(std::dynamic_pointer_cast<BWAssetItem>(item));
      }
    });
  };
  auto failure = [weak](const BWError&) {
    BWThreadUtils::mainAsyncRun([weak] {
      if (auto page = std::static_pointer_cast<BWPickerAssetView>(weak.lock())) page->hideBusy();
      BWDataCollection::takeCameraWithResult(false);
    });
  };
  // Copied out of info, which is only a reference for the length of this call, while the
  // background work goes on after it.
  const auto image = info.image;
  const std::string movie = info.filePath.string();
  BWThreadUtils::backAsyncRun([loader, mediaType, image, movie, completion, failure, weak] {
    if (loader && mediaType == kBWMediaTypeImage && image) {
      loader->saveImageMetadataOnCompletionOnError(*image, {}, completion, failure);
    } else if (loader && mediaType == kBWMediaTypeMovie && !movie.empty()) {
      loader->saveVideoFileToSystemWithAlbumNameOnCompletionOnError(movie, std::nullopt, completion,
                                                                    failure);
    } else {
      // Nothing to save: the page only stops waiting.
      BWThreadUtils::mainAsyncRun([weak] {
        if (auto page = std::static_pointer_cast<BWPickerAssetView>(weak.lock())) page->hideBusy();
      });
    }
  });
  // The camera closes at once, without waiting for the save; the busy toast stays on the page
  // until one of the callbacks hides it.
  picker.dismissViewController(true);
}

void BWPickerAssetView::cameraSaved(const BWAssetItemPtr& item) {
  if (!item) {
    hideBusy();
    return;
  }
  // Marked before either branch: in the first the reload then shows it selected, in the second the
  // delayed updateMedia copies this mark onto the item the library returns.
  item->setSelectedForUi(true);
  if (mGroups && !mGroups->empty() && mSystemGroupIndex < mGroups->size()) {
    auto& group = (*mGroups)[mSystemGroupIndex];
    // This is a copy of the list, so the shot joins the group only through setChildren.
    auto children = group->children();
    children.insert(children.begin(), item);
    group->setChildren(std::move(children));
    ++mNumberOfItems;
    reloadData();
    // Comes after setChildren because the item is looked up by its path. Child 0 is item 1 when
    // the camera roll is the first group and the tile is shown.
    groupIndexPathIncreaseSelected(indexPathOfChild(mSystemGroupIndex, 0), true);
    hideBusy();
  } else {
    // No group yet: the library is read again and the shot selected once it shows.
    mLoaded = false;
    // Set before loadData, since groupsLoaded reads it when the answer arrives. The toast also has
    // to go first: hidden afterwards, it would take away the one loadData puts up.
    mSelectedItem = item;
    hideBusy();
    loadData();
  }
  BWDataCollection::takeCameraWithResult(true);
}

// Builds the page in code under its nib name. The page keeps only a weak pointer to the grid, so
// adding the grid as a subview is what keeps it alive after the factory returns, and the pointer
// must be set for setupUi to configure anything.
void BWRegisterPickerAssetViewNib() {
  ui::Storyboard::shared().registerNib(BWPickerAssetView::kNibName, [](void*) {
    auto page = std::make_shared<BWPickerAssetView>(ui::Rect{0, 0, 320, 460});
    page->setOutlet("pickerAssetView");
    page->setBackgroundColor(ui::Color::white());
    auto grid = std::make_shared<ui::CollectionView>(ui::Rect{0, 0, 320, 460}, ui::FlowLayout{});
    grid->setOutlet("collectionView");
    grid->setBackgroundColor(ui::Color::white());
    page->addSubview(grid);
    page->collectionView = grid;
    return std::vector<std::shared_ptr<ui::View>>{page};
  });
}
