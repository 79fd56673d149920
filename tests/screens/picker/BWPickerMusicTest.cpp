// The music pages and their tables over a music library of the test's own: ticks kept in step
// between the three tables and counted once, select-all, a section's select-all, reloads,
// exports for sending, and the music list's chooser.
#include "PickerTestSupport.h"

#include <atomic>

#include "app/content/BWContactItem.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWMusicExporter.h"
#include "app/screens/picker/BWMusicPickerView.h"
#include "app/screens/picker/BWMusicPreviewPanel.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/picker/BWSelectedView.h"
#include "fixtures/ToneFiles.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/notify/NotificationCenter.h"

namespace picker_test {
namespace {

class PageHost : public ui::ViewController {
 public:
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

struct Counter : BWBasePickerViewDelegate, BWMusicPickerViewDelegate {
  std::vector<int32_t> changes;
  std::vector<std::string> played;
  std::vector<std::string> removed;
  void pickerViewSelectedNumber(BWBasePickerView&, int32_t change) override {
    changes.push_back(change);
  }
  void musicPickerViewSelectedIndexWithMedias(BWMusicPickerView&, uint32_t index,
                                              const std::vector<BWMediaItemPtr>& medias) override {
    played.push_back(std::to_string(index) + " of " + std::to_string(medias.size()) + " " +
                     medias.at(index)->name().value_or(""));
  }
  void musicPickerViewRemovedMedia(BWMusicPickerView&, const BWMediaItemPtr& song) override {
    removed.push_back(song->name().value_or(""));
  }
  std::vector<int32_t> take() { return std::exchange(changes, {}); }
};

class MusicPage : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    useMusic();
    host = std::make_shared<PageHost>();
    ui.setRoot(host);
    ui.settle();
  }
  void TearDown() override {
    BWPickerMusicView::setSongExporter(nullptr);
    PickerTest::TearDown();
  }
  std::shared_ptr<BWPickerMusicView> page() {
    auto views = ui::Storyboard::shared().loadNibNamed(BWPickerMusicView::kNibName, nullptr);
    auto made = std::dynamic_pointer_cast<BWPickerMusicView>(views.at(0));
    made->delegate = counter;
    made->setFrame(host->view()->bounds());
    host->view()->addSubview(made);
    made->loadData();
    ui.settle();
    return made;
  }
  static std::vector<std::string> titles(const BWPickMusicTableView& table) {
    std::vector<std::string> out;
    for (const auto& g : table.groups()) out.push_back(g->title().value_or(""));
    return out;
  }
  static std::optional<ui::IndexPath> find(const BWPickMusicTableView& table,
                                           const std::string& name) {
    for (std::size_t s = 0; s < table.groups().size(); ++s) {
      const auto children = table.groups()[s]->children();
      for (std::size_t r = 0; r < children.size(); ++r) {
        if (std::static_pointer_cast<BWMediaItem>(children[r])->name() == name) {
          return ui::IndexPath{static_cast<int>(s), static_cast<int>(r)};
        }
      }
    }
    return std::nullopt;
  }
  bool rowSelected(const BWPickMusicTableView& table, const std::string& name) const {
    const auto ip = find(table, name);
    const auto rows = table.indexPathsForSelectedRows();
    return ip && std::find(rows.begin(), rows.end(), *ip) != rows.end();
  }
  bool tapSong(BWPickMusicTableView& table, const std::string& name) {
    const auto ip = find(table, name);
    if (!ip) return false;
    table.scrollToRowAtIndexPath(*ip, ui::ScrollPosition::Middle, false);
    ui.settle();
    return ui.tapRow(table, *ip);
  }
  // Opens (or closes) every album of the table, as a tap on any header does.
  void toggleAlbums(BWPickMusicTableView& table) {
    auto header = std::dynamic_pointer_cast<BWPickMediaSectionView>(
        table.tableViewViewForHeaderInSection(table, 0));
    table.pickerSectionClicked(*header);
    ui.settle();
  }

