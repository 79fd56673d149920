/*
 * Keeps a list of song groups taken from the media query loader and shows it as table sections,
 * with ticks stored on the songs themselves. Data enters through musicFileReloaded, which replaces
 * the groups, redraws and then selects the rows of ticked songs again. Changes from taps, headers,
 * the preview panel and outside callers follow one pattern: set the song's flag, bring the row's
 * selection in step, recount the group. The group list and the groups' open flags must be updated
 * before the table is told to insert, delete or reload, since its row counts are answered from
 * them.
 */
#include "app/screens/picker/BWPickMusicTableView.h"

#include <algorithm>

#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/media/BWMusicPlayList.h"
#include "app/screens/picker/BWMusicPreviewPanel.h"
#include "app/screens/picker/BWPickerSources.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Storyboard.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;

namespace {

// The cast is unchecked, so a group shown here must hold nothing but BWMediaItem children. The
// result is a separate list of shared pointers, which stays usable while the group's own children
// change.
std::vector<BWMediaItemPtr> songsOf(const BWGroup& group) {
  std::vector<BWMediaItemPtr> songs;
  for (const auto& child : group.children())
    songs.push_back(std::static_pointer_cast<BWMediaItem>(child));
  return songs;
}

// Two different objects match when they carry the same content id, so the same song is found in
// another group or list. An id that tests false counts as no id: two separate songs without one do
// not match, though such a song still matches itself.
bool sameSong(const BWMediaItemPtr& a, const BWMediaItemPtr& b) {
  return a && b && (a == b || (a->contentId() && a->contentId() == b->contentId()));
}

}  // namespace

// Set-up cannot move into the constructor: setupUi calls self(), which needs the table to be owned
// by a shared_ptr already.
std::shared_ptr<BWPickMusicTableView> BWPickMusicTableView::create(ui::Rect frame) {
  auto table = std::make_shared<BWPickMusicTableView>(frame);
  table->setupUi();
  return table;
}

std::shared_ptr<BWPickMusicTableView> BWPickMusicTableView::self() {
  return std::static_pointer_cast<BWPickMusicTableView>(shared_from_this());
}

void BWPickMusicTableView::setupUi() {
  setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  rowHeight = kRowHeight;
  sectionHeaderHeight = BWPickMediaSectionView::kHeight;
  allowsMultipleSelection = true;
  // Room below the last row, so that it can scroll above the screen's edge.
  setContentInset({0, 0, kFooterHeight, 0});
  auto me = self();
  setTableDelegate(me);
  setDataSource(me);
  // The observer holds a weak pointer, so the notification centre does not keep the table alive; a
  // reload that arrives after the table has gone does nothing.
  std::weak_ptr<BWPickMusicTableView> weak = me;
  mReloadObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      MUSIC_LOADER_RELOAD, [weak](const platform::notify::Notification&) {
        if (auto table = weak.lock()) table->musicFileReloaded();
      });
}

// Sets the type and the matching open state but fetches nothing; the groups change at the next
// loadData or musicFileReloaded.
void BWPickMusicTableView::setMediaGroupType(uint32_t type) {
  mMediaGroupType = type;
  mExtended = type == 0;
}

void BWPickMusicTableView::setSingleSelection(bool single) {
  mSingleSelection = single;
  allowsMultipleSelection = !single;
  allowsSelection = true;
}

// The order matters: musicFileReloaded hides any busy toast, so showing the toast first would take
// it away at once. While the loader is on its first pass, the toast stays until the reload
// notification runs musicFileReloaded again. The mBusy test keeps a second toast from being
// stacked on the first.
void BWPickMusicTableView::loadData() {
  musicFileReloaded();
  auto loader = BWPickerSources::mediaQueryLoader();
  if (loader && loader->isFirstLoading() && !mBusy) mBusy = ui::Toast::show(this, "", 0, true);
}

