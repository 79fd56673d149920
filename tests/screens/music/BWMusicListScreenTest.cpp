// The music list, the play-list editor and panel, and the preview from the picker, over the
// picker's music library fixture and a player of the test's own on the dummy audio driver.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "app/cloud/BWAnalysiser.h"
#include "app/content/BWMediaAgent.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWContentAgent.h"
#include "app/media/BWMusicPlayer.h"
#include "app/screens/music/BWMusicListController.h"
#include "app/screens/music/BWMusicPlayerController.h"
#include "app/screens/music/BWMusicPreviewView.h"
#include "app/screens/music/BWPlayListController.h"
#include "app/screens/picker/BWMusicPickerView.h"
#include "app/screens/picker/BWPickMusicCell.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "core/common/DisplayText.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneFiles.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/controls/Toast.h"
#include "screens/WideWindowCheck.h"
#include "screens/picker/PickerTestSupport.h"

namespace {

using namespace picker_test;

std::vector<std::string> namesOf(const std::vector<BWMediaItemPtr>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s->name().value_or(""));
  return out;
}

class MusicList : public PickerTest {
 protected:
  explicit MusicList(ui::ScreenSpec screen = {}) : PickerTest(screen) {}

  void SetUp() override {
    PickerTest::SetUp();
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A movie played by an earlier test leaves its output open, and a one-device driver
    // (the dummy one) then has no device left for the music's output.
    mvAudioManager::audioManager().deactivateAudioSession();
    BWMusicPlayer::Environment env;
    env.clock = ui.sharedDispatcher()->clock();
    env.usageEvent = [](const std::string&, int32_t) {};
    auto dispatcher = ui.sharedDispatcher();
    env.post = [dispatcher](std::function<void()> task) {
      dispatcher->main().async(std::move(task));
    };
    env.connectNowPlaying = false;
    player = std::make_unique<BWMusicPlayer>(env);
    BWMusicPlayerView::setMusicPlayerOverride(player.get());
    BWMusicPlayerController::registerScene();
    BWMusicListController::registerScene();
    BWPlayListController::registerScene();
    BWRegisterMusicPreviewViewNib();
  }
  void TearDown() override {
    ui.setRoot(nullptr);
    ui.settle();
    player->stop();
    BWMusicPlayerView::setMusicPlayerOverride(nullptr);
    player.reset();
    PickerTest::TearDown();
  }

  // The library's songs last a fraction of a second: songs that must go on playing while a test
  // looks are three local songs of 30 s ("Long A" to "Long C", artist "Zed") in the media table.
  void useMusic() {
    const fs::path documents = platform::AppHome::documents();
    fs::create_directories(documents);
    const std::pair<const char*, double> longSongs[] = {
        {"Long A", 440}, {"Long B", 550}, {"Long C", 660}};
    for (auto [title, frequency] : longSongs) {
      const std::string file = std::string(title).substr(5) + ".wav";
      testing_support::writeToneWav(documents / file, frequency, 30, 8000, 1);
      BWMediaItem song;
      song.setFilePath("NSDocumentDirectory:/" + file);
      song.setName(std::string(title));
      song.setArtist(std::string("Zed"));
      song.setDuration(30);
      song.setMediaType(1);
      ASSERT_TRUE(BWMediaAgent().save(song));
    }
    PickerTest::useMusic();
  }

  // The library's songs by title, from the loader.
  BWMediaItemPtr librarySong(const std::string& title) {
    for (const auto& s : music->medias())
      if (s->name() == title) return s;
    return nullptr;
  }
  BWMusicPlayListPtr listOf(const std::vector<std::string>& titles) {
    std::vector<BWMediaItemPtr> songs;
    for (const auto& t : titles) songs.push_back(librarySong(t));
    return BWMusicPlayList::initWithMusics(songs);
  }

  // The music list pushed over a plain first screen, as the main screen pushes it.
  std::shared_ptr<BWMusicListController> showList(bool autoPlay, bool forPlayList = false) {
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    ui.settle();
    auto screen = std::make_shared<BWMusicListController>();
    screen->setAutoPlay(autoPlay);
    screen->setForPlayList(forPlayList);
    nav->pushViewController(screen, false);
    ui.settle();
    return screen;
  }
  BWPickMusicTableView& allSongsTable(BWMusicListController& screen) {
    return *screen.musicPicker.lock()->tableViews()[0];
  }
  bool tapSong(BWPickMusicTableView& table, const std::string& title) {
    for (std::size_t s = 0; s < table.groups().size(); ++s) {
      const auto children = table.groups()[s]->children();
      for (std::size_t r = 0; r < children.size(); ++r) {
        if (std::static_pointer_cast<BWMediaItem>(children[r])->name() != title) continue;
        const ui::IndexPath ip{int(s), int(r)};
        table.scrollToRowAtIndexPath(ip, ui::ScrollPosition::Middle, false);
        ui.settle();
        return ui.tapRow(table, ip);
      }
    }
    return false;
  }
  std::string top() { return ui.stack().empty() ? "" : ui.stack().back()->className(); }
  // Every song of the list removed by its remove button (library songs: their files stay).
  void removeEverySong(BWMusicListController& screen) {
    auto chooser = screen.musicPicker.lock();
    ASSERT_TRUE(chooser);
    auto& table = *chooser->tableViews()[0];
    for (const auto& song : table.allSongs()) {
      ASSERT_TRUE(table.removeMedia(song));
      chooser->pickMusicTableViewRemovedMedia(table, song);
    }
    ui.settle();
  }