  // The music page of a picker just opened, and its all-songs table.
  std::pair<BWPickerMusicView*, BWPickMusicTableView*> open() {
    showPicker();
    for (std::size_t i = 0; i < picker->pickerViews().size(); ++i) {
      if (auto* songs = dynamic_cast<BWPickerMusicView*>(picker->pickerViews()[i].get())) {
        picker->setSelectedIndex(static_cast<uint32_t>(i));
        ui.settle();
        return {songs, songs->tableViews[0].get()};
      }
    }
    return {nullptr, nullptr};
  }
  // The picker's count of selected items, as its badge shows it ("" when hidden).
  std::string badge() const {
    return picker->lblSelectedNumber()->hidden() ? std::string()
                                                 : picker->lblSelectedNumber()->text();
  }

  std::shared_ptr<PageHost> host;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(MusicPage, ThreeTablesOverTheSameSongs) {
  auto p = page();
  ASSERT_EQ(p->tableViews.size(), 3u);
  auto& all = *p->tableViews[0];
  EXPECT_EQ(titles(all), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "K"}));
  EXPECT_EQ(all.sectionIndexTitles(), titles(all));
  EXPECT_EQ(p->numberOfItems(), 9u);
  auto& albums = *p->tableViews[1];
  // Songs without the tag gather under "Unknown album" and "Unknown artist", sorted as words.
  EXPECT_EQ(titles(albums), (std::vector<std::string>{"Blue", "Red", "Unknown album"}));
  EXPECT_EQ(albums.numberOfRowsInSection(1), 0);  // albums start closed
  EXPECT_EQ(titles(*p->tableViews[2]), (std::vector<std::string>{"Ann", "Bob", "Unknown artist"}));
  // The all-songs table lies on top until another tab is chosen.
  EXPECT_EQ(p->subviews().back().get(), p->tabView.lock().get());
  ASSERT_TRUE(ui.tap(p->tabView.lock()->buttons()[1].get()));
  ui.advance(0.4);
  EXPECT_EQ(p->currentIndex(), 1u);
  EXPECT_EQ(p->subviews()[p->subviews().size() - 2].get(), &albums);
  // Letter headers open nothing; album headers open all albums and show the ticked rows.
  auto letter = std::dynamic_pointer_cast<BWPickMediaSectionView>(
      all.tableViewViewForHeaderInSection(all, 0));
  EXPECT_FALSE(letter->showSelectAll());
  all.pickerSectionClicked(*letter);
  EXPECT_TRUE(all.extended());
  toggleAlbums(albums);
  EXPECT_EQ(albums.numberOfRowsInSection(0), 5);
  EXPECT_EQ(albums.numberOfRowsInSection(1), 3);
  toggleAlbums(albums);
  EXPECT_EQ(albums.numberOfRowsInSection(1), 0);
}

// A tick in the album table selects the song's row in the hidden all-songs table and counts
// once; a section's select-all on 3 of 5 reports twice, again unticks all five.
TEST_F(MusicPage, TicksStayInStepAndCountOnce) {
  auto p = page();
  auto& all = *p->tableViews[0];
  auto& albums = *p->tableViews[1];
  p->setCurrentIndex(1);
  toggleAlbums(albums);
  ASSERT_TRUE(tapSong(albums, "Cherry"));
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  EXPECT_TRUE(rowSelected(all, "Cherry"));
  ASSERT_TRUE(tapSong(albums, "Apple"));
  ASSERT_TRUE(tapSong(albums, "Berry"));
  counter->take();
  const auto blue = find(albums, "Apple")->section;
  auto header = std::dynamic_pointer_cast<BWPickMediaSectionView>(
      albums.tableViewViewForHeaderInSection(albums, blue));
  EXPECT_TRUE(header->showSelectAll());
  EXPECT_EQ(header->lblTitle.lock()->text(), "Blue (5)");
  albums.pickerSectionSelectAll(*header);
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(albums.groups()[static_cast<std::size_t>(blue)]->numberOfSelected(), 5u);
  EXPECT_TRUE(rowSelected(all, "Elder"));
  albums.pickerSectionSelectAll(*header);
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{-1, -1, -1, -1, -1}));
  EXPECT_EQ(p->numberOfSelected(), 0u);
  EXPECT_FALSE(rowSelected(all, "Apple"));
  // Something not a song changes nothing here.
  p->updateMedia(std::make_shared<BWContactItem>());
  EXPECT_TRUE(counter->take().empty());
}