void BWPickMusicTableView::musicFileReloaded() {
  auto loader = BWPickerSources::mediaQueryLoader();
  // With no loader, or no groups of this type, the list becomes empty; the table is still redrawn
  // and the delegate hears a count of 0.
  mGroups = loader ? loader->getGroupsWithType(static_cast<int32_t>(mMediaGroupType))
                         .value_or(std::vector<BWGroupPtr>{})
                   : std::vector<BWGroupPtr>{};
  mNumberOfItems = 0;
  mIndexTitles.clear();
  const bool letters = mMediaGroupType == 0;
  for (const auto& group : mGroups) {
    // Letter groups start open and the others closed after each reload, so albums the user had
    // opened close again. The flag must be set before reloadData, because the row counts depend on
    // it.
    group->setExtended(letters);
    if (letters) mIndexTitles.push_back(group->title().value_or(""));
    mNumberOfItems += group->numberOfChildren();
    syncCount(*group);
  }
  mExtended = letters;
  reloadData();
  // Has to follow reloadData, which drops the selection; done earlier, the ticked songs would end
  // up in unselected rows.
  selectTickedRows();
  if (mBusy) {
    mBusy->hide();
    mBusy.reset();
  }
  // Told last, when groups, rows and counts already agree, so the delegate may query the table
  // from this call.
  if (auto d = mediaDelegate.lock()) d->pickMusicTableViewNumberOfItems(*this, mNumberOfItems);
}

// Asks each song to free its image but keeps the groups, rows and ticks as they are.
void BWPickMusicTableView::freeResouce() {
  for (const auto& group : mGroups) {
    for (const auto& song : songsOf(*group)) song->freeImage();
  }
}

// Recounts from the flags instead of adding or subtracting one, so repeated calls are harmless and
// a tick made elsewhere is picked up.
void BWPickMusicTableView::syncCount(BWGroup& group) {
  uint32_t ticked = 0;
  for (const auto& child : group.children()) {
    if (std::static_pointer_cast<BWMediaItem>(child)->selectedForUi()) ++ticked;
  }
  group.setNumberOfSelected(ticked);
}

void BWPickMusicTableView::selectTickedRows() {
  if (mSingleSelection) return;
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    // A closed group has no rows in the table, so an index path into it would be invalid.
    if (!mGroups[s]->extended()) continue;
    const auto songs = songsOf(*mGroups[s]);
    for (std::size_t r = 0; r < songs.size(); ++r) {
      if (songs[r]->selectedForUi()) {
        selectRowAtIndexPath({static_cast<int>(s), static_cast<int>(r)}, false,
                             ui::ScrollPosition::None);
      }
    }
  }
}

std::vector<BWMediaItemPtr> BWPickMusicTableView::allSongs() const {
  std::vector<BWMediaItemPtr> all;
  for (const auto& group : mGroups) {
    auto songs = songsOf(*group);
    all.insert(all.end(), songs.begin(), songs.end());
  }
  return all;
}

// Negative or too large indexes give null, which callers such as tapChanged use to ignore a path
// that no longer has a song.
BWMediaItemPtr BWPickMusicTableView::songAt(ui::IndexPath ip) const {
  if (ip.section < 0 || ip.row < 0 || static_cast<std::size_t>(ip.section) >= mGroups.size())
    return nullptr;
  const auto children = mGroups[static_cast<std::size_t>(ip.section)]->children();
  if (static_cast<std::size_t>(ip.row) >= children.size()) return nullptr;
  return std::static_pointer_cast<BWMediaItem>(children[static_cast<std::size_t>(ip.row)]);
}

int BWPickMusicTableView::numberOfSectionsInTableView(ui::TableView&) {
  return static_cast<int>(mGroups.size());
}

int BWPickMusicTableView::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  if (section < 0 || static_cast<std::size_t>(section) >= mGroups.size()) return 0;
  const auto& group = mGroups[static_cast<std::size_t>(section)];
  // A group's songs stay loaded while it is closed; reporting 0 rows is what hides them. Letter
  // groups are shown whatever their flag says.
  if (mMediaGroupType != 0 && !group->extended()) return 0;
  return static_cast<int>(group->numberOfChildren());
}

std::shared_ptr<ui::TableViewCell> BWPickMusicTableView::tableViewCellForRowAtIndexPath(
    ui::TableView&, ui::IndexPath ip) {
  // Tries a recycled cell first, then the interface file, and last a bare cell, so the table
  // always gets a cell back.
  auto cell =
      std::dynamic_pointer_cast<BWPickMusicCell>(dequeueReusableCell(BWPickMusicCell::kReuseId));
  if (!cell) {
    cell = BWUtils::loadNibNamedAs<BWPickMusicCell>(BWPickMusicCell::kNibName, this);
  }
  if (!cell) cell = std::make_shared<BWPickMusicCell>();
  if (mSingleSelection) cell->setCanRemoved(true);
  cell->setMusic(songAt(ip));
  cell->delegate = std::static_pointer_cast<BWPickMusicCellDelegate>(self());
  return cell;
}