  std::unique_ptr<BWMusicPlayer> player;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(MusicList, AutoPlayGoesStraightToThePlayerOnlyWhenTheListHasSongs) {
  useMusic();
  // No list: the chooser loads and nothing opens.
  auto screen = showList(true);
  EXPECT_EQ(top(), "BWMusicListController");
  EXPECT_TRUE(screen->musicPicker.lock()->isLoaded());
  EXPECT_EQ(screen->lblMyMusic.lock()->text(), BWLocalizedString("my_music"));

  // A list: the player screen opens over it with what plays, the chooser waits for its closing.
  player->setPlayList(listOf({"Long A", "Long B"}));
  ASSERT_TRUE(player->play());
  screen = showList(true);
  EXPECT_EQ(top(), "BWMusicPlayerController");
  EXPECT_FALSE(screen->musicPicker.lock()->isLoaded());
  EXPECT_EQ(player->currentMusic()->name(), "Long A");
  EXPECT_TRUE(player->isPlaying());
  ASSERT_TRUE(ui.tap("btnClose"));
  ui.advance(1);
  EXPECT_EQ(top(), "BWMusicListController");
  EXPECT_TRUE(screen->musicPicker.lock()->isLoaded());
}

TEST_F(MusicList, TheMenusMusicEntryShowsAndOpensTheList) {
  useMusic();
  BWLeftNavigateController::registerTransitions();
  auto menu = std::make_shared<BWLeftNavigateController>();
  ui.setRoot(menu);
  ui.settle();
  // The entry is listed only when its scene exists: it must be the list's.
  ASSERT_TRUE(ui.find("go_music"));
  ASSERT_TRUE(ui.tap("go_music"));
  ui.advance(1);
  auto* shown = dynamic_cast<BWMusicListController*>(ui.presented());
  ASSERT_TRUE(shown);
  ui.setRoot(nullptr);
  ui.settle();
}

TEST_F(MusicList, ATappedSongStopsTheOldOneAndPlaysItsTableFromThere) {
  useMusic();
  player->setPlayList(listOf({"Long C"}));
  ASSERT_TRUE(player->play());
  auto screen = showList(false);
  std::vector<std::string> order;
  auto watch = player->observeCurrentMusic([&](const BWMediaItemPtr& item) {
    order.push_back(std::string(player->isPlaying() ? "playing " : "stopped ") +
                    (item ? item->name().value_or("") : "none"));
  });
  ASSERT_TRUE(tapSong(allSongsTable(*screen), "Long B"));
  ui.advance(1);
  EXPECT_EQ(top(), "BWMusicPlayerController");
  // The old song was stopped before the new list took over.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "stopped Long B");
  EXPECT_TRUE(player->isPlaying());
  // The list is every song of the tapped song's table, from that song on.
  EXPECT_EQ(player->playList()->size(), 12u);
  EXPECT_EQ(player->currentMusic()->name(), "Long B");
  EXPECT_EQ(ui.find("lblMusicTitle")->textContent(), "Long B");
}

TEST_F(MusicList, ThePlayButtonPlaysThePageAndTheLastPageComesBack) {
  useMusic();
  auto screen = showList(false);
  EXPECT_EQ(screen->musicPicker.lock()->currentIndex(), 0u);
  screen->musicPicker.lock()->setCurrentIndex(2);
  const auto page = namesOf(screen->musicPicker.lock()->currentMedias());
  std::vector<std::string> started;
  auto watch = player->observeCurrentMusic([&](const BWMediaItemPtr& item) {
    if (item) started.push_back(item->name().value_or(""));
  });
  ASSERT_TRUE(ui.tap("btnPlayMusic"));
  ui.advance(1);
  EXPECT_EQ(top(), "BWMusicPlayerController");
  EXPECT_EQ(platform::UserDefaults::standard().intValue(BWMusicListController::kPageKey, -1), 2);
  // Every song of the page, from its first (which may have ended since: the library's are short).
  ASSERT_TRUE(player->playList());
  EXPECT_EQ(namesOf(player->playList()->medias()), page);
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.front(), page.at(0));
  watch.reset();
  // Shown again, the artists' page is in front.
  auto again = showList(false);
  EXPECT_EQ(again->musicPicker.lock()->currentIndex(), 2u);
  // While music plays the button opens the player on what plays.
  player->setPlayList(listOf({"Long A"}));
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(ui.tap("btnPlayMusic"));
  ui.advance(1);
  EXPECT_EQ(top(), "BWMusicPlayerController");
  EXPECT_FALSE(ui.findAs<BWMusicPlayerView>("musicPlayerView")->musicPlayList());
}

TEST_F(MusicList, ThePlayButtonTurnsWhilePlayingAndTheChainHoldsTheScreenWeakly) {
  useMusic();
  player->setPlayList(listOf({"Long A", "Long B"}));
  ASSERT_TRUE(player->play());
  auto screen = showList(false);
  auto image = [&] { return ui.find("btnPlayMusic")->imageName(); };
  // Looked at between the steps, half a step in.
  ui.advance(0.3);
  std::vector<std::string> frames{image()};
  for (int i = 0; i < 4; ++i) {
    ui.advance(0.6);
    frames.push_back(image());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"ic_bn_music_p0", "ic_bn_music_p1", "ic_bn_music_p2",
                                              "ic_bn_music_p0", "ic_bn_music_p1"}));
  player->stop();
  ui.advance(0.6);
  EXPECT_EQ(image(), "ic_bn_music_n");
  // A return from the player screen does not start a second chain.
  player->play();
  ASSERT_TRUE(ui.tap("btnPlayMusic"));
  ui.advance(1);
  nav->popViewController(false);
  ui.settle();
  ui.advance(0.3);
  frames = {image()};
  for (int i = 0; i < 3; ++i) {
    ui.advance(0.6);
    frames.push_back(image());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"ic_bn_music_p0", "ic_bn_music_p1", "ic_bn_music_p2",
                                              "ic_bn_music_p0"}));
  // Closed while music plays, the screen goes.
  std::weak_ptr<BWMusicListController> weak = screen;
  screen.reset();
  ui.setRoot(nullptr);
  nav.reset();
  ui.advance(1.3);
  EXPECT_TRUE(weak.expired());
}

