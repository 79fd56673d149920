/*
 * Plays generated tones through a music player and checks its state beside what it reports: loads,
 * playing changes and usage records gathered by the fixture, and errors gathered by a listener.
 * Each test builds its own player from the fixture's environment and gives it a single item, a
 * play list or only a volume. Remote-control events, interruptions and a broken-off file are
 * handed in as direct method calls, so nothing outside the process has to cause them. Where an
 * item has to end by itself, the test waits with runUntil until a further load is recorded.
 */
#include <gtest/gtest.h>

#include "app/media/MusicPlayerFixture.h"
#include "fixtures/MediaFiles.h"
#include "platform/audio/AudioFilePlayer.h"

using platform::nowplaying::RemoteControlEvent;

namespace {

// Keeps the announced items and the errors in the order they came, so a test can check how often
// it was told as well as what. Progress is dropped.
class Listener : public BWMusicPlayerDelegate {
 public:
  void musicPlayerWillPlay(BWMusicPlayer&, const BWMediaItemPtr& item) override {
    willPlay.push_back(item);
  }
  void musicPlayerWithMediaWithError(BWMusicPlayer&, const BWMediaItemPtr& item,
                                     const std::string& error) override {
    errors.emplace_back(item, error);
  }
  void musicPlayerPlayProgress(BWMusicPlayer&, const BWMediaItemPtr&, double) override {}
  std::vector<BWMediaItemPtr> willPlay;
  std::vector<std::pair<BWMediaItemPtr, std::string>> errors;
};

// Sets the subtype only; the table of RemoteControlSubtypes writes the type over the default
// afterwards.
RemoteControlEvent remote(int subtype) {
  RemoteControlEvent event;
  event.subtype = subtype;
  return event;
}

using MusicPlayer = MusicPlayerFixture;

// Time here is the fixture's clock moved by hand, so a minute of listening costs no waiting. The
// item's length is reported when it is loaded, the listened time when it is paused.
TEST_F(MusicPlayer, ListeningTimeOnTheClock) {
  BWMusicPlayer player(environment());
  auto song = tone("a", 440, 5);
  song->setDuration(245.9);
  ASSERT_TRUE(player.setMusicItem(song));
  // The length loses its fraction: 245.9 seconds are reported as 245.
  EXPECT_EQ(usageNamed("MusicPlayTime"), (decltype(usage){{"MusicPlayTime", 245}}));
  EXPECT_EQ(loads, std::vector<std::string>{"i.music.loc.a"});
  EXPECT_TRUE(song->playing());

  ASSERT_TRUE(player.play());
  EXPECT_EQ(playings, std::vector<bool>{true});
  clock->advance(std::chrono::milliseconds(61600));
  player.pause();
  // The listened time does not simply lose its fraction: 61.6 seconds are reported as 62.
  EXPECT_EQ(usageNamed("MusicPlaySUM"), (decltype(usage){{"MusicPlaySUM", 62}}));
  EXPECT_EQ(playings, (std::vector<bool>{true, false}));

  // Pausing a paused player reports and posts nothing.
  player.pause();
  EXPECT_EQ(usageNamed("MusicPlaySUM").size(), 1u);
  EXPECT_EQ(playings.size(), 2u);
}

// A failed load still makes the bad item the current one, but leaves no audio player behind it.
// The playing state stays true and nothing is posted until play() is called and finds nothing to
// play.
TEST_F(MusicPlayer, UnreadableFileLeavesNoPlayerAndThePlayingStateAsItWas) {
  BWMusicPlayer player(environment());
  auto listener = std::make_shared<Listener>();
  player.setDelegate(listener);
  ASSERT_EQ(listener->willPlay.size(), 1u);  // told the current item (none) at once
  auto good = tone("good", 440, 5);
  auto bad = item("bad", dir.path() / "bad.mp3");
  testing_support::writeText(dir.path() / "bad.mp3", "not a song");

  ASSERT_TRUE(player.setMusicItem(good));
  ASSERT_TRUE(player.play());
  const size_t posted = playings.size();
  EXPECT_FALSE(player.setMusicItem(bad));
  EXPECT_EQ(player.audioPlayer(), nullptr);
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(playings.size(), posted);
  ASSERT_EQ(listener->errors.size(), 1u);
  EXPECT_EQ(listener->errors[0].first, bad);
  EXPECT_FALSE(listener->errors[0].second.empty());
  // With no audio player these three answer 0 rather than the values of the good song before it.
  EXPECT_EQ(player.duration(), 0);
  EXPECT_EQ(player.currentTime(), 0);
  EXPECT_EQ(player.volume(), 0);
  EXPECT_EQ(player.currentMusic(), bad);
  EXPECT_FALSE(good->playing());

  // Nothing to play: play answers no and the state follows.
  EXPECT_FALSE(player.play());
  EXPECT_FALSE(player.isPlaying());
  // None clears the current item.
  EXPECT_FALSE(player.setMusicItem(nullptr));
  EXPECT_EQ(player.currentMusic(), nullptr);
}

// Both lists hold two items, a at 0 and b at 1. List mode starts on the last item and stops there,
// single mode repeats item 0, and cycle mode wraps from 1 to 0.
TEST_F(MusicPlayer, TheEndOfAnItemFollowsTheCycleMode) {
  struct Case {
    int32_t mode;
    uint32_t start;
    uint32_t currentAfter;
    bool playingAfter;
  };
  for (const Case& c :
       {Case{BWMusicPlayList::kList, 1, 1, false}, Case{BWMusicPlayList::kSingle, 0, 0, true},
        Case{BWMusicPlayList::kCycle, 1, 0, true}}) {
    SCOPED_TRACE(c.mode);
    BWMusicPlayer player(environment());
    auto list = BWMusicPlayList::initWithMusics({tone("a", 440), tone("b", 660)});
    list->setCycleMode(c.mode);
    list->setCurrentIndex(c.start);
    player.setPlayList(list);
    // Installing the list has already loaded an item, so the count is taken after it. All three
    // modes load once more at the end of the item, even the one that stops, which is what the wait
    // relies on.
    const size_t loadsBefore = loads.size();
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(runUntil([&] { return loads.size() > loadsBefore; }));  // the item ended
    EXPECT_EQ(list->currentIndex(), c.currentAfter);
    EXPECT_EQ(player.isPlaying(), c.playingAfter);
    ASSERT_NE(player.audioPlayer(), nullptr);
    EXPECT_EQ(player.audioPlayer()->isPlaying(), c.playingAfter);
    if (!c.playingAfter) {
      EXPECT_EQ(player.currentTime(), 0);  // rewound
    }
    if (c.playingAfter) {
      // The same item (single) or the next one plays from its start.
      ASSERT_TRUE(runUntil([&] { return player.currentTime() > 0.02; }));
      // Above 0.02 the sound is moving, and below 0.3 it must have begun again rather than gone on
      // from an old position.
      EXPECT_LT(player.currentTime(), 0.3);
    }
  }
}

// A file that breaks off midway must not leave the player saying that it plays.
TEST_F(MusicPlayer, AnUnsuccessfulEndStopsPlaying) {
  BWMusicPlayer player(environment());
  player.setPlayList(BWMusicPlayList::initWithMusics({tone("a", 440, 5), tone("b", 660)}));
  ASSERT_TRUE(player.play());
  // Although b follows in the list, an unsuccessful end does not step on to it: the index stays at
  // 0 and the stop is posted.
  player.audioPlayerDidFinishPlaying(false);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(playings.back(), false);
  EXPECT_EQ(player.playList()->currentIndex(), 0u);
}

TEST_F(MusicPlayer, DeletingThePlayingItemMovesOnAndPlays) {
  BWMusicPlayer player(environment());
  auto a = tone("a", 440, 5);
  auto b = tone("b", 660, 5);
  auto c = tone("c", 880, 5);
  player.setPlayList(BWMusicPlayList::initWithMusics({a, b, c}));
  ASSERT_TRUE(player.play());
  // The answer is the position the item had. Once a is gone, b moves up to position 0 and is
  // loaded and played at once.
  EXPECT_EQ(player.deleteMusic(a), 0);
  EXPECT_EQ(player.currentMusic(), b);
  EXPECT_TRUE(player.isPlaying());
  ASSERT_NE(player.audioPlayer(), nullptr);
  EXPECT_TRUE(player.audioPlayer()->isPlaying());

  // While paused the deleted item stays current until the next load.
  player.pause();
  EXPECT_EQ(player.deleteMusic(b), 0);
  EXPECT_EQ(player.currentMusic(), b);
  EXPECT_FALSE(player.isPlaying());
  // The list now holds c alone while b is still the current music; stepping next lets go of b and
  // loads c.
  EXPECT_EQ(player.next(), c);  // the only item left
  EXPECT_EQ(player.deleteMusic(tone("x", 100)), -1);
}

// Whether a new list starts by itself depends on the state before it: b sounds at once because the
// player was playing, c stays silent because it was paused.
TEST_F(MusicPlayer, InstallingAListKeepsThePlayingState) {
  BWMusicPlayer player(environment());
  player.setPlayList(BWMusicPlayList::initWithMusics({tone("a", 440, 5)}));
  ASSERT_TRUE(player.play());
  auto b = tone("b", 660, 5);
  player.setPlayList(BWMusicPlayList::initWithMusics({b}));
  EXPECT_TRUE(player.isPlaying());
  EXPECT_TRUE(player.audioPlayer()->isPlaying());
  player.pause();
  player.setPlayList(BWMusicPlayList::initWithMusics({tone("c", 880, 5)}));
  EXPECT_FALSE(player.audioPlayer()->isPlaying());
}

TEST_F(MusicPlayer, RemoteControlSubtypes) {
  BWMusicPlayer player(environment());
  auto a = tone("a", 440, 5);
  auto b = tone("b", 660, 5);
  player.setPlayList(BWMusicPlayList::initWithMusics({a, b}));
  struct Step {
    int type;
    int subtype;
    bool playingAfter;
    BWMediaItemPtr currentAfter;
  };
  // The rows build on each other, each starting from the state the row before left. The last two
  // must change nothing after the stop.
  const std::vector<Step> steps = {
      {2, RemoteControlEvent::kPlay, true, a},
      {2, RemoteControlEvent::kPause, false, a},
      {2, RemoteControlEvent::kTogglePlayPause, true, a},
      {2, RemoteControlEvent::kNextTrack, true, b},
      {2, RemoteControlEvent::kPreviousTrack, true, a},
      {2, RemoteControlEvent::kTogglePlayPause, false, a},
      {2, RemoteControlEvent::kTogglePlayPause, true, a},
      {2, RemoteControlEvent::kStop, false, a},
      {2, 99, false, a},                         // outside 100 to 105
      {1, RemoteControlEvent::kPlay, false, a},  // not a remote-control event
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.subtype);
    RemoteControlEvent event = remote(step.subtype);
    event.type = step.type;
    player.remoteControlReceivedWithEvent(event);
    EXPECT_EQ(player.isPlaying(), step.playingAfter);
    EXPECT_EQ(player.currentMusic(), step.currentAfter);
  }
  EXPECT_EQ(player.currentTime(), 0);  // stop rewinds
}

