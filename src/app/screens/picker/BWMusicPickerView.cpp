/*
 * Shows the song library as three lists side by side in a scroll view, with a tab view above that
 * follows the current page. Setup builds the lists, loadData fills them once, and layoutSubviews
 * places them again whenever the size changes. The same song can stand in several lists, so
 * selection changes and removals are passed on to the other lists, while the selected songs and
 * the empty state are read from the first list alone. A song that becomes selected is handed to
 * the music delegate with its list and position.
 */
#include "app/screens/picker/BWMusicPickerView.h"

#include <cmath>

#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/picker/BWPickerSources.h"
#include "app/ui/BWWideWindow.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

void BWMusicPickerView::awakeFromNib() {
  View::awakeFromNib();
  setupUi();
}

// Needs the view to be owned by a shared_ptr already, since it hands itself out as delegate.
// Without a scroll view no lists are made, which is why other methods cope with an empty
// mTableViews.
void BWMusicPickerView::setupUi() {
  mLoaded = false;
  auto me = std::static_pointer_cast<BWMusicPickerView>(shared_from_this());
  if (auto tabs = tabView.lock()) {
    tabs->titles = BWMusicTabTitles();
    tabs->delegate = std::static_pointer_cast<BWPickerTabViewDelegate>(me);
    tabs->setSelectedIndex(0);
  }
  auto scroll = scrollView.lock();
  if (!scroll) return;
  scroll->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(me));
  const ui::Size s = scroll->bounds().size;
  mTableViews.clear();
  for (uint32_t i = 0; i < 3; ++i) {
    // At the nib's width of 320 the lists start at 0, 320 and 640. Autoresizing is off because
    // layoutSubviews computes these frames itself.
    auto table = BWPickMusicTableView::create({double(i) * s.width, 0, s.width, s.height});
    table->setOutlet("musicTable" + std::to_string(i));
    table->setAutoresizingMask(ui::AutoresizingNone);
    table->setSingleSelection(true);
    table->setMediaGroupType(i);
    table->setTag(static_cast<int>(i));
    table->mediaDelegate = std::static_pointer_cast<BWPickMusicTableViewDelegate>(me);
    table->setHideSelectAll(true);
    scroll->addSubview(table);
    mTableViews.push_back(table);
  }
  scroll->setContentSize({3 * s.width, s.height});
  setCurrentIndex(0);
  auto placeholder =
      std::dynamic_pointer_cast<BWNoDataView>(BWUtils::loadNibNamed(BWNoDataView::kNibName, this));
  if (placeholder) {
    placeholder->setHidden(true);
    // The placeholder lies over the lists, so it must not take touches meant for them.
    placeholder->setUserInteractionEnabled(false);
    addSubview(placeholder);
    noDataView = placeholder;
  }
}

// The scroll view gets its frame first, as the page width is then read from its bounds. The
// placeholder is centred on that frame in this view's coordinates, so it stays put while the pages
// scroll.
void BWMusicPickerView::layoutSubviews() {
  View::layoutSubviews();
  const ui::Rect b = bounds();
  const double top = BWPickerTabView::placeAtTop(tabView, b);
  auto scroll = scrollView.lock();
  if (!scroll) return;
  scroll->setFrame({0, top, b.size.width, std::max(0.0, b.size.height - top)});
  const ui::Size s = scroll->bounds().size;
  // Each page's list keeps to a readable column of the page in a wide window.
  const BWColumn column = BWReadableColumn(s.width);
  // The column's margin is added to the page's start: with pages 1000 wide and a column of 600 at
  // x 200, list 1 starts at 1200.
  for (std::size_t i = 0; i < mTableViews.size(); ++i)
    mTableViews[i]->setFrame({double(i) * s.width + column.x, 0, column.width, s.height});
  scroll->setContentSize({3 * s.width, s.height});
  // The offset is worked out again from the page number, since a new width moves every page: page
  // 2 sits at 640 when pages are 320 wide but at 1000 when they are 500. It is not animated, so a
  // resize shows no sideways slide.
  scroll->setContentOffset({double(mCurrentIndex) * s.width, 0}, false);
  if (auto placeholder = noDataView.lock()) placeholder->setCenter(scroll->frame().center());
}

