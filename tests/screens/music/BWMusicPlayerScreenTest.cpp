// The music player panel and screen through the test driver: a player of the test's own on the
// driver's loop, tones as songs on the dummy audio driver, and solid-colour art under the
// panel's image names (so the tree names what each element shows).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/foundation/utils/BWLocalized.h"
#include "app/media/BWMusicPlayer.h"
#include "app/screens/music/BWMusicPlayerController.h"
#include "app/screens/music/BWMusicPlayerView.h"
#include "app/screens/music/BWMusicTimeText.h"
#include "app/ui/ShellTestSupport.h"
#include "fixtures/Poll.h"
#include "fixtures/ToneFiles.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Animation.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

const char* const kArt[] = {"ic_pl_mode_cycle",
                            "ic_pl_mode_cycle_hi",
                            "ic_pl_mode_list",
                            "ic_pl_mode_list_hi",
                            "ic_pl_mode_single_repeat",
                            "ic_pl_mode_single_repeat_hi",
                            "ic_pl_mode_shuffle",
                            "ic_pl_mode_shuffle_hi",
                            "ic_pl_volume_0",
                            "ic_pl_volume_1",
                            "ic_pl_volume_2",
                            "ic_pl_play",
                            "ic_pl_play_hi",
                            "ic_pl_pause",
                            "ic_pl_pause_hi",
                            "ic_pl_mode_cycle_ipad",
                            "ic_pl_mode_cycle_hi_ipad",
                            "ic_pl_play_ipad",
                            "ic_pl_volume_1_ipad",
                            "ic_viewer_back"};

class MusicScreen : public shell_test::ShellUiTest {
 protected:
  explicit MusicScreen(ui::ScreenSpec screen = {}) : ui(screen) {}

  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A movie played by an earlier test leaves its output open, and a one-device driver
    // (the dummy one) then has no device left for the music's output.
    mvAudioManager::audioManager().deactivateAudioSession();
    const fs::path art = mHome.path() / "art";
    fs::create_directories(art);
    int shade = 0;
    for (const char* name : kArt) {
      shade = (shade + 37) % 200;
      ASSERT_TRUE(platform::Image::solid(24, 24, {std::uint8_t(40 + shade), 160, 90, 255})
                      .savePng(art / (std::string(name) + ".png")));
    }
    // A grey disc, a brown placeholder artwork, and a mask that shows its middle.
    ASSERT_TRUE(platform::Image::solid(120, 120, {90, 90, 96, 255}).savePng(art / "pl_disk.png"));
    ASSERT_TRUE(
        platform::Image::solid(60, 60, {150, 100, 60, 255}).savePng(art / "bg-pl_disk.png"));
    ui::UiImage::setImagesFolder(art);
    ui::UiImage::purgeUnusedNamedImages();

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
  }

  void TearDown() override {
    ui.setRoot(nullptr);
    ui.settle();
    player->stop();
    BWMusicPlayerView::setMusicPlayerOverride(nullptr);
    player.reset();
    shell_test::ShellUiTest::TearDown();
  }

  BWMediaItemPtr tone(const std::string& name, double frequency, double seconds = 30) {
    const fs::path path = mHome.path() / (name + ".wav");
    testing_support::writeToneWav(path, frequency, seconds, 8000, 1);
    auto item = song(name, path);
    item->setDuration(seconds);
    return item;
  }
  BWMediaItemPtr song(const std::string& name, const fs::path& path) {
    auto item = std::make_shared<BWMediaItem>();
    item->setContentId("i.music.loc." + name);
    item->setName(name);
    item->setArtist(std::string("artist of ") + name);
    item->setFilePath(path.string());
    return item;
  }
  BWMediaItemPtr unreadable(const std::string& name) {
    const fs::path path = mHome.path() / (name + ".mp3");
    std::ofstream(path) << "not a song";
    return song(name, path);
  }

  // The player screen pushed over a plain first screen, as its openers push it.
  std::shared_ptr<BWMusicPlayerController> show(const BWMusicPlayListPtr& list, bool autoPlay) {
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    ui.settle();
    auto screen = std::make_shared<BWMusicPlayerController>();
    screen->setMusicPlayList(list);
    screen->setAutoPlay(autoPlay);
    nav->pushViewController(screen, false);
    ui.settle();
    return screen;
  }
  BWMusicPlayerView& panel() {
    auto* view = ui.findAs<BWMusicPlayerView>("musicPlayerView");
    EXPECT_NE(view, nullptr);
    return *view;
  }
  std::string imageOf(const std::string& outlet) {
    auto* view = ui.find(outlet);
    return view ? view->imageName() : "<none>";
  }
  std::string textOf(const std::string& outlet) {
    auto* view = ui.find(outlet);
    return view ? view->textContent() : "<none>";
  }
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (auto& toast : ui.toasts()) out.push_back(toast->text());
    return out;
  }
  double coverAngle() {
    auto cover = panel().imgCover.lock();
    const ui::Transform t = cover->transform();
    return std::atan2(t.b, t.a);
  }

  shell_test::ShellUi ui;
  std::unique_ptr<BWMusicPlayer> player;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST(MusicTimeText, MinutesBelowAnHourAndHoursFromOneHourOn) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00"},        {59.9, "00:59"},         {61, "01:01"}, {3599, "59:59"},
      {3600, "1:00:00"},   {4530, "1:15:30"},       {-3, "00:00"}, {NAN, "00:00"},
      {INFINITY, "00:00"}, {36000 + 62, "10:01:02"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(BWMusicTimeText(seconds), text) << seconds;
}

