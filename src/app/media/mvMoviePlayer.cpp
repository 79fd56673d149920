#include "app/media/mvMoviePlayer.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/audio/mvAudioManager.h"
#include "platform/memory/FreedMemory.h"

using platform::dispatch::Dispatcher;

namespace {

constexpr float kDefaultMinBufferedDuration = 2.0f;
constexpr float kDefaultMaxBufferedDuration = 4.0f;
// Without a picture the buffer is ten times deeper: sound alone is cheap to hold.
constexpr float kAudioOnlyBufferFactor = 10.0f;
// Audio further than this from the picture is held back (ahead) or dropped (behind).
constexpr float kAudioSyncTolerance = 0.1f;

std::mutex gResumeLock;
std::map<std::string, float>& resumeTable() {
  static std::map<std::string, float> table;
  return table;
}

// The players holding each audio output open: the last one to end closes it.
std::mutex gOutputLock;
std::map<mvAudioManager*, int>& outputHolders() {
  static std::map<mvAudioManager*, int> holders;
  return holders;
}

double secondsOf(platform::dispatch::Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

std::optional<float> mvMoviePlayer::savedPosition(const std::string& path) {
  std::lock_guard<std::mutex> lock(gResumeLock);
  auto it = resumeTable().find(path);
  if (it == resumeTable().end()) return std::nullopt;
  return it->second;
}

std::string mvMoviePlayer::formatTime(float seconds, bool remaining) {
  if (!(seconds > 0)) seconds = 0;
  const long s = seconds > 1e9f ? 1000000000L : static_cast<long>(seconds);
  std::string text = remaining && seconds >= 0.5f ? "-" : "";
  char buffer[64];
  if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s % 3600) / 60, s % 60);
  }
  return text + buffer;
}

std::shared_ptr<mvMoviePlayer> mvMoviePlayer::movieViewControllerWithContentPathParameters(
    const std::string& path, const mvMovieParameters& parameters, Listener listener,
    Options options) {
  if (!options.dispatcher) options.dispatcher = Dispatcher::shared();
  if (!options.output) options.output = &mvAudioManager::audioManager();
  // Decoded pictures are megabyte blocks made and freed by the decoding threads: what a closed
  // player freed must leave the process rather than stay in those threads' heaps.
  platform::memory::giveBackLargeBlocks();
  auto player = std::make_shared<mvMoviePlayer>(path, parameters, std::move(listener), options);
  {
    std::lock_guard<std::mutex> lock(gOutputLock);
    options.output->activateAudioSession();
    ++outputHolders()[options.output];
    player->mHoldsOutput = true;
  }

  auto decoder = std::make_shared<mvMovieDecoder>(options.output);
  std::weak_ptr<mvMoviePlayer> weak = player;
  // A player that is gone interrupts whatever its decoder waits for.
  decoder->setInterruptCallback([weak] {
    auto self = weak.lock();
    return !self || self->interruptDecoder();
  });
  auto dispatcher = options.dispatcher;
  dispatcher->global().async([weak, decoder, path, dispatcher] {
    mvMovieDecoderError error;
    const bool opened = decoder->openFileError(path, &error);
    if (!weak.lock()) return;
    dispatcher->main().async([weak, decoder, opened, error] {
      if (auto self = weak.lock()) self->setMovieDecoderWithError(opened ? decoder : nullptr, error);
    });
  });
  return player;
}

mvMoviePlayer::mvMoviePlayer(std::string path, mvMovieParameters parameters, Listener listener,
                             Options options)
    : mPath(std::move(path)),
      mParameters(std::move(parameters)),
      mListener(std::move(listener)),
      mDispatcher(options.dispatcher ? options.dispatcher : Dispatcher::shared()),
      mOutput(options.output ? options.output : &mvAudioManager::audioManager()),
      mIsActive(options.isActive) {}

mvMoviePlayer::~mvMoviePlayer() {
  mPlaying = false;
  mInterrupted = true;
  releaseOutput();
}

