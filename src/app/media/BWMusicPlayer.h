// The application's one music player: plays the items of a play list one at a time
// through the file player, keeps the playing state every music screen shows, publishes
// the now-playing information on the desktop's media controls, answers their commands
// as remote-control events, and reports listening time as usage events.
//
// Main thread only (the one-time creation of defaultMusicPlayer excepted): the file
// player's end of item, the commands of the bus, the delegate and observer calls and the
// notifications all happen on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/content/BWMediaItem.h"
#include "app/media/BWMusicPlayList.h"
#include "platform/dispatch/Clock.h"
#include "platform/nowplaying/NowPlayingCenter.h"

namespace platform::audio {
class AudioFilePlayer;
}

class BWMusicPlayer;

// The one listener of loads and errors (the panels, while shown).
class BWMusicPlayerDelegate {
 public:
  virtual ~BWMusicPlayerDelegate() = default;
  // When installed (with the current item) and at every load, before the file is opened.
  virtual void musicPlayerWillPlay(BWMusicPlayer& player, const BWMediaItemPtr& item) = 0;
  // When the item's file cannot be opened; `error` says why.
  virtual void musicPlayerWithMediaWithError(BWMusicPlayer& player, const BWMediaItemPtr& item,
                                             const std::string& error) = 0;
  // A progress report (elapsed seconds). The player does not send it: panels poll.
  virtual void musicPlayerPlayProgress(BWMusicPlayer& player, const BWMediaItemPtr& item,
                                       double seconds) = 0;
};

class BWMusicPlayer {
 public:
  // "music.play.new": object the loaded item's content id (std::string).
  static constexpr const char* kNotificationPlayNew = "music.play.new";
  // "music.playing": object whether the file player plays (bool).
  static constexpr const char* kNotificationPlaying = "music.playing";
  static constexpr const char* kEventPlayTime = "MusicPlayTime";
  static constexpr const char* kEventPlaySum = "MusicPlaySUM";

  // What the player uses of its surroundings; tests replace each.
  struct Environment {
    // Durations of play are measured on it (the shared dispatcher's clock when empty).
    std::shared_ptr<platform::dispatch::Clock> clock;
    // Usage events with a duration in whole seconds (the usage report when empty).
    std::function<void(const std::string& name, int32_t seconds)> usageEvent;
    // Runs a task on the main loop (the shared dispatcher's when empty).
    std::function<void(std::function<void()>)> post;
    // The desktop's media controls: made at the first load when empty and a session bus
    // is there; `connectNowPlaying` false keeps them off.
    bool connectNowPlaying = true;
    platform::nowplaying::NowPlayingCenter::Options nowPlayingOptions;
    // Told when an item played to its end and the play list had nothing to follow it
    // (mode list at its last item): the player stands paused, rewound.
    std::function<void()> playListEnded;
  };

  // The process's player, made once.
  static BWMusicPlayer& defaultMusicPlayer();
  // Opens the music's own audio output; when no real device opens (and no driver was chosen),
  // the dummy driver, so that the player's clock still runs at an output's pace.
  static void activateOutput();

  BWMusicPlayer();
  explicit BWMusicPlayer(Environment environment);
  ~BWMusicPlayer();
  BWMusicPlayer(const BWMusicPlayer&) = delete;
  BWMusicPlayer& operator=(const BWMusicPlayer&) = delete;

  void setPlayList(const BWMusicPlayListPtr& playList);
  const BWMusicPlayListPtr& playList() const { return mPlayList; }
  // Loads the item (none clears the current one); true when its file could be opened.
  bool setMusicItem(const BWMediaItemPtr& item);
  // Not owned. Installing one tells it the current item at once.
  void setDelegate(const std::weak_ptr<BWMusicPlayerDelegate>& delegate);
  std::shared_ptr<BWMusicPlayerDelegate> delegate() const { return mDelegate.lock(); }
  const BWMediaItemPtr& currentMusic() const { return mCurrentMusic; }
  void setCurrentMusic(const BWMediaItemPtr& item);
  // Observers of currentMusic, told of every assignment with the new value; the
  // registration lasts while the returned handle is held.
  [[nodiscard]] std::shared_ptr<void> observeCurrentMusic(
      std::function<void(const BWMediaItemPtr&)> observer);
  const std::shared_ptr<platform::audio::AudioFilePlayer>& audioPlayer() const {
    return mAudioPlayer;
  }

  bool play();
  void pause();
  void stop();
  BWMediaItemPtr next();
  BWMediaItemPtr previous();
  bool isPlaying() const { return mPlaying; }
  void setPlaying(bool playing);
  bool prepareToPlay();
  void configNowPlayingInfoCenter();
  int32_t deleteMusic(const BWMediaItemPtr& item);
  // The current file player's volume (0 without one).
  float volume() const;
  // Sets the output gain (0.0 to 1.0; other values are brought into that range, NaN is
  // ignored): kept for every later item, and told to the gain's observers when it changes.
  void setVolume(float volume);
  // The output gain the items play at (1.0 until set); the desktop's own volume is not ours.
  float gain() const { return mGain; }
  // Observers of the gain, told of every change with the new value; the registration lasts
  // while the returned handle is held.
  [[nodiscard]] std::shared_ptr<void> observeGain(std::function<void(float)> observer);
  double duration() const;
  double currentTime() const;
  void setCurrentTime(double seconds);

  // Whether the desktop's commands are honoured (they are ignored while not listening).
  void listenRemoteControl();
  void unlistenRemoteControl();
  void remoteControlReceivedWithEvent(const platform::nowplaying::RemoteControlEvent& event);

  // The file player's end of the item: a successful end steps on; a failed one (a read
  // or decode failure midway) leaves the player not playing.
  void audioPlayerDidFinishPlaying(bool successfully);
  // Interruptions (another program taking the sound; tests): pause, then play again.
  void audioPlayerBeginInterruption();
  void audioPlayerEndInterruption();

  // The media controls' bus name; empty when they are off.
  std::string nowPlayingBusName() const;
  // What was last published (tests and the command line).
  const std::optional<platform::nowplaying::NowPlayingInfo>& nowPlayingInfo() const {
    return mNowPlayingInfo;
  }

 private:
  // Loads the item the play list stepped to (playing it when the player plays), or keeps
  // the current one when there is none; answers the current item.
  BWMediaItemPtr stepTo(const BWMediaItemPtr& item);
  void ensureNowPlayingCenter();
  void publishPlaybackStatus();
  void post(std::function<void()> task);

  Environment mEnv;
  std::weak_ptr<BWMusicPlayerDelegate> mDelegate;
  BWMusicPlayListPtr mPlayList;
  BWMediaItemPtr mCurrentMusic;
  std::shared_ptr<platform::audio::AudioFilePlayer> mAudioPlayer;
  bool mPlaying = false;
  bool mStopped = true;
  std::optional<platform::dispatch::Clock::time_point> mStartPlayingTime;
  bool mListening = false;
  bool mTriedNowPlaying = false;
  std::unique_ptr<platform::nowplaying::NowPlayingCenter> mNowPlaying;
  std::optional<platform::nowplaying::NowPlayingInfo> mNowPlayingInfo;
  std::map<uint64_t, std::function<void(const BWMediaItemPtr&)>> mObservers;
  float mGain = 1.0f;
  std::map<uint64_t, std::function<void(float)>> mGainObservers;
  uint64_t mNextObserverId = 0;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