TEST_F(MusicPlayer, NowPlayingInformation) {
  BWMusicPlayer player(environment());
  auto plain = tone("plain", 440, 2);
  ASSERT_TRUE(player.setMusicItem(plain));
  const auto& info = player.nowPlayingInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "plain");
  EXPECT_FALSE(info->artist);
  EXPECT_FALSE(info->album);
  EXPECT_FALSE(info->genre);
  // The rate is 1.0 although the item was only loaded and play() was never called.
  EXPECT_EQ(info->playbackRate, 1.0);
  ASSERT_TRUE(info->duration);
  EXPECT_NEAR(*info->duration, 2.0, 0.01);
  EXPECT_EQ(info->elapsed, 0.0);
  // Without a cover: the built-in picture.
  EXPECT_NE(info->artworkUrl.find("ic_pl_default"), std::string::npos);

  auto tagged = tone("tagged", 660, 2);
  tagged->setArtist(
      std::string("Art\xff"
                  "ist"));                // invalid UTF-8 from a peer's file
  tagged->setAlbum(std::string("  \n"));  // blank: left out
  tagged->setGenre(std::string("Jazz"));
  tagged->setThumbnailPath((dir.path() / "cover.png").string());
  ASSERT_TRUE(testing_support::splitPicture(8, 4).savePng(dir.path() / "cover.png"));
  ASSERT_TRUE(player.setMusicItem(tagged));
  ASSERT_TRUE(player.nowPlayingInfo()->artist);
  // The single byte FF is no valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD;
  // the text on both sides of it survives.
  EXPECT_EQ(*player.nowPlayingInfo()->artist, "Art\xEF\xBF\xBDist");
  EXPECT_FALSE(player.nowPlayingInfo()->album);
  EXPECT_EQ(player.nowPlayingInfo()->genre, "Jazz");
  // The cover itself lies directly in the test's folder, so the address must name a picture in the
  // application's cache and not the path the item was given.
  const std::string art = player.nowPlayingInfo()->artworkUrl;
  EXPECT_EQ(art.rfind("file://", 0), 0u);
  EXPECT_NE(art.find("/Library/Caches/"), std::string::npos);
  EXPECT_EQ(art.substr(art.size() - 4), ".png");
}