TEST_F(MusicPage, SelectAllCountsEverySongOnce) {
  auto p = page();
  auto& all = *p->tableViews[0];
  p->deselectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{0});
  ASSERT_TRUE(tapSong(all, "Fig"));
  ASSERT_TRUE(tapSong(all, "Kiwi"));
  counter->take();
  toggleAlbums(*p->tableViews[1]);  // albums open, artists closed
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{7});
  EXPECT_EQ(p->numberOfSelected(), 9u);
  EXPECT_EQ(p->getSelectedMedias().size(), 9u);
  EXPECT_TRUE(rowSelected(*p->tableViews[1], "Hazel"));
  p->deselectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-9});
  EXPECT_TRUE(p->getSelectedMedias().empty());
}

// After a reload the rows of ticked songs are selected again: a tap on one unticks it, never
// counts it twice.
TEST_F(MusicPage, AReloadKeepsTheTicksShown) {
  auto p = page();
  auto& all = *p->tableViews[0];
  ASSERT_TRUE(tapSong(all, "Date"));
  counter->take();
  platform::notify::NotificationCenter::defaultCenter().post(MUSIC_LOADER_RELOAD);
  ui.settle();
  EXPECT_TRUE(rowSelected(all, "Date"));
  ASSERT_TRUE(tapSong(all, "Date"));
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-1});
  EXPECT_TRUE(p->getSelectedItems().empty());
}

// Each send starts from what the picker shows. Songs ticked for an earlier send (a song of
// Documents among them) come back unticked in the next picker: nothing counts or goes that
// the user does not see, and the badge, the Selected sheet and what Next hands on agree.
TEST_F(MusicPage, ANewPickerStartsWithNothingTicked) {
  // A song that arrives while the program runs (received, or unpacked) joins the songs of
  // Documents as the file it is.
  fs::create_directories(documents() / "Received" / "music");
  testing_support::writeToneWav(documents() / "Received" / "music" / "own.wav", 440, 1, 8000, 1);
  BWFileManager::defaultManager().onReceivedFile("NSDocumentDirectory:/Received/music/own.wav");
  std::string own;  // the name it is listed under
  ASSERT_TRUE(waitFor([&] {
    for (const auto& song : music->medias())
      if (song->filePath().value_or("").find("own.wav") != std::string::npos)
        own = song->name().value_or("");
    return !own.empty();
  }));
  auto [first, firstTable] = open();
  ASSERT_TRUE(first);
  ASSERT_TRUE(tapSong(*firstTable, own));
  ASSERT_TRUE(tapSong(*firstTable, "Apple"));
  EXPECT_EQ(badge(), "2");
  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ASSERT_TRUE(waitFor([&] { return scan != nullptr; }));
  EXPECT_EQ(scan->items.size(), 2u);
  // Done: back to the main screen; Send opens a new picker.
  nav->popToRootViewController(false);
  ui.settle();
  scan.reset();

  auto [second, secondTable] = open();
  ASSERT_TRUE(second);
  EXPECT_EQ(badge(), "");
  EXPECT_FALSE(picker->btnNext()->enabled());
  EXPECT_TRUE(secondTable->indexPathsForSelectedRows().empty());
  EXPECT_TRUE(second->getSelectedItems().empty());
  ASSERT_TRUE(tapSong(*secondTable, "Berry"));
  EXPECT_EQ(badge(), "1");
  ASSERT_TRUE(ui.tap("btnSelected"));
  ui.advance(0.3);
  ASSERT_TRUE(picker->selectedView()->selectedMedias());
  EXPECT_EQ(picker->selectedView()->selectedMedias()->size(), 1u);
  // Closed by a tap on the dimmed margin above it.
  ui.tapAt({160, picker->selectedView()->frame().minY() - 5});
  ui.advance(0.3);
  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ASSERT_TRUE(waitFor([&] { return scan != nullptr; }));
  ASSERT_EQ(scan->items.size(), 1u);
  EXPECT_EQ(scan->items[0]->name(), "Berry");
}

