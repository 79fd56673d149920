/*
 * Keeps one current song, the file player that sounds it and the desktop's media controls in step.
 * Changes of song, whether from a new play list, a step forward or back, a finished file or a
 * deletion, go through setMusicItem, which replaces the file player and publishes the tags.
 * mPlaying says whether the player counts as playing and outlives a change of song, so a song
 * loaded while it is set starts at once; mStopped only tells a stop from a pause. Callbacks handed
 * to other objects hold a weak copy of mAlive and do nothing once the player is gone.
 */
#include "app/media/BWMusicPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/cloud/BWAnalysiser.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/text/BWString.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/audio/AudioFilePlayer.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

namespace {

using platform::nowplaying::NowPlayingInfo;
using platform::nowplaying::PlaybackStatus;
using platform::nowplaying::RemoteControlEvent;

// Longest tag text published on the bus, in bytes.
constexpr std::size_t kMaxTagBytes = 1024;

// An absent or empty tag gives no value, so its field stays unset instead of being published
// blank.
std::optional<std::string> publishedText(const std::optional<std::string>& text) {
  if (BWString::isEmpty(text)) return std::nullopt;
  // Tags come from files of peers: only valid UTF-8 may reach the bus.
  return sdk::common::sanitizeUtf8(*text, kMaxTagBytes);
}

// A file name for the item's cover in the caches: the same item always gets the same
// one, whatever its content id holds.
std::string artworkFileName(const std::string& contentId) {
  // Each byte is xored in before the multiplication, so the order of the bytes counts. The
  // arithmetic is unsigned and wraps at 64 bits, which the language defines. Changing either
  // number renames the covers already in the caches.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : contentId) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, ".png" and the closing zero take 21 bytes, so the name is never cut.
  char name[40];
  std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(hash));
  return name;
}

// Finds a picture in three steps: the item's own cover, saved as a PNG in the caches, then the
// default picture from the resources, then an empty string.
std::string artworkUrl(const BWMediaItemPtr& item) {
  if (auto thumbnail = item->thumbnail()) {
    const std::filesystem::path folder = platform::AppHome::caches() / "NowPlaying";
    const std::filesystem::path file = folder / artworkFileName(item->contentId().value_or(""));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A cover already in the caches is used as it is; the thumbnail is written only when no file
    // has that name. A failure to create the folder is not checked by itself, it shows up here as
    // a failed save.
    if (std::filesystem::exists(file, ec) ||
        thumbnail->savePng(file, platform::files::WriteMode::Replace)) {
      return BWFileURL(std::filesystem::absolute(file, ec).string());
    }
  }
  for (const char* name : {"ic_pl_default@2x", "ic_pl_default"}) {
    if (auto path = platform::Resources::find(name, "png")) {
      std::error_code ec;
      return BWFileURL(std::filesystem::absolute(*path, ec).string());
    }
  }
  return std::string();
}

}  // namespace

// When no real output opens, SDL's dummy driver is chosen so that playing can go on without sound.
// A driver already named in the environment is respected and not replaced. Because the variable
// stays set for the process, a later call that fails returns after its first attempt.
void BWMusicPlayer::activateOutput() {
  mvAudioManagerImpl& output = platform::audio::AudioFilePlayer::outputDevice();
  if (output.activateAudioSession() || std::getenv("SDL_AUDIODRIVER")) return;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  output.activateAudioSession();
}

BWMusicPlayer& BWMusicPlayer::defaultMusicPlayer() {
  // Made once, however many threads ask first; it lives for the whole process.
  static BWMusicPlayer* player = new BWMusicPlayer();
  return *player;
}

BWMusicPlayer::BWMusicPlayer() : BWMusicPlayer(Environment()) {}

// Only members the caller left empty are filled in, so a clock, a usage sink or a task queue can
// be supplied one by one.
BWMusicPlayer::BWMusicPlayer(Environment environment) : mEnv(std::move(environment)) {
  if (!mEnv.clock) mEnv.clock = platform::dispatch::Dispatcher::shared()->clock();
  if (!mEnv.usageEvent) mEnv.usageEvent = BWAnalysiser::eventDurations;
  if (!mEnv.post) {
    mEnv.post = [](std::function<void()> task) {
      platform::dispatch::Dispatcher::shared()->main().async(std::move(task));
    };
  }
}