void mvMoviePlayer::releaseOutput() {
  if (!mHoldsOutput) return;
  mHoldsOutput = false;
  std::lock_guard<std::mutex> lock(gOutputLock);
  auto it = outputHolders().find(mOutput);
  if (it == outputHolders().end() || --it->second > 0) return;
  outputHolders().erase(it);
  // No player is left to play through it: the device closes (its thread ends) rather than
  // writing silence for the rest of the process.
  mOutput->deactivateAudioSession();
}

std::shared_ptr<mvMovieDecoder> mvMoviePlayer::decoder() const {
  std::lock_guard<std::mutex> lock(mDecoderLock);
  return mDecoder;
}

float mvMoviePlayer::moviePosition() const {
  std::lock_guard<std::mutex> lock(mClockLock);
  return mMoviePosition;
}

float mvMoviePlayer::bufferedDuration() const {
  std::lock_guard<std::mutex> lock(mClockLock);
  return mBufferedDuration;
}

size_t mvMoviePlayer::bufferedBytes() const {
  std::lock_guard<std::mutex> lock(mVideoLock);
  return mBufferedBytes;
}

size_t mvMoviePlayer::peakBufferedBytes() const {
  std::lock_guard<std::mutex> lock(mVideoLock);
  return mPeakBufferedBytes;
}

namespace {

// The bytes the picture queue may hold, for pictures of `pictureBytes` each.
size_t pictureBound(size_t pictureBytes) {
  return std::max(mvMoviePlayer::kMaxBufferedBytes,
                  mvMoviePlayer::kMinBufferedPictures * pictureBytes);
}

}  // namespace

bool mvMoviePlayer::roomForPicture() const {
  std::lock_guard<std::mutex> lock(mVideoLock);
  return mBufferedBytes + mPictureBytes <= pictureBound(mPictureBytes);
}

float mvMoviePlayer::batchDuration(float minimum) const {
  std::lock_guard<std::mutex> lock(mVideoLock);
  if (mPictureBytes == 0 || !(mPictureDuration > 0)) return minimum;
  // The pictures of a batch: as many as its duration holds, and the one past it that ends it.
  const double pictures = std::floor(static_cast<double>(minimum) / mPictureDuration) + 1;
  const size_t bound = pictureBound(mPictureBytes);
  const double room = static_cast<double>(bound > mBufferedBytes ? bound - mBufferedBytes : 0);
  return pictures * static_cast<double>(mPictureBytes) <= room ? minimum : 0.0f;
}

void mvMoviePlayer::setMoviePositionLocked(float position) {
  std::lock_guard<std::mutex> lock(mClockLock);
  mMoviePosition = position;
}

void mvMoviePlayer::setMovieDecoderWithError(std::shared_ptr<mvMovieDecoder> decoder,
                                             const mvMovieDecoderError& error) {
  if (!decoder) {
    if (!mInterrupted && mListener.failed) mListener.failed(error);
    return;
  }
  if (mInterrupted) {
    // The player ended while the file opened: nothing will play it.
    mDispatcher->global().async([decoder] {
      decoder->closeFile();
      platform::memory::returnFreedMemory();
    });
    return;
  }
  mValidVideo = decoder->validVideo();
  mValidAudio = decoder->validAudio();
  mQueue = mDispatcher->serialQueue("mvMovie");

  float minimum = kDefaultMinBufferedDuration;
  float maximum = kDefaultMaxBufferedDuration;
  if (!mValidVideo) minimum *= kAudioOnlyBufferFactor;
  if (!mParameters.empty()) {
    auto it = mParameters.find(mvMovieParameterMinBufferedDuration);
    if (it != mParameters.end() && std::isfinite(it->second)) minimum = static_cast<float>(it->second);
    it = mParameters.find(mvMovieParameterMaxBufferedDuration);
    if (it != mParameters.end() && std::isfinite(it->second)) maximum = static_cast<float>(it->second);
    if (maximum < minimum) maximum = minimum * 2;
  }
  mMinBufferedDuration = minimum;
  mMaxBufferedDuration = maximum;
  auto deinterlacing = mParameters.find(mvMovieParameterDisableDeinterlacing);
  if (deinterlacing != mParameters.end()) decoder->setDisableDeinterlacing(deinterlacing->second != 0);
  {
    std::lock_guard<std::mutex> lock(mDecoderLock);
    mDecoder = decoder;
  }
  if (mListener.opened) mListener.opened(decoder);
  if (mAppeared) restorePlay();
}