// One size per song, the same on every screen: the Selected sheet weighs library songs as the
// files their exports make, before they are made, and the screens after Next count those.
TEST_F(MusicPage, TheSheetWeighsLibrarySongsAsTheirExports) {
  auto [songs, table] = open();
  ASSERT_TRUE(songs);
  ASSERT_TRUE(tapSong(*table, "Apple"));
  ASSERT_TRUE(tapSong(*table, "Kiwi"));
  ASSERT_TRUE(ui.tap("btnSelected"));
  ui.advance(0.3);
  auto sheet = picker->selectedView();
  ASSERT_TRUE(sheet->selectedMedias());
  std::vector<std::string> rowSizes;
  for (int r = 0; r < 2; ++r) {
    auto row = std::dynamic_pointer_cast<BWSelectedCell>(
        sheet->tableView.lock()->cellForRowAtIndexPath({0, r}));
    ASSERT_TRUE(row) << r;
    rowSizes.push_back(row->lblStatus.lock()->text());
  }
  const std::string line = sheet->lblInformation.lock()->text();
  EXPECT_TRUE(render("selected-sheet-songs"));
  ui.tapAt({160, sheet->frame().minY() - 5});
  ui.advance(0.3);

  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ASSERT_TRUE(waitFor([&] { return scan != nullptr; }));
  ASSERT_EQ(scan->items.size(), 2u);
  std::uint64_t total = 0;
  for (int r = 0; r < 2; ++r) {
    const auto sent = scan->items[static_cast<std::size_t>(r)];
    EXPECT_EQ(rowSizes[static_cast<std::size_t>(r)], BWString::stringOfFileSize(sent->fileSize()))
        << r;
    total += sent->fileSize();
  }
  EXPECT_EQ(line,
            platform::ui::formatLocalized(BWLocalizedCountString("selected_media_status", 2),
                                          {std::int64_t(2), BWString::stringOfFileSize(total)}));
}

// The same library song handed over again while its exported file exists is not exported again.
TEST_F(MusicPage, AnExportedFileIsSentAgainWithoutASecondExport) {
  std::atomic<int> exports{0};
  BWPickerMusicView::setSongExporter(
      [&](const BWMediaItem& song, const std::function<bool()>& stop) {
        ++exports;
        return BWMusicExporter::defaultInstance().exportMediaItem(song, stop);
      });
  auto p = page();
  ASSERT_TRUE(tapSong(*p->tableViews[0], "Grape"));
  for (int round = 0; round < 2; ++round) {
    auto items = p->getSelectedItems();
    ASSERT_EQ(items.size(), 1u);
    const auto exported = BWPickerMusicView::exportSongs(items, 60);
    auto sent = BWPickerMusicView::applyExports(items, exported);
    ASSERT_EQ(sent.size(), 1u) << round;
    ASSERT_TRUE(sent[0]->filePath()) << round;
    EXPECT_TRUE(fs::exists(BWUtils::absolutePath(*sent[0]->filePath()))) << round;
  }
  EXPECT_EQ(exports.load(), 1);
  // Deleted meanwhile (the main screen cleans exports up), it is exported again.
  fs::remove(BWUtils::absolutePath(*p->getSelectedItems()[0]->filePath()));
  BWPickerMusicView::exportSongs(p->getSelectedItems(), 60);
  EXPECT_EQ(exports.load(), 2);
}