TEST_F(MusicList, DeletingALocalSongRemovesFileRowAndListEntry) {
  const fs::path documents = platform::AppHome::documents();
  fs::create_directories(documents);
  fs::copy_file(musicFixture() / "kiwi.mp3", documents / "own.mp3");
  BWMediaItem own;
  own.setFilePath(std::string("NSDocumentDirectory:/own.mp3"));
  own.setName(std::string("Own song"));
  own.setMediaType(1);
  ASSERT_TRUE(BWMediaAgent().save(own));
  BWItemRow row;
  row.sourceDeviceId = "peer";
  row.contentId = "item-7";
  row.contentType = 0;
  row.filePath = "NSDocumentDirectory:/own.mp3";
  row.itemExist = 1;
  ASSERT_TRUE(BWContentAgent().insert(row));
  useMusic();
  auto screen = showList(false);
  BWMediaItemPtr song;
  for (const auto& s : music->medias())
    if (s->name() == "Own song") song = s;
  ASSERT_TRUE(song);
  player->setPlayList(BWMusicPlayList::initWithMusics({librarySong("Apple"), song}));

  screen->musicPickerViewRemovedMedia(*screen->musicPicker.lock(), song);
  EXPECT_FALSE(fs::exists(documents / "own.mp3"));
  EXPECT_EQ(namesOf(BWMediaAgent::localSongs()),
            (std::vector<std::string>{"Long A", "Long B", "Long C"}));
  EXPECT_EQ(namesOf(player->playList()->medias()), (std::vector<std::string>{"Apple"}));
  std::ifstream log(BWAnalysiser::logFile());
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("DelMusic"), std::string::npos);
  const auto kept = BWContentAgent().contentItemByIdWithContentTypeAndSourceId("item-7", 0, "peer");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->itemExist, 0);

  // A library song leaves the disk alone: only the player and the item table hear of it.
  auto apple = librarySong("Apple");
  screen->musicPickerViewRemovedMedia(*screen->musicPicker.lock(), apple);
  EXPECT_TRUE(player->playList()->medias().empty());
  EXPECT_TRUE(fs::exists(musicFixture() / "Blue" / "1.mp3"));
}

// My music's red minus on a received song: the question says that the file leaves this
// computer, with Delete drawn as the button that destroys; Delete moves the file to the trash
// (where it can be restored) and says so.
TEST_F(MusicList, TheMinusAsksToDeleteTheFileAndMovesItToTheTrash) {
  const fs::path documents = platform::AppHome::documents();
  fs::create_directories(documents);
  fs::copy_file(musicFixture() / "kiwi.mp3", documents / "own.mp3");
  const std::string bytes = testing_support::readText(documents / "own.mp3");
  BWMediaItem own;
  own.setFilePath(std::string("NSDocumentDirectory:/own.mp3"));
  own.setName(std::string("Own song"));
  own.setMediaType(1);
  ASSERT_TRUE(BWMediaAgent().save(own));
  useMusic();
  auto screen = showList(false);
  auto& table = allSongsTable(*screen);
  std::optional<ui::IndexPath> at;
  for (std::size_t s = 0; s < table.groups().size() && !at; ++s) {
    const auto children = table.groups()[s]->children();
    for (std::size_t r = 0; r < children.size(); ++r) {
      if (std::static_pointer_cast<BWMediaItem>(children[r])->name() == "Own song")
        at = ui::IndexPath{int(s), int(r)};
    }
  }
  ASSERT_TRUE(at);
  table.scrollToRowAtIndexPath(*at, ui::ScrollPosition::Middle, false);
  ui.settle();
  auto cell = std::dynamic_pointer_cast<BWPickMusicCell>(table.cellForRowAtIndexPath(*at));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(ui.tap(cell->btnRadio.lock().get()));
  ui.settle();

  const auto alerts = ui.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(render("music-delete-question"));
  EXPECT_EQ(alerts[0]->message(), "Delete the file of \u201cOwn song\u201d from this computer?");
  std::vector<std::pair<std::string, ui::AlertActionStyle>> buttons;
  for (const auto& a : alerts[0]->actions()) buttons.emplace_back(a.title, a.style);
  EXPECT_EQ(buttons, (std::vector<std::pair<std::string, ui::AlertActionStyle>>{
                         {"Delete", ui::AlertActionStyle::Destructive},
                         {"Cancel", ui::AlertActionStyle::Cancel}}));
  ASSERT_TRUE(ui.pressAlertButton("Delete"));
  ui.settle();

  EXPECT_FALSE(fs::exists(documents / "own.mp3"));
  EXPECT_EQ(namesOf(BWMediaAgent::localSongs()),
            (std::vector<std::string>{"Long A", "Long B", "Long C"}));
  std::vector<std::string> said;
  for (const auto& toast : ui.toasts()) said.push_back(toast->text());
  EXPECT_EQ(said, std::vector<std::string>{"\u201cOwn song\u201d was moved to the trash."});
  // Beside the home's data, on the same disk, the trash is the home's own: the file is there,
  // whole, with the record of where it came from.
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  struct stat home = {};
  struct stat place = {};
  if (::stat(std::getenv("XDG_DATA_HOME"), &home) == 0 && ::stat(documents.c_str(), &place) == 0 &&
      home.st_dev == place.st_dev) {
    std::optional<fs::path> kept;
    for (const auto& info : fs::directory_iterator(trash / "info")) {
      if (testing_support::readText(info.path()).find("Path=" + (documents / "own.mp3").string()) !=
          std::string::npos)
        kept = trash / "files" / info.path().stem();
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(testing_support::readText(*kept), bytes);
    fs::remove(*kept);
    fs::remove(trash / "info" / (kept->filename().string() + ".trashinfo"));
  }
}

TEST_F(MusicList, AListWithoutSongsSaysSo) {
  PickerTest::useMusic();  // the library's songs alone
  auto screen = showList(false);
  auto placeholder = screen->musicPicker.lock()->noDataView.lock();
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->hidden());
  removeEverySong(*screen);
  EXPECT_FALSE(placeholder->hidden());
  EXPECT_EQ(placeholder->text(), BWLocalizedString("no_data_music"));
  EXPECT_NE(ui.findByText("No music yet"), nullptr);
}