// The token turns false first, so a callback that arrives while the members are being torn down
// finds the player dead and leaves it alone.
BWMusicPlayer::~BWMusicPlayer() {
  *mAlive = false;
  mNowPlaying.reset();
  mAudioPlayer.reset();
}

void BWMusicPlayer::post(std::function<void()> task) {
  std::weak_ptr<bool> alive = mAlive;
  mEnv.post([alive, task = std::move(task)] {
    const auto token = alive.lock();
    if (token && *token) task();
  });
}

// The list's current song is loaded, but it starts only if the player was already playing. A null
// or empty list has no current song and so clears the player.
void BWMusicPlayer::setPlayList(const BWMusicPlayListPtr& playList) {
  mPlayList = playList;
  setMusicItem(playList ? playList->current() : nullptr);
}

void BWMusicPlayer::setCurrentMusic(const BWMediaItemPtr& item) {
  mCurrentMusic = item;
  // A copy: an observer may register or drop observers while being told.
  const auto observers = mObservers;
  for (const auto& [id, observer] : observers) observer(item);
}

// The returned handle is the registration: its deleter removes the observer when the last copy
// goes, so a caller that drops it at once hears nothing. It stores a null pointer, so testing it
// as a boolean gives false even while it is registered. It may outlive the player, since the
// deleter checks the token first.
std::shared_ptr<void> BWMusicPlayer::observeCurrentMusic(
    std::function<void(const BWMediaItemPtr&)> observer) {
  const uint64_t id = mNextObserverId++;
  mObservers[id] = std::move(observer);
  std::weak_ptr<bool> alive = mAlive;
  return std::shared_ptr<void>(nullptr, [this, alive, id](void*) {
    const auto token = alive.lock();
    if (token && *token) mObservers.erase(id);
  });
}

// A new delegate is told of the current song at once, which may be null.
void BWMusicPlayer::setDelegate(const std::weak_ptr<BWMusicPlayerDelegate>& delegate) {
  mDelegate = delegate;
  if (auto listener = mDelegate.lock()) listener->musicPlayerWillPlay(*this, mCurrentMusic);
}

bool BWMusicPlayer::setMusicItem(const BWMediaItemPtr& item) {
  // The old item's mark is cleared before the new one is set, so reloading the same item, as
  // stepTo does at the end of a list, still leaves it marked.
  if (mCurrentMusic) mCurrentMusic->setPlaying(false);
  setCurrentMusic(item);
  if (item) item->setPlaying(true);
  if (mAudioPlayer && mAudioPlayer->isPlaying()) {
    mAudioPlayer->stop();
    mAudioPlayer.reset();
  }
  if (!item) {
    mAudioPlayer.reset();
    mNowPlayingInfo.reset();
    if (mNowPlaying) {
      mNowPlaying->setPositionSource({});
      mNowPlaying->setNowPlayingInfo(std::nullopt);
    }
    setPlaying(false);
    // setPlaying returns early when nothing changes, and otherwise publishes before mStopped is
    // set. The status is therefore published again here, now as stopped.
    mStopped = true;
    publishPlaybackStatus();
    return false;
  }
  // The delegate hears of the song before its file is opened; a failure follows as a separate
  // error call.
  if (auto listener = mDelegate.lock()) listener->musicPlayerWillPlay(*this, item);

  ensureNowPlayingCenter();
  std::string error;
  std::shared_ptr<platform::audio::AudioFilePlayer> made;
  const std::optional<std::string> path = BWPathOfFileURL(item->url());
  if (!path) {
    error = "The song is not a local file";
  } else {
    platform::audio::AudioFilePlayer::Options options;
    options.post = mEnv.post;
    made = platform::audio::AudioFilePlayer::open(*path, &error, options);
  }
  // The previous file player goes even when this one could not be made.
  mAudioPlayer = made;
  // A song that fails for a reason other than the sound output leaves mPlaying as it was, so the
  // next song that loads starts by itself.
  if (!mAudioPlayer) {
    LogMgr::warn("MusicPlayer", "cannot play %s: %s", item->contentId().value_or("").c_str(),
                 error.c_str());
    // Without a sound output no song can play: the player stops rather than say it plays.
    if (error == platform::audio::AudioFilePlayer::kNoSoundOutput) {
      setPlaying(false);
      mStopped = true;
      publishPlaybackStatus();
    }
    if (auto listener = mDelegate.lock()) {
      listener->musicPlayerWithMediaWithError(*this, item, error);
    }
    return false;
  }
  std::weak_ptr<bool> alive = mAlive;
  // The raw pointer serves only for comparison. A shared one, held by the handler inside the file
  // player itself, would keep that player alive for ever.
  platform::audio::AudioFilePlayer* raw = mAudioPlayer.get();
  mAudioPlayer->setFinishHandler([this, alive, raw](bool successfully) {
    const auto token = alive.lock();
    // A report of a file player that has since been replaced is void.
    if (token && *token && mAudioPlayer.get() == raw) audioPlayerDidFinishPlaying(successfully);
  });
  // The gain belongs to this player, not to a file, so each new file player has to be given it.
  mAudioPlayer->setVolume(mGain);
  // This has to follow the change of mAudioPlayer, since the published length and position are
  // read from it.
  prepareToPlay();
  const double seconds = std::max(0.0, item->duration());
  // The length is capped before the cast, because converting a double beyond the int32_t range is
  // undefined. The fraction is dropped: 215.7 seconds are reported as 215.
  mEnv.usageEvent(kEventPlayTime, static_cast<int32_t>(std::min(seconds, 2147483647.0)));
  platform::notify::NotificationCenter::defaultCenter().post(platform::notify::Notification(
      kNotificationPlayNew, std::any(item->contentId().value_or("")), this));
  if (mPlaying) {
    mAudioPlayer->play();
    mStopped = false;
  }
  publishPlaybackStatus();
  return true;
}