// The music list's chooser: a tap plays the song at its place in the albums, in their order; a removed
// song leaves every table, and an album left empty loses its section.
TEST_F(MusicPage, TheMusicListChooserPlaysAndRemoves) {
  auto views = ui::Storyboard::shared().loadNibNamed(BWMusicPickerView::kNibName, nullptr);
  auto chooser = std::dynamic_pointer_cast<BWMusicPickerView>(views.at(0));
  chooser->setDelegate(counter);
  chooser->setFrame(host->view()->bounds());
  host->view()->addSubview(chooser);
  chooser->loadData();
  ui.settle();
  ASSERT_EQ(chooser->tableViews().size(), 3u);
  auto& albums = *chooser->tableViews()[1];
  EXPECT_TRUE(albums.singleSelection());
  ASSERT_TRUE(ui.tap(chooser->tabView.lock()->buttons()[1].get()));
  ui.advance(0.5);
  EXPECT_EQ(chooser->currentIndex(), 1u);
  EXPECT_DOUBLE_EQ(chooser->scrollView.lock()->contentOffset().x,
                   chooser->scrollView.lock()->bounds().size.width);
  toggleAlbums(albums);
  // The third song of the first album: "Cherry", after Apple, Berry.
  ASSERT_EQ(titles(albums)[0], "Blue");
  ASSERT_TRUE(ui.tapRow(albums, {0, 2}));
  ASSERT_EQ(counter->played.size(), 1u);
  EXPECT_EQ(counter->played[0], "2 of 9 Cherry");
  EXPECT_EQ(chooser->currentMedias().size(), 9u);
  // Another song moves the single selection; only the new one plays.
  ASSERT_TRUE(ui.tapRow(albums, {1, 0}));
  EXPECT_EQ(counter->played.back(), "5 of 9 Fig");
  EXPECT_EQ(counter->played.size(), 2u);
  // Kiwi alone in "Unknown album": its removal takes the section with it in every table.
  const auto kiwi = chooser->tableViews()[0]->songAt(*find(*chooser->tableViews()[0], "Kiwi"));
  chooser->pickMusicTableViewRemovedMedia(*chooser->tableViews()[0], kiwi);
  EXPECT_EQ(titles(albums), (std::vector<std::string>{"Blue", "Red"}));
  EXPECT_EQ(titles(*chooser->tableViews()[2]), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(counter->removed, std::vector<std::string>{"Kiwi"});
  // A drag settles on the nearest table and the tabs follow.
  auto scroll = chooser->scrollView.lock();
  const ui::Rect f = scroll->convertRectToView(scroll->bounds(), nullptr);
  ui.drag({f.midX() + 100, f.midY()}, {f.midX() - 100, f.midY()}, 0.4, 10, 0.2);
  ui.advance(1);
  EXPECT_EQ(chooser->currentIndex(), 2u);
  EXPECT_EQ(chooser->tabView.lock()->selectedIndex(), 2u);
}

// Without the music player's preview panel a press opens nothing; with one it slides up over
// the window and its tick goes to the table's page.
class PreviewPanel : public ui::View, public BWMusicPreviewPanel {
 public:
  PreviewPanel() : mPlayer(std::make_shared<ui::View>(ui::Rect{0, 0, 300, 200})) {
    addSubview(mPlayer);
  }
  void setMusicTableView(std::weak_ptr<BWPickMusicTableView> t) override { table = t; }
  void initlize() override { steps.push_back("initlize"); }
  void setAutoPlay(bool on) override { steps.push_back(on ? "autoPlay" : "noAutoPlay"); }
  void setMusicPlayList(const BWMusicPlayListPtr& l) override { list = l; }
  std::shared_ptr<ui::View> playerView() const override { return mPlayer; }
  std::weak_ptr<BWPickMusicTableView> table;
  std::vector<std::string> steps;
  BWMusicPlayListPtr list;

 private:
  std::shared_ptr<ui::View> mPlayer;
};

TEST_F(MusicPage, PressAndHoldOpensThePreviewOnce) {
  auto p = page();
  auto& all = *p->tableViews[0];
  const auto ip = *find(all, "Berry");
  auto cell = std::dynamic_pointer_cast<BWPickMusicCell>(all.cellForRowAtIndexPath(ip));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(ui.longPress(cell.get()));
  EXPECT_TRUE(counter->take().empty());
  std::shared_ptr<PreviewPanel> panel;
  int made = 0;
  ui::Storyboard::shared().registerNib("MusicPlayerView", [&](void*) {
    ++made;
    panel = std::make_shared<PreviewPanel>();
    return std::vector<std::shared_ptr<ui::View>>{panel};
  });
  ASSERT_TRUE(ui.longPress(cell.get(), 2.0));
  ASSERT_TRUE(panel);
  EXPECT_EQ(made, 1);  // held longer, it opens once
  EXPECT_EQ(panel->steps, (std::vector<std::string>{"initlize", "autoPlay"}));
  EXPECT_EQ(panel->table.lock().get(), &all);
  ASSERT_TRUE(panel->list);
  EXPECT_EQ(panel->list->current()->name(), "Berry");
  EXPECT_EQ(panel->list->size(), 1u);  // its letter group
  ui.advance(0.5);
  EXPECT_DOUBLE_EQ(panel->alpha(), 1);
  EXPECT_DOUBLE_EQ(panel->playerView()->center().y, panel->bounds().size.height / 2);
  all.setSelectedFromPreview(panel->list->current(), true);
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  EXPECT_TRUE(rowSelected(all, "Berry"));
}

}  // namespace
}  // namespace picker_test