void mvMoviePlayer::appear() {
  mAppeared = true;
  if (decoder()) restorePlay();
}

void mvMoviePlayer::disappear() {
  mAppeared = false;
  if (mInterrupted) return;  // ended already
  if (auto d = decoder()) {
    pause();
    const float position = moviePosition();
    // Played to the end: the decoder has read everything and nothing is left to show. (A
    // short file is read to its end long before it has been played.)
    bool atEnd = d->isEOF();
    if (atEnd) {
      std::lock_guard<std::mutex> video(mVideoLock);
      std::lock_guard<std::mutex> audio(mAudioLock);
      atEnd = mVideoFrames.empty() && mAudioFrames.empty();
    }
    {
      std::lock_guard<std::mutex> lock(gResumeLock);
      if (position == 0 || atEnd) {
        resumeTable().erase(d->path());
      } else if (!d->isNetwork()) {
        resumeTable()[d->path()] = position;
      }
    }
    endDecoding(d);
  }
  mBuffered = false;
  mInterrupted = true;
  releaseOutput();
}

void mvMoviePlayer::endDecoding(const std::shared_ptr<mvMovieDecoder>& decoder) {
  freeBufferedFrames();
  if (!mQueue) return;
  std::weak_ptr<mvMoviePlayer> weak = weak_from_this();
  // After any pass under way (which may queue pictures once more): the decoder is never closed
  // under it.
  mQueue->async([weak, decoder] {
    if (auto self = weak.lock()) self->freeBufferedFrames();
    decoder->closeFile();
    platform::memory::returnFreedMemory();
  });
}

void mvMoviePlayer::restorePlay() {
  auto d = decoder();
  if (!d) return;
  if (mStartPosition) {
    const float start = *mStartPosition;
    mStartPosition.reset();
    updatePosition(start, true);
  } else if (auto saved = savedPosition(d->path())) {
    updatePosition(*saved, true);
  } else {
    play();
  }
}

void mvMoviePlayer::play() {
  if (mPlaying) return;
  if (!mValidVideo && !mValidAudio) return;
  if (mInterrupted) return;
  if (mDecoderClosed) {
    // Memory ran out and the decoder went: nothing can play, and the user is told so rather
    // than left with a button that does nothing.
    if (mListener.alert) mListener.alert("Failure", "Out of memory", "Close");
    return;
  }
  if (auto d = decoder(); d && d->isEOF() && !mSeeking) {
    bool drained;
    {
      std::lock_guard<std::mutex> video(mVideoLock);
      std::lock_guard<std::mutex> audio(mAudioLock);
      drained = mVideoFrames.empty() && mAudioFrames.empty();
    }
    // Played to the end: the decoder stays there until a seek, so playing again starts over.
    if (drained) {
      updatePosition(0, true);
      return;
    }
  }
  mPlaying = true;
  mDisableUpdateHUD = false;
  mTickCorrectionStarted = false;
  mTickCounter = 0;
  const unsigned generation = ++mTickGeneration;
  asyncDecodeFrames();
  std::weak_ptr<mvMoviePlayer> weak = weak_from_this();
  mDispatcher->main().after(std::chrono::milliseconds(100), [weak, generation] {
    auto self = weak.lock();
    if (self && self->mTickGeneration == generation) self->tick();
  });
  if (mValidAudio) enableAudio(true);
  if (mListener.playingChanged) mListener.playingChanged(true);
}

