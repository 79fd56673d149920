// The playing half of the video player, without views: opens the file on a background
// thread, decodes batches on the serial queue "mvMovie" into queues of decoded frames kept
// between a minimum and a maximum buffered duration, presents one picture per tick of a
// self-rescheduling timer on the main loop (with drift correction against the wall clock),
// feeds sound to the audio output and holds or drops audio frames to stay with the picture.
// It seeks, remembers where each local file was left (for the life of the process), and
// gives up its buffer and then its decoder on memory warnings.
//
// The pictures queued ahead of the clock are bounded by their bytes as well as by the
// buffered durations: seconds of decoded pictures grow with the resolution (4 s of 4K is
// 1.5 GiB even as YUV), while a few tenths of a second keep the picture fed from a local file.
// Once it has left the screen the player gives back what it took: the decoder closes (its
// threads end), the audio output closes when no other player holds it, and the freed memory
// goes back to the system.
//
// Whatever shows the player (a window, the command line) listens through Listener; every
// call of it comes on the main loop.
//
// Threads: the main loop (creation, ticks, seeks, play and pause), the global pool (the one
// open), "mvMovie" (decoding passes, seeks, the close), the audio output's thread (the
// feed). The clock, the buffered duration and the sound being played are guarded by locks
// shared by all three.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/media/mvMovieViewController.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/media/mvMovieDecoder.h"

class mvAudioManager;

class mvMoviePlayer : public std::enable_shared_from_this<mvMoviePlayer> {
 public:
  struct Listener {
    // The file opened (formats may be negotiated with the decoder here, before play) or
    // did not.
    std::function<void(const std::shared_ptr<mvMovieDecoder>&)> opened;
    std::function<void(const mvMovieDecoderError&)> failed;
    std::function<void(const std::shared_ptr<mvVideoFrame>&)> presentVideo;
    std::function<void(const std::shared_ptr<mvArtworkFrame>&)> presentArtwork;
    std::function<void(const std::shared_ptr<mvSubtitleFrame>&)> presentSubtitle;
    // Every third tick: the position from the start of the file and the duration.
    std::function<void(float position, float duration)> updateHUD;
    // Playing started or stopped (play and pause; a seek keeps the state it had).
    std::function<void(bool playing)> playingChanged;
    // Waiting for the buffer to fill began or ended.
    std::function<void(bool buffering)> bufferingChanged;
    // Playing stopped at the end of the file.
    std::function<void()> ended;
    // A failure to tell the user: title, message, button (keys of the strings table).
    std::function<void(const std::string&, const std::string&, const std::string&)> alert;
  };
  struct Options {
    std::shared_ptr<platform::dispatch::Dispatcher> dispatcher;  // the shared one when empty
    mvAudioManager* output = nullptr;                            // the shared one when empty
    // Whether the application is in the foreground; a tick in the background pauses.
    std::function<bool()> isActive;
  };

  // Activates the audio output, then starts opening `path` in the background.
  static std::shared_ptr<mvMoviePlayer> movieViewControllerWithContentPathParameters(
      const std::string& path, const mvMovieParameters& parameters, Listener listener,
      Options options);
  ~mvMoviePlayer();

  // The decoded pictures queued take at most this many bytes, or the room of
  // kMinBufferedPictures pictures when that is more.
  static constexpr size_t kMaxBufferedBytes = size_t{64} << 20;
  static constexpr size_t kMinBufferedPictures = 3;

  // The player is on screen: plays (from where the file was left) once the decoder is ready.
  void appear();
  // The player leaves the screen: pauses, records or clears the resume position, and ends
  // for good (pending reads abort, play refuses): the queues are dropped, the decoder closes
  // on its queue, the audio output closes unless another player holds it, and the freed
  // memory is handed back.
  void disappear();

  // Where play starts once the player is on screen, in place of the resume table's
  // position (set before appear()).
  void setStartPosition(float seconds) { mStartPosition = seconds; }
  void play();
  void pause();
  // Seeks to `seconds`, limited to 0 .. duration - 1; keeps the play state.
  void setMoviePosition(float seconds);
  // Asks the decoder for a subtitle track (position in its list; -1 none) on its queue; the
  // code of the open result goes to `done` on the main loop.
  void selectSubtitleStream(int position, std::function<void(int)> done);
  void selectAudioStream(int position, std::function<void(int)> done);
  void didReceiveMemoryWarning();

  const std::string& path() const { return mPath; }
  const mvMovieParameters& parameters() const { return mParameters; }
  bool playing() const { return mPlaying; }
  bool decoding() const { return mDecoding; }
  bool buffered() const { return mBuffered; }
  bool interruptDecoder() const { return mInterrupted; }
  float moviePosition() const;
  // The time of the next sound sample handed to the output (its distance to the clock is
  // the audio's drift from the picture).
  float audioClock() const { return mAudioClock; }
  float bufferedDuration() const;
  // The bytes of the pictures queued, and the most they came to since the player was made.
  size_t bufferedBytes() const;
  size_t peakBufferedBytes() const;
  float minBufferedDuration() const { return mMinBufferedDuration; }
  float maxBufferedDuration() const { return mMaxBufferedDuration; }
  std::shared_ptr<mvMovieDecoder> decoder() const;