// The index is stored before the scroll view and the tabs are told, so a call back in with the
// same index stops at the first line.
void BWMusicPickerView::setCurrentIndex(uint32_t index) {
  if (index == mCurrentIndex) return;
  mCurrentIndex = index;
  if (auto scroll = scrollView.lock()) {
    scroll->setContentOffset({double(index) * scroll->bounds().size.width, 0}, true);
  }
  if (auto tabs = tabView.lock()) tabs->setSelectedIndex(index);
}

std::vector<BWMediaItemPtr> BWMusicPickerView::currentMedias() const {
  return mCurrentIndex < mTableViews.size() ? mTableViews[mCurrentIndex]->allSongs()
                                            : std::vector<BWMediaItemPtr>{};
}

void BWMusicPickerView::reloadData() {
  for (auto& table : mTableViews) table->reloadData();
}

// Runs once until setupUi clears the flag; later calls keep the loaded lists and the counts.
void BWMusicPickerView::loadData() {
  if (mLoaded) return;
  mLoaded = true;
  mNumberOfItems = 0;
  mNumberOfSelected = 0;
  for (auto& table : mTableViews) table->loadData();
}

void BWMusicPickerView::freeResouce() {
  for (auto& table : mTableViews) table->freeResouce();
}

// Visits all three lists, not just the one on screen, but changes those whose extended() is true.
void BWMusicPickerView::selectAll() {
  for (auto& table : mTableViews) {
    if (table->extended()) table->allSelected(true);
  }
}

void BWMusicPickerView::deselectAll() {
  for (auto& table : mTableViews) {
    if (table->extended()) table->allSelected(false);
  }
}

// Expects to be called once per change of a song's selected flag, after the flag was set: each
// call moves the count by one, however many lists show the song, and never below zero. Songs that
// no list shows, and media that are not songs, leave the count alone.
void BWMusicPickerView::updateMedia(const BWContentObjectPtr& media) {
  auto song = std::dynamic_pointer_cast<BWMediaItem>(media);
  if (!song) return;
  bool shown = false;
  // The call stands before "|| shown" so that each list is updated; the other way round, the first
  // list that has the song would short-circuit the rest.
  for (auto& table : mTableViews) shown = table->updateMedia(song) || shown;
  if (!shown) return;
  if (song->selectedForUi()) {
    ++mNumberOfSelected;
  } else if (mNumberOfSelected > 0) {
    --mNumberOfSelected;
  }
}

// Adds to the selection: songs not passed in keep their state. The flag is set before the lists
// are updated, so they find the new value on the song.
void BWMusicPickerView::setSelectedMedias(const std::vector<BWMediaItemPtr>& songs) {
  for (const auto& song : songs) {
    if (!song) continue;
    song->setSelectedForUi(true);
    for (auto& table : mTableViews) table->updateMedia(song);
  }
}

// Reads one list because a song can stand in several, and joining them could return it twice.
std::vector<BWContentObjectPtr> BWMusicPickerView::getSelectedMedias() {
  return mTableViews.empty() ? std::vector<BWContentObjectPtr>{}
                             : BWTickedSongs(*mTableViews.front());
}

void BWMusicPickerView::pickMusicTableViewSelectChangedMedia(BWPickMusicTableView& table,
                                                             const BWMediaItemPtr& song) {
  // Only a song becoming selected asks to play; the old row losing its selection asks nothing.
  if (!song || !song->selectedForUi()) return;
  // The position refers to this very copy of the list, and both go to the delegate together: for
  // songs A, B, C with B selected it receives 1. Songs are matched by content id, not by pointer.
  const auto list = table.allSongs();
  uint32_t index = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]->contentId() == song->contentId()) index = static_cast<uint32_t>(i);
  }
  if (auto d = musicDelegate.lock()) d->musicPickerViewSelectedIndexWithMedias(*this, index, list);
}