TEST_F(MusicScreen, FourCycleTapsShowEachModesToastAndEndWhereTheyStarted) {
  auto list = BWMusicPlayList::initWithMusics({tone("a", 440), tone("b", 660)});
  show(list, false);
  ui::Toast::hideAll();
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ui.tap("btnCycle"));
    ASSERT_FALSE(ui.toasts().empty());
    shown.push_back(ui.toasts().back()->text());
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Play in order", "Repeat one", "Shuffle", "Repeat all"}));
  EXPECT_EQ(list->cycleMode(), BWMusicPlayList::kCycle);
  auto cycle = panel().btnCycle.lock();
  EXPECT_EQ(cycle->imageForState(ui::StateNormal)->name(), "ic_pl_mode_cycle");
  EXPECT_EQ(cycle->imageForState(ui::StateHighlighted)->name(), "ic_pl_mode_cycle_hi");
  // The toasts go after their three seconds.
  ui.advance(3.1);
  EXPECT_TRUE(ui.toasts().empty());
}

TEST_F(MusicScreen, TheVolumeIconAndSliderFollowEveryGainChange) {
  auto list = BWMusicPlayList::initWithMusics({tone("a", 440)});
  show(list, false);
  for (auto [gain, icon] :
       {std::pair{0.0f, "ic_pl_volume_0"}, std::pair{0.8f, "ic_pl_volume_1"},
        std::pair{0.81f, "ic_pl_volume_2"}, std::pair{0.01f, "ic_pl_volume_1"}}) {
    player->setVolume(gain);
    EXPECT_EQ(imageOf("imgVolume"), icon) << gain;
    EXPECT_FLOAT_EQ(float(panel().volumeView.lock()->value()), gain);
  }
  // The gain is the player's, kept for the next song.
  player->setVolume(0.3f);
  player->next();
  EXPECT_FLOAT_EQ(player->volume(), 0.3f);
}