// The state follows what the file player answers, so a failed start leaves the player not playing.
// mStopped is cleared before setPlaying because that call already publishes the status.
bool BWMusicPlayer::play() {
  const bool playing = mAudioPlayer && mAudioPlayer->play();
  if (playing) mStopped = false;
  setPlaying(playing);
  publishPlaybackStatus();
  return playing;
}

// mStopped is left alone, so pausing a player that was stopped still shows as stopped.
void BWMusicPlayer::pause() {
  if (mAudioPlayer) mAudioPlayer->pause();
  setPlaying(false);
  publishPlaybackStatus();
}

void BWMusicPlayer::stop() {
  if (mAudioPlayer) mAudioPlayer->stop();
  setPlaying(false);
  mStopped = true;
  publishPlaybackStatus();
}

BWMediaItemPtr BWMusicPlayer::next() { return stepTo(mPlayList ? mPlayList->next() : nullptr); }

BWMediaItemPtr BWMusicPlayer::previous() {
  return stepTo(mPlayList ? mPlayList->previous() : nullptr);
}

BWMediaItemPtr BWMusicPlayer::stepTo(const BWMediaItemPtr& item) {
  if (item) {
    // setMusicItem has already started the file when mPlaying is set, but ignores the answer;
    // play() asks again and sets mPlaying from the result.
    if (setMusicItem(item) && mPlaying) play();
  } else {
    // The list has no item that way: the current one stays, rewound and paused.
    setPlaying(false);
    // Loading the same song again opens a new file player at its beginning. mPlaying was cleared
    // first, otherwise the song would start over instead of resting.
    setMusicItem(mCurrentMusic);
  }
  return mCurrentMusic;
}

void BWMusicPlayer::setPlaying(bool playing) {
  if (playing == mPlaying) return;
  mPlaying = playing;
  // Observers get what the file player reports, not the argument, so callers start or pause the
  // file player before they come here.
  const bool reported = mAudioPlayer && mAudioPlayer->isPlaying();
  platform::notify::NotificationCenter::defaultCenter().post(
      platform::notify::Notification(kNotificationPlaying, std::any(reported), this));
  const auto now = mEnv.clock->now();
  if (playing) {
    mStartPlayingTime = now;
  } else if (mStartPlayingTime) {
    // The time runs from the last change to playing and is rounded: 12.6 seconds count as 13.
    // Moving from song to song without a pause keeps mPlaying set, so one stretch can cover
    // several songs.
    const double seconds = std::chrono::duration<double>(now - *mStartPlayingTime).count();
    mEnv.usageEvent(kEventPlaySum, static_cast<int32_t>(std::lround(std::max(0.0, seconds))));
  }
  publishPlaybackStatus();
}