std::shared_ptr<ui::View> BWPickMusicTableView::tableViewViewForHeaderInSection(ui::TableView&,
                                                                                int section) {
  if (section < 0 || static_cast<std::size_t>(section) >= mGroups.size()) return nullptr;
  auto header =
      BWUtils::loadNibNamedAs<BWPickMediaSectionView>(BWPickMediaSectionView::kNibName, this);
  if (!header) return nullptr;
  // The button needs an album or artist table, and mHideSelectAll overrides that.
  header->setShowSelectAll(mHideSelectAll ? false : (mMediaGroupType == 1 || mMediaGroupType == 2));
  header->setGroup(mGroups[static_cast<std::size_t>(section)]);
  // The tag carries the section number back: pickerSectionClicked and pickerSectionSelectAll read
  // it to find the group.
  header->setTag(section);
  header->delegate = std::static_pointer_cast<BWPickMediaSectionViewDelegate>(self());
  return header;
}

// In multiple selection a tap that changes nothing ends early, so the delegate does not hear of
// it. In single selection the early return is skipped, so choosing an already ticked song is still
// reported.
void BWPickMusicTableView::tapChanged(ui::IndexPath ip, bool selected) {
  auto song = songAt(ip);
  if (!song) return;
  // A ticked song whose row was not selected yet only gets its row in step: counted once.
  if (!mSingleSelection && song->selectedForUi() == selected) return;
  song->setSelectedForUi(selected);
  syncCount(*mGroups[static_cast<std::size_t>(ip.section)]);
  if (auto d = mediaDelegate.lock()) d->pickMusicTableViewSelectChangedMedia(*this, song);
}

void BWPickMusicTableView::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  tapChanged(ip, true);
}

void BWPickMusicTableView::tableViewDidDeselectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  tapChanged(ip, false);
}

void BWPickMusicTableView::pickerSectionClicked(BWPickMediaSectionView& header) {
  if (mMediaGroupType == 0) return;
  mExtended = !mExtended;
  // Lists the rows of all groups, not just the tapped one, because they open and close together.
  // Groups of 3 and 2 songs give (0,0), (0,1), (0,2), (1,0), (1,1). The same list serves for
  // inserting and deleting.
  std::vector<ui::IndexPath> rows;
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    const int count = static_cast<int>(mGroups[s]->numberOfChildren());
    for (int r = 0; r < count; ++r) rows.push_back({static_cast<int>(s), r});
  }
  if (mExtended) {
    // The flags change before the rows are inserted, so that the row counts the table asks for
    // already include them. Closing below keeps the same order.
    for (const auto& group : mGroups) group->setExtended(true);
    insertRowsAtIndexPaths(rows);
    const int section = header.tag();
    // An empty group has no row 0 to scroll to.
    if (section >= 0 && static_cast<std::size_t>(section) < mGroups.size() &&
        mGroups[static_cast<std::size_t>(section)]->numberOfChildren() > 0) {
      scrollToRowAtIndexPath({section, 0}, ui::ScrollPosition::Top, true);
    }
    // Rows just inserted start unselected, even where their songs were ticked while the groups
    // were closed.
    selectTickedRows();
  } else {
    for (const auto& group : mGroups) group->setExtended(false);
    deleteRowsAtIndexPaths(rows);
  }
}

void BWPickMusicTableView::pickerSectionSelectAll(BWPickMediaSectionView& header) {
  const int section = header.tag();
  if (section < 0 || static_cast<std::size_t>(section) >= mGroups.size()) return;
  const BWGroupPtr group = mGroups[static_cast<std::size_t>(section)];
  syncCount(*group);
  const uint32_t n = group->numberOfChildren();
  const uint32_t k = group->numberOfSelected();
  // Unticks only when all songs are ticked. With 3 of 5 ticked the target is true and the other
  // two change; with 5 of 5 it is false and all five are cleared. An empty group gives 0 of 0, and
  // the loop has nothing to do.
  const bool target = k != n;
  const auto songs = songsOf(*group);
  auto d = mediaDelegate.lock();
  for (std::size_t r = 0; r < songs.size(); ++r) {
    if (songs[r]->selectedForUi() == target) continue;
    songs[r]->setSelectedForUi(target);
    // Recounted inside the loop, so the count is right each time the delegate is called, not just
    // after the last song.
    syncCount(*group);
    if (group->extended()) {
      const ui::IndexPath ip{section, static_cast<int>(r)};
      if (target) {
        selectRowAtIndexPath(ip, true, ui::ScrollPosition::None);
      } else {
        deselectRowAtIndexPath(ip, true);
      }
    }
    if (d) d->pickMusicTableViewSelectChangedMedia(*this, songs[r]);
  }
}