void mvMoviePlayer::pause() {
  if (!mPlaying) return;
  mPlaying = false;
  // A tick already due shows nothing more: a decoding pass still running may add pictures
  // from ahead of the clock (which a seek after the pause then drops), and one of them shown
  // would skip play forward.
  ++mTickGeneration;
  enableAudio(false);
  if (mListener.playingChanged) mListener.playingChanged(false);
}

void mvMoviePlayer::enableAudio(bool on) {
  if (on && mValidAudio) {
    // The callback holds the player until it is removed again.
    auto self = shared_from_this();
    mOutput->setOutputBlock([self](float* data, uint32_t frames, uint32_t channels) {
      self->audioCallbackFillData(data, frames, channels);
    });
    mOutput->play();
  } else {
    mOutput->pause();
    mOutput->setOutputBlock(nullptr);
  }
}

void mvMoviePlayer::setMoviePosition(float seconds) {
  const bool playMode = mPlaying;
  mPlaying = false;
  mDisableUpdateHUD = true;
  enableAudio(false);
  std::weak_ptr<mvMoviePlayer> weak = weak_from_this();
  mDispatcher->main().after(std::chrono::milliseconds(100), [weak, seconds, playMode] {
    if (auto self = weak.lock()) self->updatePosition(seconds, playMode);
  });
}

void mvMoviePlayer::updatePosition(float position, bool playMode) {
  freeBufferedFrames();
  auto d = decoder();
  if (!d || !mQueue) return;
  // Into 0 .. duration - 1, the lower bound last: a file shorter than a second seeks to 0.
  if (!std::isfinite(position)) position = 0;
  position = std::min(position, d->duration() - 1.0f);
  position = std::max(position, 0.0f);

  std::weak_ptr<mvMoviePlayer> weak = weak_from_this();
  std::weak_ptr<mvMovieDecoder> weakDecoder = d;
  auto dispatcher = mDispatcher;
  mSeeking = true;
  mQueue->async([weak, weakDecoder, position, playMode, dispatcher] {
    auto decoder = weakDecoder.lock();
    if (!decoder || !weak.lock()) return;
    decoder->setPosition(position);
    // The pictures at the target, decoded at once whether playing or not: the first tick
    // after the seek shows them, rather than finding the queues empty and waiting for the
    // whole minimum buffer. What a pass that ran before the seek added is dropped first.
    auto frames = decoder->decodeFrames(0);
    if (auto self = weak.lock()) {
      self->freeBufferedFrames();
      self->addFrames(frames);
    }
    dispatcher->main().async([weak, weakDecoder, playMode] {
      auto self = weak.lock();
      auto seeked = weakDecoder.lock();
      if (!self || !seeked) return;
      self->mSeeking = false;
      if (playMode) {
        self->setMoviePositionLocked(seeked->position());
        self->play();
      } else {
        self->mDisableUpdateHUD = false;
        self->setMoviePositionLocked(seeked->position());
        self->presentFrame();
        self->updateHUD();
      }
    });
  });
}

void mvMoviePlayer::selectSubtitleStream(int position, std::function<void(int)> done) {
  auto d = decoder();
  if (!d || !mQueue) return;
  auto dispatcher = mDispatcher;
  mQueue->async([d, position, done, dispatcher] {
    const int code = d->setSelectedSubtitleStream(position);
    if (done) dispatcher->main().async([done, code] { done(code); });
  });
}

void mvMoviePlayer::selectAudioStream(int position, std::function<void(int)> done) {
  auto d = decoder();
  if (!d || !mQueue) return;
  auto dispatcher = mDispatcher;
  mQueue->async([d, position, done, dispatcher] {
    const int code = d->setSelectedAudioStream(position);
    if (done) dispatcher->main().async([done, code] { done(code); });
  });
}