TEST_F(MusicScreen, TheVolumePanelHidesThreeSecondsAfterTheLastChange) {
  show(BWMusicPlayList::initWithMusics({tone("a", 440)}), false);
  auto& view = panel();
  // While hidden, a tap on the background does nothing.
  ui.tapAt({20, 300});
  EXPECT_FALSE(view.isVolumeShowing());
  EXPECT_EQ(ui::runningAnimations(), 0u);

  ASSERT_TRUE(ui.tap("btnVolume"));
  ui.advance(0.3);
  ASSERT_TRUE(view.isVolumeShowing());
  ui.advance(2.0);
  player->setVolume(0.5f);  // keeps it open
  ui.advance(2.0);
  EXPECT_TRUE(view.isVolumeShowing());
  ui.advance(1.5);
  EXPECT_FALSE(view.isVolumeShowing());

  // Left alone it goes after about three seconds; a background tap closes it at once.
  ASSERT_TRUE(ui.tap("btnVolume"));
  ui.advance(3.0);
  EXPECT_TRUE(view.isVolumeShowing());
  ui.advance(0.4);
  EXPECT_FALSE(view.isVolumeShowing());
  ASSERT_TRUE(ui.tap("btnVolume"));
  ui.advance(0.3);
  ui.tapAt({20, 300});
  EXPECT_FALSE(view.isVolumeShowing());
}

TEST_F(MusicScreen, ShowingWithAListStartsItsCurrentSongAndWithoutOneLeavesThePlayer) {
  struct Case {
    bool withList;
    bool autoPlay;
    bool playingAfter;
    const char* currentAfter;
  };
  for (const Case& c : {Case{true, false, false, "b"}, Case{true, true, true, "b"},
                        Case{false, false, true, "x"}, Case{false, true, true, "x"}}) {
    SCOPED_TRACE(std::to_string(c.withList) + " " + std::to_string(c.autoPlay));
    // Something plays already.
    player->setPlayList(BWMusicPlayList::initWithMusics({tone("x", 330)}));
    ASSERT_TRUE(player->play());
    auto list = BWMusicPlayList::initWithMusics({tone("a", 440), tone("b", 660)});
    list->setCurrentIndex(1);
    show(c.withList ? list : nullptr, c.autoPlay);
    EXPECT_EQ(player->isPlaying(), c.playingAfter);
    ASSERT_NE(player->currentMusic(), nullptr);
    EXPECT_EQ(player->currentMusic()->name().value_or(""), c.currentAfter);
    EXPECT_EQ(textOf("lblMusicTitle"), c.currentAfter);
    EXPECT_EQ(textOf("lblArtist"), std::string("artist of ") + c.currentAfter);
    if (!c.playingAfter) {
      EXPECT_EQ(player->currentTime(), 0);  // stopped: rewound to the start
    }
    EXPECT_EQ(panel().animating(), c.playingAfter);
    player->stop();
    ui.setRoot(nullptr);
    ui.settle();
  }
}

TEST_F(MusicScreen, AnUnplayableSongIsSkippedAfterTwoSecondsOnlyWhereTheModeAllows) {
  struct Case {
    int32_t mode;
    std::size_t songs;
    bool skips;
  };
  for (const Case& c :
       {Case{BWMusicPlayList::kCycle, 2, true}, Case{BWMusicPlayList::kList, 2, true},
        Case{BWMusicPlayList::kSingle, 2, false}, Case{BWMusicPlayList::kCycle, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.songs));
    std::vector<BWMediaItemPtr> songs{unreadable("bad")};
    if (c.songs > 1) songs.push_back(tone("good", 440));
    auto list = BWMusicPlayList::initWithMusics(songs);
    list->setCycleMode(c.mode);
    show(list, true);
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"This item cannot be opened."});
    ui.advance(1.9);
    EXPECT_EQ(player->currentMusic()->name().value_or(""), "bad");
    ui.advance(0.2);
    EXPECT_EQ(player->currentMusic()->name().value_or(""), c.skips ? "good" : "bad");
    player->stop();
    ui::Toast::hideAll();
    ui.setRoot(nullptr);
    ui.settle();
  }
}