// No value means the table was closed and nothing was touched; an empty list means it was open but
// all songs already had the wanted tick.
std::optional<std::vector<BWMediaItemPtr>> BWPickMusicTableView::allSelected(bool selected) {
  if (!mExtended) return std::nullopt;
  std::vector<BWMediaItemPtr> changed;
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    const auto songs = songsOf(*mGroups[s]);
    for (std::size_t r = 0; r < songs.size(); ++r) {
      const ui::IndexPath ip{static_cast<int>(s), static_cast<int>(r)};
      if (songs[r]->selectedForUi() != selected) {
        songs[r]->setSelectedForUi(selected);
        changed.push_back(songs[r]);
      }
      // Reached also for songs whose flag was already right, so a row that had fallen out of step
      // is corrected without its song being listed as changed.
      if (!mGroups[s]->extended() || mSingleSelection) continue;
      if (selected) {
        selectRowAtIndexPath(ip, true, ui::ScrollPosition::None);
      } else {
        deselectRowAtIndexPath(ip, false);
      }
    }
    syncCount(*mGroups[s]);
  }
  return changed;
}

bool BWPickMusicTableView::updateMedia(const BWMediaItemPtr& song) {
  if (!song) return false;
  bool found = false;
  // Taken once before the loop; each matching row is compared with it, so rows that already agree
  // are left alone.
  const auto selectedRows = indexPathsForSelectedRows();
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    if (!mGroups[s]->extended()) continue;
    const auto songs = songsOf(*mGroups[s]);
    bool touched = false;
    for (std::size_t r = 0; r < songs.size(); ++r) {
      if (!sameSong(songs[r], song)) continue;
      found = touched = true;
      songs[r]->setSelectedForUi(song->selectedForUi());
      const ui::IndexPath ip{static_cast<int>(s), static_cast<int>(r)};
      const bool rowSelected =
          std::find(selectedRows.begin(), selectedRows.end(), ip) != selectedRows.end();
      if (mSingleSelection || rowSelected == song->selectedForUi()) continue;
      if (song->selectedForUi()) {
        selectRowAtIndexPath(ip, true, ui::ScrollPosition::None);
      } else {
        deselectRowAtIndexPath(ip, false);
      }
    }
    if (touched) syncCount(*mGroups[s]);
  }
  return found;
}

// The section must be valid, as it is not checked here; a row past the end is ignored. The data is
// changed before the table is told, so its counts match the deletion.
void BWPickMusicTableView::removeRow(std::size_t section, std::size_t row) {
  // A copy of the pointer, not a reference: the entry may be erased from mGroups below while the
  // group's title and count are still needed.
  const BWGroupPtr group = mGroups[section];
  auto children = group->children();
  if (row >= children.size()) return;
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(row));
  // The group objects are the loader's: the song leaves its group there too, until the
  // loader's next reload.
  group->setChildren(children);
  const bool shown = mMediaGroupType == 0 || group->extended();
  if (children.empty()) {
    // The last song takes its section with it, whether the group is open or closed. If section 2
    // held one song, the group leaves mGroups and section 2 is deleted, so later groups move down
    // by one.
    mGroups.erase(mGroups.begin() + static_cast<std::ptrdiff_t>(section));
    const std::string title = group->title().value_or("");
    // Album and artist tables have no index titles, so nothing is found and nothing erased there.
    auto at = std::find(mIndexTitles.begin(), mIndexTitles.end(), title);
    if (at != mIndexTitles.end()) mIndexTitles.erase(at);
    deleteSections({static_cast<int>(section)});
  } else if (shown) {
    deleteRowsAtIndexPaths({{static_cast<int>(section), static_cast<int>(row)}});
  } else {
    // A closed group has no row to delete, so the whole table is reloaded instead.
    reloadData();
  }
  mNumberOfItems = mNumberOfItems > 0 ? mNumberOfItems - 1 : 0;
  syncCount(*group);
}