TEST_F(MusicList, PlayListModeAppendsTappedSongsOnceAndBackInstallsTheEdit) {
  useMusic();
  player->setPlayList(listOf({"Long A", "Long B"}));
  player->playList()->setCurrentIndex(1);
  player->setPlayList(player->playList());
  ASSERT_TRUE(player->play());
  const auto before = player->playList();
  auto screen = showList(false, true);
  auto panel = screen->playListView.lock();
  ASSERT_TRUE(panel && !panel->hidden());
  EXPECT_EQ(namesOf(screen->selectedMedias()), (std::vector<std::string>{"Long A", "Long B"}));
  // Back without a change keeps the player's list.
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  EXPECT_EQ(player->playList(), before);

  screen = showList(false, true);
  ASSERT_TRUE(tapSong(allSongsTable(*screen), "Fig"));
  ASSERT_TRUE(tapSong(allSongsTable(*screen), "Fig"));
  ASSERT_TRUE(tapSong(allSongsTable(*screen), "Long A"));
  EXPECT_EQ(namesOf(screen->selectedMedias()),
            (std::vector<std::string>{"Long A", "Long B", "Fig"}));
  EXPECT_EQ(top(), "BWMusicListController");  // no player screen in this mode
  screen->playListView.lock()->tableView.lock()->moveRow(1, 2);
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  ASSERT_NE(player->playList(), before);
  EXPECT_EQ(namesOf(player->playList()->medias()),
            (std::vector<std::string>{"Long A", "Fig", "Long B"}));
  // The song that played is still current and plays on.
  EXPECT_EQ(player->playList()->currentIndex(), 2u);
  EXPECT_EQ(player->currentMusic()->name(), "Long B");
  EXPECT_TRUE(player->isPlaying());
}

// The editor over the player's list.
class PlayListEditor : public MusicList {
 protected:
  std::shared_ptr<BWPlayListController> showEditor() {
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    auto editor = std::make_shared<BWPlayListController>();
    nav->pushViewController(editor, false);
    ui.settle();
    return editor;
  }
};