// Without a sound output no song can play: the toast says so (not that the song cannot be
// opened), the player stops, and the list is not walked song after song.
TEST_F(MusicScreen, WithoutASoundOutputThePlayerSaysSoAndStops) {
  const std::string driver = getenv("SDL_AUDIODRIVER");
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto list = BWMusicPlayList::initWithMusics({tone("a", 440), tone("b", 550), tone("c", 660)});
  list->setCycleMode(BWMusicPlayList::kCycle);
  show(list, true);
  EXPECT_EQ(toastTexts(), std::vector<std::string>{BWLocalizedString("no_sound_output")});
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(imageOf("btnPlay"), "ic_pl_play");
  ui.advance(7);
  EXPECT_EQ(player->currentMusic()->name().value_or(""), "a");
  EXPECT_TRUE(toastTexts().empty()) << "said once";
  setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
  player->stop();
  ui.setRoot(nullptr);
  ui.settle();
}

TEST_F(MusicScreen, TheSkipAfterAnErrorSparesAChosenSongAndEndsWhenEverySongFailed) {
  // A song chosen within the two seconds stays.
  auto list = BWMusicPlayList::initWithMusics({unreadable("bad"), tone("b", 440), tone("c", 550)});
  show(list, true);
  ASSERT_TRUE(ui.tap("btnBack"));  // the previous song of a cycle: "c"
  ASSERT_EQ(player->currentMusic()->name().value_or(""), "c");
  ui.advance(2.5);
  EXPECT_EQ(player->currentMusic()->name().value_or(""), "c");
  player->stop();
  ui::Toast::hideAll();
  ui.setRoot(nullptr);
  ui.settle();

  // A list that cannot be played at all is tried once round, then left alone.
  show(BWMusicPlayList::initWithMusics({unreadable("x"), unreadable("y"), unreadable("z")}), true);
  std::size_t errors = 0;
  for (int i = 0; i < 20; ++i) {
    errors += ui.toasts().size();
    ui::Toast::hideAll();
    ui.advance(1.0);
  }
  EXPECT_EQ(errors, 3u);
  EXPECT_EQ(player->currentMusic()->name().value_or(""), "z");
}

TEST_F(MusicScreen, WhilePausedASliderMoveSeeksAndTheTimeLabelWaits) {
  show(BWMusicPlayList::initWithMusics({tone("a", 440, 60)}), false);
  auto slider = panel().sliderProgress.lock();
  ASSERT_NEAR(slider->maximumValue(), 60, 1e-9);
  const ui::Rect f = slider->convertRectToView(slider->bounds(), nullptr);
  const ui::Point from{f.minX() + slider->thumbCenterX(), f.midY()};
  ui.drag(from, {f.midX(), f.midY()}, 0.2, 10, 0.1);
  ui.settle();
  EXPECT_NEAR(player->currentTime(), slider->value(), 0.5);
  EXPECT_GT(player->currentTime(), 20);
  ui.advance(0.5);
  EXPECT_EQ(textOf("lblCurrentTime"), "00:00");
}

TEST_F(MusicScreen, TheDiscTurnsByStepsExactlyWhilePlaying) {
  show(BWMusicPlayList::initWithMusics({tone("a", 440)}), true);
  ui.advance(0.025);  // between two steps
  const double start = coverAngle();
  ui.advance(0.5);
  EXPECT_NEAR(coverAngle() - start, 10 * BWMusicPlayerView::kRotationStep, 1e-9);
  // Paused, it stands; a pause and play within one step leaves a single chain.
  ASSERT_TRUE(ui.tap("btnPlay"));
  EXPECT_FALSE(panel().animating());
  const double paused = coverAngle();
  ui.advance(0.5);
  EXPECT_EQ(coverAngle(), paused);
  EXPECT_EQ(imageOf("btnPlay"), "ic_pl_play");
  ASSERT_TRUE(ui.tap("btnPlay"));
  ASSERT_TRUE(ui.tap("btnPlay"));
  ASSERT_TRUE(ui.tap("btnPlay"));
  EXPECT_EQ(imageOf("btnPlay"), "ic_pl_pause");
  ui.advance(0.025);
  const double again = coverAngle();
  ui.advance(0.5);
  EXPECT_NEAR(coverAngle() - again, 10 * BWMusicPlayerView::kRotationStep, 1e-9);
}