bool BWPickMusicTableView::removeMedia(const BWMediaItemPtr& song) {
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    const auto songs = songsOf(*mGroups[s]);
    for (std::size_t r = 0; r < songs.size(); ++r) {
      if (!sameSong(songs[r], song)) continue;
      removeRow(s, r);
      return true;
    }
  }
  return false;
}

void BWPickMusicTableView::pickMusicCellButtonClicked(BWPickMusicCell& cell) {
  if (!mSingleSelection) return;
  // Read before the row is removed, since the table may then reuse the cell for another song.
  const BWMediaItemPtr song = cell.music();
  if (auto ip = indexPathForCell(&cell)) {
    removeRow(static_cast<std::size_t>(ip->section), static_cast<std::size_t>(ip->row));
  }
  // The file goes whether or not its row was still there.
  if (auto d = mediaDelegate.lock()) d->pickMusicTableViewRemovedMedia(*this, song);
}

void BWPickMusicTableView::pickMusicCellLongPressed(BWPickMusicCell& cell) {
  if (mSingleSelection) return;
  auto ip = indexPathForCell(&cell);
  ui::Window* window = cell.window();
  if (!ip || !window) return;
  const BWGroupPtr group = mGroups[static_cast<std::size_t>(ip->section)];
  // The play list holds the pressed song's whole group in row order, so the row number serves
  // directly as its starting index.
  auto list = BWMusicPlayList::initWithMusics(songsOf(*group));
  list->setCurrentIndex(static_cast<uint32_t>(ip->row));
  // The panel belongs to the music player screens; without it a press does nothing.
  if (!ui::Storyboard::shared().hasNib("MusicPlayerView")) return;
  std::shared_ptr<ui::View> panelView = BWUtils::loadNibNamed("MusicPlayerView", nullptr);
  auto* panel = dynamic_cast<BWMusicPreviewPanel*>(panelView.get());
  if (!panel) return;
  const ui::Rect b = window->bounds();
  // Gives the panel the way back to this table; its ticks come in through setSelectedFromPreview.
  panel->setMusicTableView(self());
  panelView->setFrame(b);
  // Over the whole window at every size the user gives it.
  panelView->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  panel->initlize();
  panel->setAutoPlay(true);
  panel->setMusicPlayList(list);
  panelView->setAlpha(0);
  window->addSubview(panelView);
  auto inner = panel->playerView();
  // The player starts one full window height below its final place: in a window 800 high its
  // centre moves from 1200 to 400 while the panel fades in.
  if (inner) inner->setCenter({b.size.width / 2, b.size.height * 1.5});
  ui::animate(kPreviewDuration, [panelView, inner, b] {
    panelView->setAlpha(1);
    if (inner) inner->setCenter({b.size.width / 2, b.size.height / 2});
  });
}

void BWPickMusicTableView::setSelectedFromPreview(const BWMediaItemPtr& song, bool selected) {
  if (!song) return;
  // Set on the song itself first, so the tick holds even when no open group shows a row for it.
  song->setSelectedForUi(selected);
  auto d = mediaDelegate.lock();
  const auto selectedRows = indexPathsForSelectedRows();
  for (std::size_t s = 0; s < mGroups.size(); ++s) {
    if (!mGroups[s]->extended()) continue;
    const auto songs = songsOf(*mGroups[s]);
    for (std::size_t r = 0; r < songs.size(); ++r) {
      if (!sameSong(songs[r], song)) continue;
      songs[r]->setSelectedForUi(selected);
      const ui::IndexPath ip{static_cast<int>(s), static_cast<int>(r)};
      const bool rowSelected =
          std::find(selectedRows.begin(), selectedRows.end(), ip) != selectedRows.end();
      // Compares with the row's selection, not the song's flag, because the flag has already been
      // set above and would never differ. Rows that already agree are passed over, without a call
      // to the delegate.
      if (rowSelected == selected) continue;
      if (selected) {
        selectRowAtIndexPath(ip, true, ui::ScrollPosition::None);
      } else {
        deselectRowAtIndexPath(ip, false);
      }
      syncCount(*mGroups[s]);
      if (d) d->pickMusicTableViewSelectChangedMedia(*this, songs[r]);
    }
  }
}