TEST_F(PlayListEditor, ClosingInstallsOnlyAnEditedListAndKeepsThePlayingSong) {
  useMusic();
  struct Case {
    const char* what;
    std::function<void(BWPlayListTable&)> edit;
    std::vector<std::string> after;
    uint32_t index;
    const char* current;  // null: the player holds no song
    bool playing;
  };
  const Case cases[] = {
      {"no edit", [](BWPlayListTable&) {}, {"Long A", "Long B", "Long C"}, 1, "Long B", true},
      {"playing song to the end",
       [](BWPlayListTable& t) { t.moveRow(1, 2); },
       {"Long A", "Long C", "Long B"},
       2,
       "Long B",
       true},
      {"playing song deleted",
       [](BWPlayListTable& t) { t.deleteRow(1); },
       {"Long A", "Long C"},
       0,
       "Long A",
       true},
      {"every row deleted",
       [](BWPlayListTable& t) {
         while (!t.musics()->empty()) t.deleteRow(0);
       },
       {},
       0,
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = listOf({"Long A", "Long B", "Long C"});
    list->setCurrentIndex(1);
    player->setPlayList(list);
    ASSERT_TRUE(player->play());
    auto editor = showEditor();
    auto table = editor->tableView.lock();
    ASSERT_EQ(table->numberOfRowsInSection(0), 3);
    c.edit(*table);
    EXPECT_EQ(table->numberOfRowsInSection(0), int(c.after.size()));
    ASSERT_TRUE(ui.tap("btnClose"));
    ui.advance(1);
    EXPECT_EQ(ui.stack().size(), 1u);
    if (std::string(c.what) == "no edit") {
      EXPECT_EQ(player->playList(), list);
    }
    EXPECT_EQ(namesOf(player->playList()->medias()), c.after);
    EXPECT_EQ(player->playList()->currentIndex(), c.index);
    EXPECT_EQ(player->currentMusic() ? player->currentMusic()->name().value_or("") : "",
              c.current ? c.current : "");
    EXPECT_EQ(player->isPlaying(), c.playing);
    player->stop();
  }
}

TEST_F(PlayListEditor, ADragOnAHandleMovesTheRow) {
  useMusic();
  player->setPlayList(listOf({"Apple", "Berry", "Cherry"}));
  auto editor = showEditor();
  auto table = editor->tableView.lock();
  auto cell = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  auto* handle = cell->viewWithOutlet("moveHandle");
  ASSERT_NE(handle, nullptr);
  const ui::Rect f = handle->convertRectToView(handle->bounds(), nullptr);
  ui.drag({f.midX(), f.midY()}, {f.midX(), f.midY() + 2 * BWPlayListTable::kRowHeight}, 0.4, 10,
          0.2);
  ui.settle();
  EXPECT_EQ(namesOf(editor->musics()), (std::vector<std::string>{"Berry", "Cherry", "Apple"}));
  EXPECT_TRUE(editor->edited());
  // The delete control removes its row.
  cell = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(ui.tap(cell->viewWithOutlet("btnRemove")));
  EXPECT_EQ(namesOf(editor->musics()), (std::vector<std::string>{"Cherry", "Apple"}));
}

// The player screen's play-list button opens the editor; the keyboard reaches it too, moves the
// focused song with Alt and an arrow, deletes it with Delete, and Escape installs the edit as
// the close button does.
TEST_F(PlayListEditor, ThePlayerScreenOpensItByClickAndKeyboard) {
  useMusic();
  player->setPlayList(listOf({"Long A", "Long B", "Long C"}));
  ASSERT_TRUE(player->play());
  auto screen = showList(false);
  ASSERT_TRUE(ui.tap("btnPlayMusic"));
  ui.advance(1);
  ASSERT_EQ(top(), "BWMusicPlayerController");
  ASSERT_TRUE(ui.tap("btnPlayList"));
  ui.advance(1);
  ASSERT_EQ(top(), "BWPlayListController");
  auto* editor = dynamic_cast<BWPlayListController*>(ui.stack().back());
  auto table = editor->tableView.lock();
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  EXPECT_EQ(ui.find("lblTitle")->textContent(), BWLocalizedString("play_list"));
  // Back on the player screen, the same button is reached by Tab and pressed with Return.
  ASSERT_TRUE(ui.tap("btnClose"));
  ui.advance(1);
  ASSERT_EQ(top(), "BWMusicPlayerController");
  auto focusedOutlet = [&] {
    auto* f = ui.app().focusedView();
    return f ? f->outlet() : std::string();
  };
  for (int i = 0; i < 40 && focusedOutlet() != "btnPlayList"; ++i) ui.pressKey(ui::Key::Tab);
  ASSERT_EQ(focusedOutlet(), "btnPlayList");
  ui.pressKey(ui::Key::Return);
  ui.advance(1);
  ASSERT_EQ(top(), "BWPlayListController");
  editor = dynamic_cast<BWPlayListController*>(ui.stack().back());
  table = editor->tableView.lock();
  for (int i = 0; i < 5 && ui.app().focusedView() != table.get(); ++i) ui.pressKey(ui::Key::Tab);
  ASSERT_EQ(ui.app().focusedView(), table.get());
  ASSERT_TRUE(table->focusedRow());
  EXPECT_EQ(table->focusedRow()->row, 0);
  ui.pressKey(ui::Key::Down);
  ui.pressKey(ui::Key::Down, ui::ModAlt);  // Long B after Long C, the focus with it
  EXPECT_EQ(namesOf(editor->musics()), (std::vector<std::string>{"Long A", "Long C", "Long B"}));
  EXPECT_EQ(table->focusedRow()->row, 2);
  ui.pressKey(ui::Key::Down, ui::ModAlt);  // already last: stays
  ui.pressKey(ui::Key::Up);
  ui.pressKey(ui::Key::Delete);  // Long C
  EXPECT_EQ(namesOf(editor->musics()), (std::vector<std::string>{"Long A", "Long B"}));
  ui.pressKey(ui::Key::Escape);
  ui.advance(1);
  EXPECT_EQ(top(), "BWMusicPlayerController");
  EXPECT_EQ(namesOf(player->playList()->medias()), (std::vector<std::string>{"Long A", "Long B"}));
  EXPECT_EQ(player->currentMusic()->name(), "Long A");
  EXPECT_TRUE(player->isPlaying());
}

// Back on a player screen that was opened with a list of its own, the edit stays the player's
// list and the song plays on: the screen hands its opener's list over only once.
TEST_F(PlayListEditor, AnEditOutlivesTheReturnToAPlayerOpenedWithAList) {
  useMusic();
  auto screen = showList(false);
  ASSERT_TRUE(tapSong(allSongsTable(*screen), "Long A"));
  ui.advance(1);
  ASSERT_EQ(top(), "BWMusicPlayerController");
  const auto opened = player->playList()->size();
  ASSERT_GT(opened, 2u);
  ASSERT_TRUE(ui.tap("btnPlayList"));
  ui.advance(1);
  auto* editor = dynamic_cast<BWPlayListController*>(ui.stack().back());
  ASSERT_NE(editor, nullptr);
  const auto current = player->currentMusic();
  const std::size_t at = player->playList()->currentIndex();
  editor->tableView.lock()->deleteRow(at == 0 ? 1 : 0);
  ASSERT_TRUE(ui.tap("btnClose"));
  ui.advance(1);
  ASSERT_EQ(top(), "BWMusicPlayerController");
  EXPECT_EQ(player->playList()->size(), opened - 1);
  EXPECT_EQ(player->currentMusic(), current);
  EXPECT_TRUE(player->isPlaying());
}

// Escape in the music list's play-list mode installs its edit as Back does.
TEST_F(MusicList, EscapeInPlayListModeInstallsTheEditAsBackDoes) {
  useMusic();
  player->setPlayList(listOf({"Long A", "Long B"}));
  auto screen = showList(false, true);
  screen->playListView.lock()->tableView.lock()->deleteRow(0);
  ui.pressKey(ui::Key::Escape);
  ui.advance(1);
  EXPECT_EQ(top(), "ViewController");
  EXPECT_EQ(namesOf(player->playList()->medias()), (std::vector<std::string>{"Long B"}));
}

// A play list of 10,000 songs: the editor and the music list's panel make only the rows on
// screen, an edit deep in the list keeps the song that plays, and the player goes on.
TEST_F(PlayListEditor, TenThousandSongsStayBoundedAndEditable) {
  useMusic();
  const std::string wav = (platform::AppHome::documents() / "A.wav").string();
  std::vector<BWMediaItemPtr> songs;
  for (int i = 0; i < 10000; ++i) {
    auto song = std::make_shared<BWMediaItem>();
    song->setContentId("i.music.loc.n" + std::to_string(i));
    song->setName("Song " + std::to_string(i));
    song->setArtist(std::string("Zed"));
    song->setFilePath(wav);
    song->setDuration(30);
    songs.push_back(song);
  }
  auto list = BWMusicPlayList::initWithMusics(songs);
  list->setCurrentIndex(5000);
  player->setPlayList(list);
  ASSERT_TRUE(player->play());
  auto editor = showEditor();
  auto table = editor->tableView.lock();
  EXPECT_EQ(table->numberOfRowsInSection(0), 10000);
  table->scrollToRowAtIndexPath({0, 9999}, ui::ScrollPosition::Bottom, false);
  ui.settle();
  table->deleteRow(0);
  table->moveRow(4999, 9998);  // the song that plays, to the end
  ui.settle();
  EXPECT_LT(table->cellsMade(), 60u);
  ASSERT_TRUE(ui.tap("btnClose"));
  ui.advance(1);
  EXPECT_EQ(player->playList()->size(), 9999u);
  EXPECT_EQ(player->playList()->currentIndex(), 9998u);
  EXPECT_EQ(player->currentMusic()->name(), "Song 5000");
  EXPECT_TRUE(player->isPlaying());

  // The music list's panel over the same list.
  auto screen = showList(false, true);
  auto panelTable = screen->playListView.lock()->tableView.lock();
  EXPECT_EQ(panelTable->numberOfRowsInSection(0), 9999);
  EXPECT_LT(panelTable->cellsMade(), 60u);
  const auto installed = player->playList();
  ASSERT_TRUE(ui.tap("btnBack"));
  ui.advance(1);
  EXPECT_EQ(player->playList(), installed);
}

// Titles from tags with controls, bidi marks or invalid UTF-8 show escaped in the editor's
// and the panel's rows (the player screen's labels have their own test).
TEST_F(PlayListEditor, TitlesWithControlsBidiOrBadUtf8ShowEscaped) {
  useMusic();
  const std::string wav = (platform::AppHome::documents() / "A.wav").string();
  const std::string names[] = {"a\x1b[2Jb",
                               "\xe2\x80\xae"
                               "evil",
                               "bad\xff\xfe", "tab\tnew\nline", "\xe2\x81\xa6iso"};
  std::vector<BWMediaItemPtr> songs;
  for (const auto& name : names) {
    auto song = std::make_shared<BWMediaItem>();
    song->setContentId("i.music.loc." + std::to_string(songs.size()));
    song->setName(name);
    song->setFilePath(wav);
    songs.push_back(song);
  }
  player->setPlayList(BWMusicPlayList::initWithMusics(songs));
  auto check = [&](BWPlayListTable& table) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      SCOPED_TRACE(names[i]);
      table.scrollToRowAtIndexPath({0, int(i)}, ui::ScrollPosition::Middle, false);
      ui.settle();
      auto cell = table.cellForRowAtIndexPath({0, int(i)});
      ASSERT_TRUE(cell);
      const std::string shown = cell->textLabel()->text();
      EXPECT_EQ(shown, sdk::common::escapeForDisplay(names[i]));
      EXPECT_TRUE(std::none_of(shown.begin(), shown.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
      EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos);
      EXPECT_EQ(shown.find('\xff'), std::string::npos);
    }
  };
  auto editor = showEditor();
  check(*editor->tableView.lock());
  auto screen = showList(false, true);
  check(*screen->playListView.lock()->tableView.lock());
}