bool BWMusicPlayer::prepareToPlay() {
  configNowPlayingInfoCenter();
  return mAudioPlayer && mAudioPlayer->prepareToPlay();
}

void BWMusicPlayer::configNowPlayingInfoCenter() {
  if (!mCurrentMusic) return;
  NowPlayingInfo info;
  info.title = publishedText(mCurrentMusic->name());
  info.artist = publishedText(mCurrentMusic->artist());
  info.album = publishedText(mCurrentMusic->album());
  info.genre = publishedText(mCurrentMusic->genre());
  // The rate is constant; a pause is shown through the playback status instead.
  info.playbackRate = 1.0;
  if (mAudioPlayer) {
    info.duration = mAudioPlayer->duration();
    info.elapsed = mAudioPlayer->currentTime();
  }
  info.artworkUrl = artworkUrl(mCurrentMusic);
  info.trackId = mCurrentMusic->contentId().value_or("");
  mNowPlayingInfo = info;
  if (mNowPlaying) {
    // The position source shares ownership of the file player, which therefore lives until another
    // source is set. That is why setMusicItem clears the source when there is no song.
    std::shared_ptr<platform::audio::AudioFilePlayer> source = mAudioPlayer;
    mNowPlaying->setPositionSource(
        source ? std::function<double()>([source] { return source->currentTime(); })
               : std::function<double()>());
    mNowPlaying->setNowPlayingInfo(info);
  }
}

// Deleting the song that is playing moves on to the one the list then names. With A, B, C and B
// playing, 1 is returned and C plays; with C playing, 2 is returned and B plays. If the list
// becomes empty, the player is cleared and play() finds nothing to start.
int32_t BWMusicPlayer::deleteMusic(const BWMediaItemPtr& item) {
  if (!mPlayList || !item) return -1;
  bool deletedPlaying = false;
  if (mPlaying && mCurrentMusic && mCurrentMusic->contentId() == item->contentId()) {
    stop();
    deletedPlaying = true;
  }
  const int32_t position = mPlayList->deleteMusic(item);
  if (deletedPlaying) {
    setMusicItem(mPlayList->current());
    play();
  }
  return position;
}

float BWMusicPlayer::volume() const { return mAudioPlayer ? mAudioPlayer->volume() : 0.0f; }

void BWMusicPlayer::setVolume(float volume) {
  // A NaN would pass through the clamp unchanged and never equal mGain, so it is dropped here.
  if (std::isnan(volume)) return;
  volume = std::clamp(volume, 0.0f, 1.0f);
  if (mAudioPlayer) mAudioPlayer->setVolume(volume);
  // An unchanged gain ends here, after the file player has it, so a value that comes back from the
  // media controls does not go round again.
  if (volume == mGain) return;
  mGain = volume;
  if (mNowPlaying) mNowPlaying->setVolume(mGain);
  // A copy: an observer may drop its registration (or another's) while being told.
  auto observers = mGainObservers;
  for (auto& [id, observer] : observers) {
    // The copy may still hold an observer that an earlier one has just removed; it is skipped.
    if (mGainObservers.count(id)) observer(volume);
  }
}

std::shared_ptr<void> BWMusicPlayer::observeGain(std::function<void(float)> observer) {
  const uint64_t id = mNextObserverId++;
  mGainObservers[id] = std::move(observer);
  std::weak_ptr<bool> alive = mAlive;
  return std::shared_ptr<void>(nullptr, [this, alive, id](void*) {
    const auto token = alive.lock();
    if (token && *token) mGainObservers.erase(id);
  });
}

double BWMusicPlayer::duration() const { return mAudioPlayer ? mAudioPlayer->duration() : 0.0; }

double BWMusicPlayer::currentTime() const {
  return mAudioPlayer ? mAudioPlayer->currentTime() : 0.0;
}