void mvMoviePlayer::asyncDecodeFrames() {
  if (mDecoding.exchange(true)) return;  // one pass at a time
  auto d = decoder();
  if (!d || !mQueue) {
    mDecoding = false;
    return;
  }
  // Local files decode at least 0.1 s a batch; a network source hands over every frame as
  // soon as it arrives.
  const float minimum = d->isNetwork() ? 0.0f : 0.1f;
  std::weak_ptr<mvMoviePlayer> weak = weak_from_this();
  std::weak_ptr<mvMovieDecoder> weakDecoder = d;
  const bool queued = mQueue->async([weak, weakDecoder, minimum] {
    for (;;) {
      float batch = minimum;
      {
        auto self = weak.lock();
        if (!self) return;
        // Nothing more while paused, or while the picture queue has no room for another.
        if (!self->mPlaying || !self->roomForPicture()) {
          self->mDecoding = false;
          return;
        }
        // A batch never reaches past the maximum duration or the queue's bytes by more than
        // one picture: the pictures queued beyond them would be memory held for nothing.
        batch = std::min(self->batchDuration(minimum),
                         std::max(0.0f, self->mMaxBufferedDuration - self->bufferedDuration()));
      }
      auto decoder = weakDecoder.lock();
      if (!decoder || !(decoder->validVideo() || decoder->validAudio())) break;
      auto frames = decoder->decodeFrames(batch);
      decoder.reset();
      auto self = weak.lock();
      if (!self || frames.empty() || !self->addFrames(frames)) break;
    }
    if (auto self = weak.lock()) self->mDecoding = false;
  });
  if (!queued) mDecoding = false;
}

bool mvMoviePlayer::addFrames(const mvMovieDecoder::Frames& frames) {
  if (mValidVideo) {
    std::lock_guard<std::mutex> lock(mVideoLock);
    for (const auto& frame : frames) {
      if (frame->type() == mvMovieFrameType::Video) {
        auto picture = std::static_pointer_cast<mvVideoFrame>(frame);
        mPictureBytes = picture->bytes();
        mPictureDuration = picture->duration;
        mBufferedBytes += mPictureBytes;
        mPeakBufferedBytes = std::max(mPeakBufferedBytes, mBufferedBytes);
        mVideoFrames.push_back(std::move(picture));
        std::lock_guard<std::mutex> clock(mClockLock);
        mBufferedDuration += frame->duration;
      } else if (frame->type() == mvMovieFrameType::Subtitle) {
        mSubtitleFrames.push_back(std::static_pointer_cast<mvSubtitleFrame>(frame));
      }
    }
  }
  if (mValidAudio) {
    std::lock_guard<std::mutex> lock(mAudioLock);
    for (const auto& frame : frames) {
      if (frame->type() == mvMovieFrameType::Audio) {
        mAudioFrames.push_back(std::static_pointer_cast<mvAudioFrame>(frame));
        if (!mValidVideo) {
          std::lock_guard<std::mutex> clock(mClockLock);
          mBufferedDuration += frame->duration;
        }
      } else if (!mValidVideo && frame->type() == mvMovieFrameType::Artwork) {
        std::lock_guard<std::mutex> artwork(mArtworkLock);
        mArtworkFrame = std::static_pointer_cast<mvArtworkFrame>(frame);
      } else if (!mValidVideo && frame->type() == mvMovieFrameType::Subtitle) {
        std::lock_guard<std::mutex> video(mVideoLock);
        mSubtitleFrames.push_back(std::static_pointer_cast<mvSubtitleFrame>(frame));
      }
    }
  }
  return mPlaying && bufferedDuration() < mMaxBufferedDuration && roomForPicture();
}