struct PanelEvents : BWPlayListViewDelegate {
  std::vector<std::string> events;
  BWPlayListView* panel = nullptr;
  void playListViewRemovedMedia(BWPlayListView& view, const BWMediaItemPtr& song) override {
    // Reported once the row is gone.
    events.push_back("removed " + song->name().value_or("") + " rows " +
                     std::to_string(view.tableView.lock()->numberOfRowsInSection(0)) +
                     (song->selectedForUi() ? " ticked" : ""));
  }
  void playListViewEmpty(BWPlayListView& view) override {
    events.push_back("empty rows " +
                     std::to_string(view.tableView.lock()->numberOfRowsInSection(0)));
  }
};

TEST_F(MusicList, ThePanelReportsDeletesAfterTheRowAndEmptyingOnceButNoMoves) {
  useMusic();
  auto views = ui::Storyboard::shared().loadNibNamed(BWPlayListView::kNibName, nullptr);
  auto panel = std::dynamic_pointer_cast<BWPlayListView>(views.at(0));
  ASSERT_TRUE(panel);
  auto events = std::make_shared<PanelEvents>();
  panel->delegate = events;
  std::vector<BWMediaItemPtr> songs{librarySong("Apple"), librarySong("Berry"), librarySong("Fig")};
  for (auto& s : songs) s->setSelectedForUi(true);
  panel->setMusics(&songs);
  auto table = panel->tableView.lock();
  table->moveRow(0, 2);
  EXPECT_TRUE(events->events.empty());
  table->deleteRow(0);
  EXPECT_EQ(songs.size(), 2u);
  panel->clickEmpty();
  EXPECT_TRUE(songs.empty());
  EXPECT_EQ(events->events, (std::vector<std::string>{"removed Berry rows 2", "empty rows 0"}));
}