// While the disc turns, the progress moves only on the disc's steps: the window is redrawn at
// the disc's pace, not at that of two clocks out of step.
TEST_F(MusicScreen, WhilePlayingTheProgressMovesWithTheDisc) {
  show(BWMusicPlayList::initWithMusics({tone("a", 440)}), true);
  auto slider = panel().sliderProgress.lock();
  ASSERT_TRUE(slider);
  // A pause and play between two ticks starts the disc off the panel's first beat.
  ui.advance(0.025);
  ASSERT_TRUE(ui.tap("btnPlay"));
  ASSERT_TRUE(ui.tap("btnPlay"));
  ASSERT_TRUE(panel().animating());
  ui.advance(0.01);
  std::size_t moves = 0, alone = 0;
  for (int i = 0; i < 200; ++i) {
    const double angle = coverAngle(), value = slider->value();
    // The output has played on since the slider last moved, so every tick of the progress
    // moves it (the sound runs on the machine's clock, the screen on the test's).
    testing_support::waitUntil([&] { return player->currentTime() != value; },
                               std::chrono::seconds(10), {}, std::chrono::milliseconds(1));
    ui.advance(0.005);
    if (slider->value() == value) continue;
    ++moves;
    if (coverAngle() == angle) ++alone;
  }
  EXPECT_GE(moves, 5u);  // ten ticks of the progress in the second
  EXPECT_EQ(alone, 0u);
}

TEST_F(MusicScreen, TheTitleFollowsThePlayersSongAndTagsAreShownEscaped) {
  auto list = BWMusicPlayList::initWithMusics({tone("a", 440), tone("b", 660)});
  player->setPlayList(list);
  auto screen = show(nullptr, false);
  EXPECT_EQ(textOf("lblMusicTitle"), "a");
  player->next();  // as the desktop's media keys do
  EXPECT_EQ(textOf("lblMusicTitle"), "b");
  EXPECT_EQ(textOf("lblArtist"), "artist of b");
  player->setCurrentMusic(nullptr);
  EXPECT_EQ(textOf("lblMusicTitle"), "b");

  auto odd = tone("c", 550);
  odd->setName(std::string("c\x1b[2J\xe2\x80\xae") + "x");
  player->setMusicItem(odd);
  const std::string shown = textOf("lblMusicTitle");
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos) << shown;
}

TEST_F(MusicScreen, TheCloseCallbackRunsWhenAnotherScreenCoversIt) {
  auto screen = show(BWMusicPlayList::initWithMusics({tone("a", 440)}), false);
  int closed = 0;
  screen->setCloseCallBack([&closed] { ++closed; });
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  ui.settle();
  EXPECT_EQ(closed, 1);
  // While covered the panel is no longer the player's delegate.
  EXPECT_EQ(player->delegate(), nullptr);
  nav->popViewController(false);
  ui.settle();
  EXPECT_NE(player->delegate(), nullptr);
  ASSERT_TRUE(ui.tap("btnClose"));
  ui.advance(1.0);
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(ui.stack().size(), 1u);
}

TEST_F(MusicScreen, TheCoverIsTheDiscWithArtworkOfAnySizeBroughtToIt) {
  show(BWMusicPlayList::initWithMusics({tone("a", 440)}), false);
  auto& view = panel();
  // A huge picture is brought down to the disc's pixels; none takes the placeholder artwork.
  for (const auto& art :
       {std::optional<platform::Image>(platform::Image::solid(4000, 3000, {1, 2, 3, 255})),
        std::optional<platform::Image>()}) {
    auto cover = view.toCoverImage(art);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->image().width(), 120);
    EXPECT_EQ(cover->image().height(), 120);
    // The middle shows the artwork (or the brown placeholder), not the grey disc.
    const platform::Rgba middle = cover->image().pixel(60, 60);
    EXPECT_NE(middle.r, 90) << int(middle.r);
  }
}

