// A player of one local audio file: the music player's stand-in for the phone's audio
// player.
//
// The file is read and decoded on a thread of its own into a bounded ring of samples
// (about half a second: a long file is never decoded ahead), already resampled and mixed
// to the format of the music output device. The device is an SDL2 device of its own,
// separate from the video player's shared output (both may sound at once); whichever
// file player last started playing feeds it. When an item ends inside the device's buffer,
// a player started within half a buffer's time fills the rest of it, so that items follow
// one another without silence. Only the file protocol and the ordinary container
// demuxers are used: a playlist, a picture or a text is not opened.
//
// Every operation but the device's pull is for the owner's thread (the main loop). The
// end of the item, successful or not, is reported once, through the post function
// given at open (the main loop's queue by default).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class mvAudioManagerImpl;

namespace platform::audio {

class AudioFilePlayer {
 public:
  // How the end of the item reaches the owner: `post` runs the task on the owner's
  // thread (the shared dispatcher's main loop when empty).
  struct Options {
    std::function<void(std::function<void()>)> post;
    // How long the device waits, inside the buffer where this item ends, for the owner to
    // start the next one, and how long a pull waits for a lagging decoder before it plays
    // silence. Unset: what keeps a device that plays in real time going. A test that checks
    // what is played, not when, sets them long so that a loaded machine cannot leave a gap.
    std::optional<std::chrono::milliseconds> handOverWait;
    std::optional<std::chrono::milliseconds> underrunWait;
  };
  // Called on the owner's thread once the item has played out (true) or its reading or
  // decoding failed midway (false).
  using FinishHandler = std::function<void(bool successfully)>;

  // The error text of an open that failed for want of a sound output, not for the file: no
  // other file would play either.
  static constexpr const char* kNoSoundOutput = "No sound output can be opened";

  // Opens the file and decodes its first samples; nullptr with a readable error text when
  // it is not a playable audio file (or no sound output can be opened: kNoSoundOutput).
  static std::shared_ptr<AudioFilePlayer> open(const std::filesystem::path& path,
                                               std::string* error, Options options = {});
  ~AudioFilePlayer();
  AudioFilePlayer(const AudioFilePlayer&) = delete;
  AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

  void setFinishHandler(FinishHandler handler);
  // The samples are decoded from the open on; true when the player can play.
  bool prepareToPlay();
  // Starts or resumes the sound; false when the output cannot play.
  bool play();
  void pause();
  // Pauses and rewinds to the start.
  void stop();
  bool isPlaying() const;
  // Seconds; 0 when the file gives no duration.
  double duration() const;
  // Seconds played of the item (device time: what has been handed to the device).
  double currentTime() const;
  // Moves to the given second (clamped to the item); the sound goes on from there.
  void setCurrentTime(double seconds);
  // A gain from 0.0 to 1.0 applied to the samples (1.0 at open).
  float volume() const;
  void setVolume(float gain);

  // The music output device (opened at the first open). Tests read its format.
  static mvAudioManagerImpl& outputDevice();

  struct State;

 private:
  explicit AudioFilePlayer(std::shared_ptr<State> state);
  std::shared_ptr<State> mState;
};

}  // namespace platform::audio