  // The sound source of the audio output (its own thread): n frames of c floats.
  void audioCallbackFillData(float* data, uint32_t numFrames, uint32_t numChannels);

  // For tests: frames queued as if a decoding pass had handed them over, and the clock set,
  // without playing.
  void addFramesForTesting(const mvMovieDecoder::Frames& frames) { addFrames(frames); }
  void setMoviePositionForTesting(float seconds) { setMoviePositionLocked(seconds); }

  // Where a local file was left, in seconds (the process's resume table).
  static std::optional<float> savedPosition(const std::string& path);
  // "1:15", "1:02:05"; a remaining time gets "-" from 0.5 s on.
  static std::string formatTime(float seconds, bool remaining);

  mvMoviePlayer(std::string path, mvMovieParameters parameters, Listener listener,
                Options options);

 private:
  void setMovieDecoderWithError(std::shared_ptr<mvMovieDecoder> decoder,
                                const mvMovieDecoderError& error);
  void restorePlay();
  void updatePosition(float position, bool playMode);
  void asyncDecodeFrames();
  bool addFrames(const mvMovieDecoder::Frames& frames);
  // The picture queue has room for another picture (of the size of the last one queued).
  bool roomForPicture() const;
  // The batch to ask the decoder for: `minimum`, or 0 (a single picture) when the pictures of
  // a batch of `minimum` seconds would not fit the bytes left.
  float batchDuration(float minimum) const;
  // Drops the queues, closes the decoder after any pass under way, and hands the freed memory
  // back (the player has ended).
  void endDecoding(const std::shared_ptr<mvMovieDecoder>& decoder);
  void releaseOutput();
  void tick();
  float presentFrame();
  double tickCorrection();
  void enableAudio(bool on);
  void freeBufferedFrames();
  void closeDecoder();
  void updateHUD();
  void setMoviePositionLocked(float position);

  const std::string mPath;
  const mvMovieParameters mParameters;
  const Listener mListener;
  std::shared_ptr<platform::dispatch::Dispatcher> mDispatcher;
  mvAudioManager* mOutput;
  std::function<bool()> mIsActive;
  std::shared_ptr<platform::dispatch::SerialQueue> mQueue;  // "mvMovie"

  mutable std::mutex mDecoderLock;  // the pointer only; the decoder is used on mQueue
  std::shared_ptr<mvMovieDecoder> mDecoder;
  bool mValidVideo = false;  // of the decoder, fixed once it is set
  bool mValidAudio = false;

  // The clock and the buffered duration: read and written by the main loop, "mvMovie" and
  // (without a picture) the audio thread.
  mutable std::mutex mClockLock;
  float mMoviePosition = 0;
  float mBufferedDuration = 0;

  mutable std::mutex mVideoLock;
  std::deque<std::shared_ptr<mvVideoFrame>> mVideoFrames;
  // Under mVideoLock: the bytes of mVideoFrames, the most they came to, and the last picture's.
  size_t mBufferedBytes = 0;
  size_t mPeakBufferedBytes = 0;
  size_t mPictureBytes = 0;
  float mPictureDuration = 0;
  std::deque<std::shared_ptr<mvSubtitleFrame>> mSubtitleFrames;  // under mVideoLock too
  // The queue and the sound being played, both under mAudioLock: dropping the queue also
  // drops the current sound while the audio thread may be reading it.
  std::mutex mAudioLock;
  std::deque<std::shared_ptr<mvAudioFrame>> mAudioFrames;
  std::shared_ptr<mvAudioFrame> mCurrentAudioFrame;
  size_t mCurrentAudioFramePos = 0;  // in floats
  std::mutex mArtworkLock;
  std::shared_ptr<mvArtworkFrame> mArtworkFrame;

  std::atomic<float> mAudioClock{0};
  std::atomic<float> mMinBufferedDuration{0};
  std::atomic<float> mMaxBufferedDuration{0};
  std::atomic<bool> mBuffered{false};
  std::atomic<bool> mPlaying{false};
  std::atomic<bool> mDecoding{false};
  std::atomic<bool> mInterrupted{false};
  // Main loop only.
  bool mAppeared = false;
  std::optional<float> mStartPosition;
  bool mDisableUpdateHUD = false;
  bool mTickCorrectionStarted = false;
  double mTickCorrectionTime = 0;
  double mTickCorrectionPosition = 0;
  unsigned mTickCounter = 0;
  unsigned mTickGeneration = 0;  // a tick due from before the last play or pause does not run
  bool mDecoderClosed = false;   // by a memory warning: nothing plays again
  bool mHoldsOutput = false;     // the audio output stays open for this player
  bool mSeeking = false;         // a seek's decoder work has not come back yet
};