void BWMusicPickerView::pickMusicTableViewRemovedMedia(BWPickMusicTableView& table,
                                                       const BWMediaItemPtr& song) {
  for (auto& other : mTableViews) {
    if (other.get() != &table) other->removeMedia(song);
  }
  // Comes after the removals because the first list, whose count decides the empty state, may have
  // just lost its last song in the loop above.
  updateNoData();
  if (auto d = musicDelegate.lock()) d->musicPickerViewRemovedMedia(*this, song);
}

// The reported number is ignored, as it may come from any of the lists; updateNoData asks the
// first list itself.
void BWMusicPickerView::pickMusicTableViewNumberOfItems(BWPickMusicTableView&, uint32_t) {
  updateNoData();
}

void BWMusicPickerView::updateNoData() {
  auto placeholder = noDataView.lock();
  if (!placeholder || mTableViews.empty()) return;
  // Not while the library is still being read for the first time: it has not answered yet.
  auto loader = BWPickerSources::mediaQueryLoader();
  // With no loader there is nothing to wait for, so the count is taken as final. During a first
  // load, zero items keep the placeholder hidden.
  const bool answered = !loader || !loader->isFirstLoading();
  const bool empty = answered && mTableViews.front()->numberOfItems() == 0;
  // Its text is set here, not when it is made: the interface file wakes it (and clears its
  // sample text) after this view has woken.
  if (empty) placeholder->setText(BWLocalizedString("no_data_music"));
  placeholder->setHidden(!empty);
}

void BWMusicPickerView::scrollViewDidEndDraggingWillDecelerate(ui::ScrollView& scroll,
                                                               bool decelerate) {
  // A drag that ends without momentum brings no deceleration event, so the page is settled here;
  // otherwise the later event does it.
  if (!decelerate) scrollViewDidEndDecelerating(scroll);
}

void BWMusicPickerView::scrollViewDidEndDecelerating(ui::ScrollView& scroll) {
  const double width = scroll.bounds().size.width;
  // A zero width would break the division below, and with no lists the clamp's upper bound would
  // be -1, below its lower one.
  if (width <= 0 || mTableViews.empty()) return;
  // Rounds to the nearest page: at width 320 an offset of 500 gives 1.56, so page 2. Pulling past
  // the left edge to -200 gives -1, which the clamp turns into 0.
  long page = std::lround(scroll.contentOffset().x / width);
  page = std::clamp(page, 0L, static_cast<long>(mTableViews.size()) - 1);
  // The tables come to rest whole.
  scroll.setContentOffset({double(page) * width, 0}, true);
  if (static_cast<uint32_t>(page) == mCurrentIndex) return;
  // Set directly rather than through setCurrentIndex, which would start a second scroll to the
  // page already being approached.
  mCurrentIndex = static_cast<uint32_t>(page);
  if (auto tabs = tabView.lock()) tabs->setSelectedIndex(mCurrentIndex);
}

void BWRegisterMusicPickerViewNib() {
  // setupUi loads the placeholder's interface file when this view wakes, so that file has to be
  // registered by then.
  BWRegisterNoDataViewNib();
  ui::Storyboard::shared().registerNib(BWMusicPickerView::kNibName, [](void*) {
    auto view = std::make_shared<BWMusicPickerView>(ui::Rect{0, 0, 320, 460});
    view->setOutlet("musicPickerView");
    view->setBackgroundColor(ui::Color::white());
    auto scroll = std::make_shared<ui::ScrollView>(ui::Rect{0, 48, 320, 412});
    scroll->setOutlet("scrollView");
    view->addSubview(scroll);
    // The outlets are filled before the view is returned, because setupUi looks them up on waking.
    // They are weak; the view's subviews keep the objects alive.
    view->scrollView = scroll;
    auto tabs = std::make_shared<BWPickerTabView>(ui::Rect{8, 8, 304, BWPickerTabView::kHeight});
    tabs->setOutlet("tabView");
    view->addSubview(tabs);
    view->tabView = tabs;
    return std::vector<std::shared_ptr<ui::View>>{view};
  });
}