void mvMoviePlayer::tick() {
  if (mIsActive && !mIsActive()) {
    pause();
    return;
  }
  auto d = decoder();
  if (!d) return;
  // Buffering ends with the minimum duration queued, or as many pictures as the queue's bytes
  // hold (seconds of large pictures never fit them), or at the end of the file.
  if (mBuffered && (bufferedDuration() > mMinBufferedDuration || d->isEOF() || !roomForPicture())) {
    mBuffered = false;
    mTickCorrectionStarted = false;
    if (mListener.bufferingChanged) mListener.bufferingChanged(false);
  }
  const float interval = mBuffered ? 0.0f : presentFrame();
  if (mPlaying) {
    size_t leftFrames = 0;
    if (mValidVideo) {
      std::lock_guard<std::mutex> lock(mVideoLock);
      leftFrames += mVideoFrames.size();
    }
    if (mValidAudio) {
      std::lock_guard<std::mutex> lock(mAudioLock);
      leftFrames += mAudioFrames.size();
    }
    if (leftFrames == 0) {
      if (d->isEOF()) {
        pause();
        updateHUD();
        if (mListener.ended) mListener.ended();
        return;
      }
      if (mMinBufferedDuration > 0 && !mBuffered) {
        mBuffered = true;
        if (mListener.bufferingChanged) mListener.bufferingChanged(true);
      }
    }
    if (leftFrames == 0 || !(bufferedDuration() > mMinBufferedDuration)) asyncDecodeFrames();
    const double correction = tickCorrection();
    const double next = std::max(static_cast<double>(interval) + correction, 0.01);
    const unsigned generation = mTickGeneration;
    std::weak_ptr<mvMoviePlayer> weak = weak_from_this();
    mDispatcher->main().after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(next)),
        [weak, generation] {
          auto self = weak.lock();
          if (self && self->mTickGeneration == generation) self->tick();
        });
  }
  if ((mTickCounter++) % 3 == 0) updateHUD();
}

float mvMoviePlayer::presentFrame() {
  float interval = 0;
  if (mValidVideo) {
    std::shared_ptr<mvVideoFrame> frame;
    {
      std::lock_guard<std::mutex> lock(mVideoLock);
      if (!mVideoFrames.empty()) {
        frame = mVideoFrames.front();
        mVideoFrames.pop_front();
        mBufferedBytes -= std::min(mBufferedBytes, frame->bytes());
        std::lock_guard<std::mutex> clock(mClockLock);
        mBufferedDuration -= frame->duration;
      }
    }
    if (frame) {
      if (mListener.presentVideo) mListener.presentVideo(frame);
      setMoviePositionLocked(frame->position);
      interval = frame->duration;
    }
  } else if (mValidAudio) {
    std::shared_ptr<mvArtworkFrame> artwork;
    {
      std::lock_guard<std::mutex> lock(mArtworkLock);
      artwork = std::move(mArtworkFrame);
      mArtworkFrame.reset();
    }
    if (artwork && mListener.presentArtwork) mListener.presentArtwork(artwork);
  }
  // Subtitles whose time has come.
  const float clock = moviePosition();
  std::vector<std::shared_ptr<mvSubtitleFrame>> due;
  {
    std::lock_guard<std::mutex> lock(mVideoLock);
    while (!mSubtitleFrames.empty() && mSubtitleFrames.front()->position <= clock) {
      due.push_back(mSubtitleFrames.front());
      mSubtitleFrames.pop_front();
    }
  }
  if (mListener.presentSubtitle) {
    for (const auto& subtitle : due) mListener.presentSubtitle(subtitle);
  }
  return interval;
}

double mvMoviePlayer::tickCorrection() {
  if (mBuffered) return 0;
  const double now = secondsOf(mDispatcher->clock()->now());
  const double position = moviePosition();
  if (!mTickCorrectionStarted) {
    mTickCorrectionStarted = true;
    mTickCorrectionTime = now;
    mTickCorrectionPosition = position;
    return 0;
  }
  const double correction = (position - mTickCorrectionPosition) - (now - mTickCorrectionTime);
  if (correction > 1.0 || correction < -1.0) {
    mTickCorrectionStarted = false;
    return 0;
  }
  return correction;
}