// The preview panel opened by a long press in the picker's music page.
class MusicPreview : public MusicList {
 protected:
  explicit MusicPreview(ui::ScreenSpec screen = {}) : MusicList(screen) {}
  class Host : public ui::ViewController {
   public:
    void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
  };
  struct Counter : BWBasePickerViewDelegate {
    std::vector<int32_t> changes;
    void pickerViewSelectedNumber(BWBasePickerView&, int32_t change) override {
      changes.push_back(change);
    }
  };
  void SetUp() override {
    MusicList::SetUp();
    useMusic();
    host = std::make_shared<Host>();
    ui.setRoot(host);
    ui.settle();
    auto views = ui::Storyboard::shared().loadNibNamed(BWPickerMusicView::kNibName, nullptr);
    page = std::dynamic_pointer_cast<BWPickerMusicView>(views.at(0));
    page->delegate = counter;
    page->setFrame(host->view()->bounds());
    host->view()->addSubview(page);
    page->loadData();
    ui.settle();
  }
  BWMusicPreviewView* open(const std::string& title) {
    auto& table = *page->tableViews[0];
    for (std::size_t s = 0; s < table.groups().size(); ++s) {
      const auto children = table.groups()[s]->children();
      for (std::size_t r = 0; r < children.size(); ++r) {
        if (std::static_pointer_cast<BWMediaItem>(children[r])->name() != title) continue;
        const ui::IndexPath ip{int(s), int(r)};
        table.scrollToRowAtIndexPath(ip, ui::ScrollPosition::Middle, false);
        ui.settle();
        if (!ui.longPress(table.cellForRowAtIndexPath(ip).get())) return nullptr;
        ui.advance(0.5);
        return ui.findAs<BWMusicPreviewView>("musicPreviewView");
      }
    }
    return nullptr;
  }
  std::string title() { return ui.find("name")->textContent(); }
  std::string toggle() { return ui.find("selected")->imageName(); }

  std::shared_ptr<Host> host;
  std::shared_ptr<BWPickerMusicView> page;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(MusicPreview, TheToggleTicksTheShownSongAndFollowsThePlayer) {
  auto* preview = open("Long A");
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(title(), "Long A--Zed");
  EXPECT_EQ(toggle(), BWMusicPreviewView::kToggleOff);
  ASSERT_TRUE(ui.tap("selected"));
  EXPECT_EQ(toggle(), BWMusicPreviewView::kToggleOn);
  EXPECT_EQ(counter->changes, std::vector<int32_t>{1});
  EXPECT_EQ(page->numberOfSelected(), 1u);
  // A tick made elsewhere shows at once.
  player->currentMusic()->setSelectedForUi(false);
  EXPECT_EQ(toggle(), BWMusicPreviewView::kToggleOff);
  player->currentMusic()->setSelectedForUi(true);
  ASSERT_TRUE(ui.tap("selected"));
  ASSERT_TRUE(ui.tap("selected"));
  // Unticking twice never goes below nothing.
  ASSERT_TRUE(ui.tap("selected"));
  EXPECT_EQ(page->numberOfSelected(), 0u);

  // The next song (a song without artist) takes the title and the toggle.
  auto kiwi = librarySong("Kiwi");
  kiwi->setSelectedForUi(false);
  player->setPlayList(BWMusicPlayList::initWithMusics({kiwi}));
  EXPECT_EQ(title(), "Kiwi");
  EXPECT_EQ(toggle(), BWMusicPreviewView::kToggleOff);
  // No song: an empty title and a toggle that does nothing.
  player->setPlayList(nullptr);
  EXPECT_EQ(title(), "");
  ASSERT_TRUE(ui.tap("selected"));
  EXPECT_EQ(toggle(), BWMusicPreviewView::kToggleOff);
}

TEST_F(MusicPreview, ClosingFadesStopsThePlayerAndRemovesThePanel) {
  auto* preview = open("Long B");
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(player->isPlaying());
  ASSERT_TRUE(ui.tap("btnClosePreview"));
  ui.advance(0.15);
  EXPECT_LT(preview->alpha(), 1);
  ui.advance(0.3);
  EXPECT_EQ(ui.find("musicPreviewView"), nullptr);
  EXPECT_FALSE(player->isPlaying());
  ASSERT_TRUE(player->currentMusic());
  EXPECT_EQ(player->currentMusic()->name(), "Long B");
  EXPECT_EQ(player->delegate(), nullptr);
}

}  // namespace