// Artwork as songs carry it: unreadable, of odd shapes or huge. The cover is always the disc's
// size; a broken picture gives the placeholder; a strip is not stretched over the disc; the
// song keeps no more than a disc's worth of pixels.
TEST_F(MusicScreen, ArtworkOfAnyShapeOrSizeOrBrokenGivesARoundCover) {
  show(BWMusicPlayList::initWithMusics({tone("a", 440)}), false);
  const fs::path dir = mHome.path() / "covers";
  fs::create_directories(dir);
  // Three bands, red, green and blue, side by side: the middle square is all green.
  const auto bands = [](int width, int height) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        p[x * 3 / width] = 200;
      }
    }
    return platform::Image::fromRgb(rgb.data(), rgb.size(), width, height, std::size_t(width) * 3);
  };
  // A PNG that announces 100,000 x 100,000 pixels and ends after its header.
  static const char kBomb[] =
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0";
  const std::string bomb(kBomb, sizeof kBomb - 1);
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> write;
    bool placeholder;     // the brown placeholder shows in the middle
    bool greenAtQuarter;  // the middle square of the three bands
  };
  const Case cases[] = {
      {"not a picture", [](const fs::path& f) { return bool(std::ofstream(f) << "junk"); }, true,
       false},
      {"empty file", [](const fs::path& f) { return bool(std::ofstream(f)); }, true, false},
      {"header announcing a huge picture",
       [&](const fs::path& f) { return bool(std::ofstream(f, std::ios::binary) << bomb); }, true,
       false},
      {"1 x 10000",
       [](const fs::path& f) {
         return platform::Image::solid(1, 10000, {10, 20, 30, 255}).savePng(f);
       },
       false, false},
      {"10000 x 1",
       [](const fs::path& f) {
         return platform::Image::solid(10000, 1, {10, 20, 30, 255}).savePng(f);
       },
       false, false},
      {"three bands, wide", [&](const fs::path& f) { return bands(300, 100).savePng(f); }, false,
       true},
      {"3000 x 3000", [&](const fs::path& f) { return bands(3000, 3000).savePng(f); }, false,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / ("cover" + std::to_string(n++) + ".png");
    ASSERT_TRUE(c.write(file));
    auto song = tone("s" + std::to_string(n), 440);
    song->setThumbnailPath(file.string());
    player->setMusicItem(song);
    auto cover = panel().imgCover.lock()->image();
    ASSERT_NE(cover, nullptr);
    const platform::Image& drawn = cover->image();
    EXPECT_EQ(drawn.width(), 120);
    EXPECT_EQ(drawn.height(), 120);
    const platform::Rgba middle = drawn.pixel(60, 60);
    EXPECT_EQ(middle.r == 150 && middle.g == 100, c.placeholder) << int(middle.r);
    if (c.greenAtQuarter) {
      // Stretched, the left quarter would be red.
      const platform::Rgba quarter = drawn.pixel(30, 60);
      EXPECT_GT(quarter.g, 150) << int(quarter.r) << "," << int(quarter.g);
      EXPECT_LT(quarter.r, 50);
    }
    const auto kept = song->thumbnail();
    if (kept && !kept->empty()) {
      EXPECT_LE(kept->width(), BWMediaItem::kCoverMaxSide);
      EXPECT_LE(kept->height(), BWMediaItem::kCoverMaxSide);
    }
  }
}

