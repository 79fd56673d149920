/*
 * Joins three song tables and a tab strip into one page. A tick reported by one table is passed to
 * the other two, counted once here and sent on as a signed change, while a tab choice raises the
 * matching table. Sending works in two steps: exportSongs finds or makes a file for each library
 * song without touching the songs, and applyExports then writes those paths into them. The
 * exporter used in the first step can be replaced, so it is kept behind a mutex.
 */
#include "app/screens/picker/BWPickerMusicView.h"

#include <algorithm>
#include <mutex>

#include "app/content/BWFileManager.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWMusicExporter.h"
#include "app/ui/BWWideWindow.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

// Guards gExporter, which a background export may read while setSongExporter replaces it.
std::mutex gExporterMutex;
BWPickerMusicView::SongExporter gExporter;

// Returns a copy, so the lock is free again before an export starts and a later setSongExporter
// does not affect a run in progress. An empty gExporter means the application's own music
// exporter.
BWPickerMusicView::SongExporter songExporter() {
  std::lock_guard<std::mutex> lock(gExporterMutex);
  if (gExporter) return gExporter;
  return [](const BWMediaItem& song, const std::function<bool()>& stop) {
    return BWMusicExporter::defaultInstance().exportMediaItem(song, stop);
  };
}

}  // namespace

std::vector<std::string> BWMusicTabTitles() {
  return {BWLocalizedString("music_all"), BWLocalizedString("music_album"),
          BWLocalizedString("music_artist")};
}

std::vector<BWContentObjectPtr> BWTickedSongs(const BWPickMusicTableView& table) {
  std::vector<BWContentObjectPtr> ticked;
  for (const auto& song : table.allSongs()) {
    if (song->selectedForUi()) ticked.push_back(song);
  }
  return ticked;
}

void BWPickerMusicView::awakeFromNib() {
  View::awakeFromNib();
  auto me = std::static_pointer_cast<BWPickerMusicView>(shared_from_this());
  if (auto tabs = tabView.lock()) {
    tabs->titles = BWMusicTabTitles();
    tabs->delegate = std::static_pointer_cast<BWPickerTabViewDelegate>(me);
    tabs->setSelectedIndex(0);
  }
  // The position in tableViews becomes both the group type and the tag. The tags must stay
  // distinct, because pickMusicTableViewSelectChangedMedia uses them to tell the reporting table
  // from the others.
  for (std::size_t i = 0; i < tableViews.size(); ++i) {
    tableViews[i]->setMediaGroupType(static_cast<uint32_t>(i));
    tableViews[i]->setTag(static_cast<int>(i));
    tableViews[i]->mediaDelegate = std::static_pointer_cast<BWPickMusicTableViewDelegate>(me);
  }
  setCurrentIndex(0);
}

void BWPickerMusicView::layoutSubviews() {
  View::layoutSubviews();
  const ui::Rect b = bounds();
  const double top = BWPickerTabView::placeAtTop(tabView, b);
  // The tab strip spans the page; the lists keep to a readable column in a wide window.
  const BWColumn column = BWReadableColumn(b.size.width);
  // On a page shorter than the strip's share the height stops at zero: 40 high with a top of 60
  // gives 0, not -20.
  for (auto& table : tableViews)
    table->setFrame({column.x, top, column.width, std::max(0.0, b.size.height - top)});
}

// The index is stored before the strip is told, so if the strip reports the same index back
// through pickerTabViewSelected, the call ends at the first test instead of going round again.
void BWPickerMusicView::setCurrentIndex(uint32_t index) {
  if (index == mCurrentIndex) return;
  mCurrentIndex = index;
  if (index < tableViews.size()) bringSubviewToFront(tableViews[index].get());
  auto tabs = tabView.lock();
  if (tabs) {
    // Raised after the table, so that the table just brought forward cannot cover the strip.
    bringSubviewToFront(tabs.get());
    tabs->setSelectedIndex(index);
  }
}

void BWPickerMusicView::pickerTabViewSelected(uint32_t index) { setCurrentIndex(index); }

void BWPickerMusicView::loadData() {
  if (mLoaded) return;
  // Set before the tables load, so a repeated call starts nothing, even one made during the
  // loading.
  mLoaded = true;
  for (auto& table : tableViews) table->loadData();
}

void BWPickerMusicView::freeResouce() {
  for (auto& table : tableViews) table->freeResouce();
}

void BWPickerMusicView::report(int32_t change) { reportSelectedNumber(change); }

void BWPickerMusicView::selectAll() {
  std::size_t n = 0;
  for (auto& table : tableViews) {
    if (!table->extended()) continue;
    // The largest change is taken, not the sum, as the lists share their songs: changes of 12, 12
    // and 9 count as 12, not 33.
    if (auto changed = table->allSelected(true)) n = std::max(n, changed->size());
  }
  mNumberOfSelected += static_cast<uint32_t>(n);
  report(static_cast<int32_t>(n));
}

void BWPickerMusicView::deselectAll() {
  std::size_t n = 0;
  for (auto& table : tableViews) {
    if (!table->extended()) continue;
    if (auto changed = table->allSelected(false)) n = std::max(n, changed->size());
  }
  // The count is unsigned, so the subtraction is capped at its present value: 3 selected and 5
  // changed leaves 0 instead of wrapping round to a huge number.
  mNumberOfSelected -= std::min<uint32_t>(mNumberOfSelected, static_cast<uint32_t>(n));
  report(-static_cast<int32_t>(n));
}