// The end of an interruption starts the music again without a call to play(), here after the
// interruption stopped a playing song.
TEST_F(MusicPlayer, InterruptionsPauseAndResume) {
  BWMusicPlayer player(environment());
  player.setPlayList(BWMusicPlayList::initWithMusics({tone("a", 440, 5)}));
  ASSERT_TRUE(player.play());
  player.audioPlayerBeginInterruption();
  EXPECT_FALSE(player.isPlaying());
  player.audioPlayerEndInterruption();
  EXPECT_TRUE(player.isPlaying());
}

}  // namespace

namespace {

TEST_F(MusicPlayer, TheGainIsKeptForEverySongAndToldOnlyWhenItChanges) {
  BWMusicPlayer player(environment());
  std::vector<float> told;
  auto observation = player.observeGain([&told](float gain) { told.push_back(gain); });
  EXPECT_EQ(player.gain(), 1.0f);
  struct Case {
    float set;
    float gain;
  };
  // Values are brought into 0 to 1, and NAN becomes 0. Five calls give only three notices: the
  // second 0.4 changes nothing, and NAN arrives when the gain is already 0.
  for (const Case& c :
       {Case{0.4f, 0.4f}, Case{0.4f, 0.4f}, Case{1.7f, 1.0f}, Case{-2.0f, 0.0f}, Case{NAN, 0.0f}}) {
    player.setVolume(c.set);
    EXPECT_EQ(player.gain(), c.gain) << c.set;
  }
  EXPECT_EQ(told, (std::vector<float>{0.4f, 1.0f, 0.0f}));

  // A song loaded later plays at the gain set before it.
  player.setVolume(0.25f);
  ASSERT_TRUE(player.setMusicItem(tone("a", 440)));
  // gain() belongs to the player and outlives a song, while volume() is read from the loaded one,
  // so it shows whether the gain reached the new audio player.
  EXPECT_FLOAT_EQ(player.volume(), 0.25f);
  ASSERT_TRUE(player.setMusicItem(tone("b", 660)));
  EXPECT_FLOAT_EQ(player.volume(), 0.25f);

  // A dropped registration is told nothing more.
  observation.reset();
  player.setVolume(0.9f);
  EXPECT_EQ(told.back(), 0.25f);
}

}  // namespace