// Hundreds of media-key commands and gain writes in one burst, an unplayable song among the
// songs: the screen ends showing what the player holds, the play button and the disc say
// whether it plays, and the failures do not skip on without end.
TEST_F(MusicScreen, ABurstOfMediaKeysAndGainWritesEndsInOneConsistentState) {
  auto list = BWMusicPlayList::initWithMusics(
      {tone("a", 440), tone("b", 550), unreadable("broken"), tone("d", 660)});
  show(list, true);
  player->listenRemoteControl();
  using Event = platform::nowplaying::RemoteControlEvent;
  const int pattern[] = {Event::kNextTrack,       Event::kNextTrack, Event::kPreviousTrack,
                         Event::kTogglePlayPause, Event::kNextTrack, Event::kPlay,
                         Event::kPause,           Event::kNextTrack, Event::kTogglePlayPause};
  const float gains[] = {0.5f, -1.0f, NAN, 2.0f, 0.81f, 0.0f, 0.3f};
  for (int i = 0; i < 450; ++i) {
    Event event;
    event.subtype = pattern[i % std::size(pattern)];
    player->remoteControlReceivedWithEvent(event);
    player->setVolume(gains[i % std::size(gains)]);
  }
  // 450 = 50 rounds of the pattern: it ends on a toggle, so the state is the player's own.
  ui.advance(4);
  ui.settle();
  ASSERT_TRUE(player->currentMusic());
  EXPECT_EQ(textOf("lblMusicTitle"), player->currentMusic()->name().value_or(""));
  const bool playing = player->isPlaying();
  EXPECT_EQ(imageOf("btnPlay"), playing ? "ic_pl_pause" : "ic_pl_play");
  EXPECT_EQ(panel().animating(), playing);
  const double angle = coverAngle();
  ui.advance(0.5);
  EXPECT_EQ(coverAngle() != angle, playing);
  // The last gain written (-1, brought to 0) and its icon.
  EXPECT_FLOAT_EQ(player->gain(), 0.0f);
  EXPECT_EQ(imageOf("imgVolume"), "ic_pl_volume_0");
  EXPECT_LE(ui.toasts().size(), 2u);
  // Nothing keeps skipping: the song shown now is still shown a while later.
  const auto now = player->currentMusic();
  ui.advance(3);
  EXPECT_EQ(player->currentMusic(), now);
}

struct RenderSize {
  const char* name;
  ui::ScreenSpec spec;
};
void PrintTo(const RenderSize& size, std::ostream* out) { *out << size.name; }

class MusicRenders : public MusicScreen, public ::testing::WithParamInterface<RenderSize> {
 protected:
  MusicRenders() : MusicScreen(GetParam().spec) {}
  void expectDrawn(const std::string& name) {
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
    // Every control lies inside the window.
    const ui::Rect window{0, 0, double(r.pixelWidth()) / ui.app().screen().scale,
                          double(r.pixelHeight()) / ui.app().screen().scale};
    for (const char* outlet : {"imgCover", "sliderProgress", "btnPlay", "btnCycle", "btnVolume",
                               "lblMusicTitle", "lblEndTime"}) {
      auto* view = ui.find(outlet);
      ASSERT_NE(view, nullptr) << outlet;
      const ui::Rect f = view->convertRectToView(view->bounds(), nullptr);
      EXPECT_TRUE(f.minX() >= -0.5 && f.maxX() <= window.maxX() + 0.5 && f.minY() >= 0 &&
                  f.maxY() <= window.maxY() + 0.5)
          << name << " " << outlet;
    }
  }
};

TEST_P(MusicRenders, PlayingWithTheVolumePanelAndPaused) {
  const std::string size = GetParam().name;
  show(BWMusicPlayList::initWithMusics({tone("Morning tone", 440), tone("b", 660)}), true);
  if (GetParam().spec.tablet) {
    EXPECT_EQ(imageOf("btnCycle"), "ic_pl_mode_cycle_ipad");
  }
  ui::Toast::hideAll();
  ASSERT_TRUE(ui.tap("btnVolume"));
  ui.advance(0.3);
  expectDrawn("player-" + size + "-playing-volume");
  ui.advance(3.5);  // the volume panel, resting over the buttons, goes
  ASSERT_TRUE(ui.tap("btnPlay"));
  ui.advance(0.5);
  expectDrawn("player-" + size + "-paused");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MusicRenders,
    ::testing::Values(RenderSize{"320x568", ui::ScreenSpec{320, 568, 2, false}},
                      RenderSize{"375x667", ui::ScreenSpec::phone47()},
                      RenderSize{"768x1024", ui::ScreenSpec::tabletScreen()}),
    [](const auto& param) { return std::string(param.param.name).replace(3, 1, "_"); });

}  // namespace