namespace {

struct RenderSize {
  const char* name;
  ui::ScreenSpec spec;
};
void PrintTo(const RenderSize& size, std::ostream* out) { *out << size.name; }

// Draws the window into the gallery and checks that it shows more than a few colours.
void expectDrawn(shell_test::ShellUi& ui, const std::string& name) {
  auto dir = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "music";
  fs::create_directories(dir);
  ui.settle();
  ASSERT_TRUE(ui.renderPng(dir / (name + ".png"))) << name;
  const auto& r = ui.renderer();
  std::set<std::uint32_t> colours;
  for (int y = 0; y < r.pixelHeight(); y += 5) {
    for (int x = 0; x < r.pixelWidth(); x += 5) colours.insert(r.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 6u) << name;
}

// The screens drawn with the source tree's artwork, to be looked at.
class MusicListRenders : public MusicList, public ::testing::WithParamInterface<RenderSize> {
 protected:
  MusicListRenders() : MusicList(GetParam().spec) {}
  void expectDrawn(const std::string& name) { ::expectDrawn(ui, name + "-" + GetParam().name); }
  // Every named view lies inside the window.
  void expectInside(const std::vector<std::string>& outlets) {
    const ui::Rect window{0, 0, GetParam().spec.width, GetParam().spec.height};
    for (const auto& outlet : outlets) {
      auto* view = ui.find(outlet);
      ASSERT_NE(view, nullptr) << outlet;
      const ui::Rect f = view->convertRectToView(view->bounds(), nullptr);
      EXPECT_TRUE(f.minX() >= -0.5 && f.maxX() <= window.maxX() + 0.5 && f.minY() >= -0.5 &&
                  f.maxY() <= window.maxY() + 0.5)
          << outlet;
    }
  }
};

TEST_P(MusicListRenders, ListEditorPlayerAndPreview) {
  useMusic();
  player->setPlayList(listOf({"Long A", "Long B", "Long C"}));
  auto screen = showList(false);
  expectInside({"btnBack", "lblMyMusic", "btnPlayMusic", "panel"});
  // The list in view keeps to the readable column, as the history's and the files' do.
  if (auto chooser = screen->musicPicker.lock()) {
    const double width = GetParam().spec.width;
    int shown = 0;
    for (const auto& table : chooser->tableViews()) {
      const ui::Rect f = table->convertRectToView(table->bounds(), nullptr);
      if (f.maxX() <= 0 || f.minX() >= width) continue;  // another page
      ++shown;
      EXPECT_TRUE(screen_gallery::keepsToReadableColumn(table.get(), width));
    }
    EXPECT_EQ(shown, 1);
    // So does the strip that switches them.
    EXPECT_TRUE(screen_gallery::keepsToReadableColumn(chooser->tabView.lock().get(),
                                                      GetParam().spec.width));
  } else {
    ADD_FAILURE() << "no song chooser";
  }
  // Below the bar (no status strip on the desktop).
  EXPECT_NEAR(ui.find("panel")->convertRectToView(ui.find("panel")->bounds(), nullptr).minY(),
              BWViewController::statusBarHeight() + 44, 0.5);
  expectDrawn("list");
  ASSERT_TRUE(ui.tap("btnPlayMusic"));
  ui.advance(1);
  ui::Toast::hideAll();
  expectInside(
      {"btnPlay", "btnCycle", "btnBack", "btnForward", "btnVolume", "imgCover", "lblMusicTitle"});
  expectDrawn("player");
  // The volume panel over the buttons, with the gain slider.
  ASSERT_TRUE(ui.tap("btnVolume"));
  ui.advance(0.3);
  expectInside({"volumeView"});
  expectDrawn("player-volume");
  ui.advance(3.5);  // it goes again
  ASSERT_TRUE(ui.tap("btnEditPlayList"));
  ui.advance(1);
  EXPECT_EQ(top(), "BWMusicListController");
  expectInside({"playListView", "panel"});
  expectDrawn("list-playlist-mode");
  player->stop();

  auto editor = std::make_shared<BWPlayListController>();
  nav->pushViewController(editor, false);
  ui.settle();
  expectInside({"tableView", "btnClose"});
  expectDrawn("editor");
}

TEST_P(MusicListRenders, AnEmptyList) {
  PickerTest::useMusic();
  auto screen = showList(false);
  removeEverySong(*screen);
  expectInside({"noDataView", "panel"});
  expectDrawn("list-empty");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MusicListRenders,
    ::testing::Values(RenderSize{"320x480", ui::ScreenSpec::desktop(320, 480, 2)},
                      RenderSize{"320x568", ui::ScreenSpec{320, 568, 2, false}},
                      RenderSize{"375x667", ui::ScreenSpec::phone47()},
                      RenderSize{"1024x700", ui::ScreenSpec::desktop(1024, 700, 1)},
                      RenderSize{"1366x768", ui::ScreenSpec::desktop(1366, 768, 1)},
                      RenderSize{"1920x1080", ui::ScreenSpec::desktop(1920, 1080, 1)}),
    [](const auto& param) {
      std::string name = param.param.name;
      return name.replace(name.find('x'), 1, "_");
    });

class MusicPreviewRenders : public MusicPreview, public ::testing::WithParamInterface<RenderSize> {
 protected:
  MusicPreviewRenders() : MusicPreview(GetParam().spec) {}
};

TEST_P(MusicPreviewRenders, OverThePicker) {
  auto* preview = open("Long C");
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(ui.tap("selected"));
  ui::Toast::hideAll();
  auto card = preview->playerView();
  const ui::Rect f = card->convertRectToView(card->bounds(), nullptr);
  EXPECT_TRUE(f.minX() >= -0.5 && f.maxX() <= GetParam().spec.width + 0.5 && f.minY() >= -0.5 &&
              f.maxY() <= GetParam().spec.height + 0.5);
  expectDrawn(ui, std::string("preview-") + GetParam().name);
  // The window maximised (or restored) while it shows: the card stays in its middle.
  for (const ui::Size size : {ui::Size{1920, 1080}, ui::Size{320, 480}}) {
    ui.app().setScreenSize(size);
    ui.settle();
    const ui::Rect moved = card->convertRectToView(card->bounds(), nullptr);
    EXPECT_NEAR(moved.midX(), size.width / 2, 0.5) << size.width;
    EXPECT_NEAR(moved.midY(), size.height / 2, 0.5) << size.width;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MusicPreviewRenders,
    ::testing::Values(RenderSize{"320x568", ui::ScreenSpec{320, 568, 2, false}},
                      RenderSize{"375x667", ui::ScreenSpec::phone47()},
                      RenderSize{"1024x700", ui::ScreenSpec::desktop(1024, 700, 1)}),
    [](const auto& param) {
      std::string name = param.param.name;
      return name.replace(name.find('x'), 1, "_");
    });

}  // namespace