// Expects the song's tick to be changed already, since the new state decides between +1 and -1.
// Call it once per change, however many tables show the song.
void BWPickerMusicView::doUpdateMedia(const BWMediaItemPtr& song) {
  if (song->selectedForUi()) {
    ++mNumberOfSelected;
    report(+1);
  } else {
    if (mNumberOfSelected > 0) --mNumberOfSelected;
    report(-1);
  }
}

void BWPickerMusicView::updateMedia(const BWContentObjectPtr& media) {
  auto song = std::dynamic_pointer_cast<BWMediaItem>(media);
  if (!song) return;
  bool shown = false;
  // The table call stands left of the || so that it runs for every table. The other way round, the
  // first table showing the song would keep the rest from being updated.
  for (auto& table : tableViews) shown = table->updateMedia(song) || shown;
  if (shown) doUpdateMedia(song);
}

std::vector<BWContentObjectPtr> BWPickerMusicView::getSelectedMedias() {
  return tableViews.empty() ? std::vector<BWContentObjectPtr>{}
                            : BWTickedSongs(*tableViews.front());
}

std::vector<BWContentObjectPtr> BWPickerMusicView::getSelectedItems() {
  return getSelectedMedias();
}

void BWPickerMusicView::pickMusicTableViewSelectChangedMedia(BWPickMusicTableView& table,
                                                             const BWMediaItemPtr& song) {
  // The reporting table is left out by its tag; the count then changes once for the whole page,
  // not once per table.
  for (auto& other : tableViews) {
    if (other->tag() != table.tag()) other->updateMedia(song);
  }
  doUpdateMedia(song);
}

void BWPickerMusicView::pickMusicTableViewNumberOfItems(BWPickMusicTableView&, uint32_t count) {
  // The latest report replaces the count and is not added to it, as the tables list the same
  // songs.
  mNumberOfItems = count;
}

void BWPickerMusicView::setSongExporter(SongExporter exporter) {
  std::lock_guard<std::mutex> lock(gExporterMutex);
  gExporter = std::move(exporter);
}

BWPickerMusicView::Exports BWPickerMusicView::exportSongs(
    const std::vector<BWContentObjectPtr>& items, double boundSeconds) {
  Exports exports;
  const SongExporter exporter = songExporter();
  const auto clock = platform::dispatch::Dispatcher::shared()->clock();
  const auto bound = std::chrono::duration_cast<platform::dispatch::Clock::duration>(
      std::chrono::duration<double>(std::max(0.0, boundSeconds)));
  for (const auto& object : items) {
    auto song = std::dynamic_pointer_cast<BWMediaItem>(object);
    if (!song || !song->isSystemSource()) continue;
    // A file exported earlier for the same song is sent again while it is still there.
    const auto earlier =
        BWMusicExporter::defaultInstance().exportedPath(song->contentId().value_or(""));
    if (earlier && BWFileManager::defaultManager().fileExistsAtPath(*earlier)) {
      exports.emplace_back(song, earlier);
      continue;
    }
    // Each song gets a fresh deadline, so with a bound of 30 seconds three songs may take about 90
    // in all. The exporter has to ask stop itself; nothing here interrupts it.
    const auto deadline = clock->now() + bound;
    auto stop = [clock, deadline] { return clock->now() >= deadline; };
    std::optional<std::string> path = exporter(*song, stop);
    // A failed export is recorded too, with an empty path, which makes applyExports drop the song.
    exports.emplace_back(song, path);
  }
  return exports;
}

std::vector<BWContentObjectPtr> BWPickerMusicView::applyExports(
    std::vector<BWContentObjectPtr> items, const Exports& exports) {
  std::vector<BWContentObjectPtr> out;
  out.reserve(items.size());
  for (auto& object : items) {
    auto song = std::dynamic_pointer_cast<BWMediaItem>(object);
    if (!song || !song->isSystemSource()) {
      out.push_back(std::move(object));
      continue;
    }
    // Songs are matched by object, not by content id, so the exports must come from the same
    // objects as the items. With a photo, song A and song B as items, and a path for A only, the
    // result is the photo and A.
    auto at = std::find_if(exports.begin(), exports.end(),
                           [&](const auto& e) { return e.first == song; });
    if (at == exports.end() || !at->second) continue;  // no file to send it from
    song->setFilePath(at->second);
    out.push_back(std::move(object));
  }
  return out;
}

void BWRegisterPickerMusicViewNib() {
  ui::Storyboard::shared().registerNib(BWPickerMusicView::kNibName, [](void*) {
    auto page = std::make_shared<BWPickerMusicView>(ui::Rect{0, 0, 320, 460});
    page->setOutlet("pickerMusicView");
    page->setBackgroundColor(ui::Color::white());
    // This order fixes each table's place in tableViews, and with it the group type and tag given
    // in awakeFromNib.
    const char* outlets[] = {"tableAll", "tableAlbum", "tableArtist"};
    for (const char* outlet : outlets) {
      auto table = BWPickMusicTableView::create({0, 48, 320, 412});
      table->setOutlet(outlet);
      table->setBackgroundColor(ui::Color::white());
      page->tableViews.push_back(table);
    }
    // The all-songs table lies on top of the other two, as tab 0 shows it first.
    for (auto it = page->tableViews.rbegin(); it != page->tableViews.rend(); ++it)
      page->addSubview(*it);
    auto tabs = std::make_shared<BWPickerTabView>(ui::Rect{8, 8, 304, BWPickerTabView::kHeight});
    tabs->setOutlet("tabView");
    // Added after the tables, so the strip starts out above them. The page's own outlet is weak;
    // the view tree keeps the strip alive.
    page->addSubview(tabs);
    page->tabView = tabs;
    return std::vector<std::shared_ptr<ui::View>>{page};
  });
}