void BWMusicPlayer::setCurrentTime(double seconds) {
  if (mAudioPlayer) mAudioPlayer->setCurrentTime(seconds);
}

void BWMusicPlayer::listenRemoteControl() {
  mListening = true;
  ensureNowPlayingCenter();
}

// Only the remote commands are ignored from here on; the connection stays, and volume changes from
// the desktop still take effect.
void BWMusicPlayer::unlistenRemoteControl() { mListening = false; }

void BWMusicPlayer::remoteControlReceivedWithEvent(const RemoteControlEvent& event) {
  if (event.type != RemoteControlEvent::kTypeRemoteControl) return;
  switch (event.subtype) {
    case RemoteControlEvent::kPlay:
      play();
      break;
    case RemoteControlEvent::kPause:
      pause();
      break;
    case RemoteControlEvent::kStop:
      stop();
      break;
    case RemoteControlEvent::kTogglePlayPause:
      if (mPlaying) {
        pause();
      } else {
        play();
      }
      break;
    case RemoteControlEvent::kNextTrack:
      next();
      break;
    case RemoteControlEvent::kPreviousTrack:
      previous();
      break;
    default:
      break;
  }
}

void BWMusicPlayer::audioPlayerDidFinishPlaying(bool successfully) {
  if (successfully) {
    // This is worked out before next() moves the position. In mode list with three songs and
    // position 2, 2 + 1 >= 3 means there is no next one: next() rewinds and rests, and then
    // playListEnded is called. A missing or empty list counts as ended too.
    const bool hasNext = mPlayList && mPlayList->size() > 0 &&
                         !(mPlayList->cycleMode() == BWMusicPlayList::kList &&
                           mPlayList->currentIndex() + 1 >= mPlayList->size());
    next();
    if (!hasNext && mEnv.playListEnded) mEnv.playListEnded();
    return;
  }
  // The file broke off midway: nothing more will sound, so the player must not say that
  // it plays.
  if (mAudioPlayer) mAudioPlayer->pause();
  setPlaying(false);
}

void BWMusicPlayer::audioPlayerBeginInterruption() { pause(); }

void BWMusicPlayer::audioPlayerEndInterruption() { play(); }

std::string BWMusicPlayer::nowPlayingBusName() const {
  return mNowPlaying ? mNowPlaying->busName() : std::string();
}

void BWMusicPlayer::ensureNowPlayingCenter() {
  if (mTriedNowPlaying || !mEnv.connectNowPlaying) return;
  // The mark is set before connecting, so a failed attempt is not repeated with every song.
  mTriedNowPlaying = true;
  platform::nowplaying::NowPlayingCenter::Options options = mEnv.nowPlayingOptions;
  if (!options.post) options.post = mEnv.post;
  std::string error;
  mNowPlaying = platform::nowplaying::NowPlayingCenter::connect(options, &error);
  if (!mNowPlaying) {
    LogMgr::info("MusicPlayer", "the desktop's media controls are off (%s)", error.c_str());
    return;
  }
  std::weak_ptr<bool> alive = mAlive;
  mNowPlaying->setEventHandler([this, alive](const RemoteControlEvent& event) {
    const auto token = alive.lock();
    if (token && *token && mListening) remoteControlReceivedWithEvent(event);
  });
  mNowPlaying->setVolumeHandler([this, alive](double gain) {
    const auto token = alive.lock();
    if (token && *token) setVolume(static_cast<float>(gain));
  });
  // The gain, the song and the status may have been set before the connection existed, so they are
  // handed over now.
  mNowPlaying->setVolume(mGain);
  if (mNowPlayingInfo) mNowPlaying->setNowPlayingInfo(mNowPlayingInfo);
  publishPlaybackStatus();
}

void BWMusicPlayer::publishPlaybackStatus() {
  if (!mNowPlaying) return;
  // Playing wins over mStopped; without a current song the status is stopped, never paused.
  mNowPlaying->setPlaybackStatus(mPlaying                     ? PlaybackStatus::Playing
                                 : mStopped || !mCurrentMusic ? PlaybackStatus::Stopped
                                                              : PlaybackStatus::Paused);
}