void mvMoviePlayer::audioCallbackFillData(float* data, uint32_t numFrames, uint32_t numChannels) {
  const size_t total = static_cast<size_t>(numFrames) * numChannels;
  if (mBuffered || numChannels == 0) {
    std::fill_n(data, total, 0.0f);
    return;
  }
  std::lock_guard<std::mutex> lock(mAudioLock);
  size_t filled = 0;
  while (filled < total) {
    if (!mCurrentAudioFrame) {
      while (!mAudioFrames.empty()) {
        std::shared_ptr<mvAudioFrame> frame = mAudioFrames.front();
        if (!mValidVideo) {
          mAudioFrames.pop_front();
          std::lock_guard<std::mutex> clock(mClockLock);
          mMoviePosition = frame->position;
          mBufferedDuration -= frame->duration;
        } else {
          const float delta = moviePosition() - frame->position;
          if (delta < -kAudioSyncTolerance) break;  // ahead of the picture: wait for it
          mAudioFrames.pop_front();
          if (delta > kAudioSyncTolerance && !mAudioFrames.empty()) continue;  // behind: drop
        }
        mCurrentAudioFrame = std::move(frame);
        mCurrentAudioFramePos = 0;
        break;
      }
    }
    if (!mCurrentAudioFrame) break;
    const std::vector<float>& samples = mCurrentAudioFrame->samples;
    assert(mCurrentAudioFramePos <= samples.size() && "the read offset stays inside the sound");
    const size_t count = std::min(total - filled, samples.size() - mCurrentAudioFramePos);
    std::memcpy(data + filled, samples.data() + mCurrentAudioFramePos, count * sizeof(float));
    filled += count;
    mCurrentAudioFramePos += count;
    mAudioClock = mCurrentAudioFrame->position +
                  mCurrentAudioFrame->duration * static_cast<float>(mCurrentAudioFramePos) /
                      static_cast<float>(std::max<size_t>(1, samples.size()));
    if (mCurrentAudioFramePos >= samples.size()) {
      mCurrentAudioFrame.reset();
      mCurrentAudioFramePos = 0;
    }
  }
  std::fill(data + filled, data + total, 0.0f);
}

void mvMoviePlayer::freeBufferedFrames() {
  {
    std::lock_guard<std::mutex> lock(mVideoLock);
    mVideoFrames.clear();
    mSubtitleFrames.clear();
    mBufferedBytes = 0;
  }
  {
    std::lock_guard<std::mutex> lock(mAudioLock);
    mAudioFrames.clear();
    mCurrentAudioFrame.reset();
    mCurrentAudioFramePos = 0;
  }
  std::lock_guard<std::mutex> clock(mClockLock);
  mBufferedDuration = 0;
}

void mvMoviePlayer::closeDecoder() {
  auto d = decoder();
  if (!d || !mQueue) return;
  mDecoderClosed = true;
  // On the decoding queue, after any pass that runs: the decoder is never closed under it.
  mQueue->async([d] { d->closeFile(); });
}

void mvMoviePlayer::didReceiveMemoryWarning() {
  if (mPlaying) {
    pause();
    freeBufferedFrames();
    if (mMaxBufferedDuration > 0) {
      mMinBufferedDuration = 0;
      mMaxBufferedDuration = 0;
      // The decoder has read as far as the dropped buffer reached: it goes back to the
      // clock, so that the dropped seconds are played rather than skipped.
      updatePosition(moviePosition(), true);
    } else {
      closeDecoder();
      if (mListener.alert) mListener.alert("Failure", "Out of memory", "Close");
    }
  } else {
    freeBufferedFrames();
    closeDecoder();
  }
}

void mvMoviePlayer::updateHUD() {
  if (mDisableUpdateHUD) return;
  auto d = decoder();
  if (!d || !mListener.updateHUD) return;
  mListener.updateHUD(moviePosition() - d->startTime(), d->duration());
}
