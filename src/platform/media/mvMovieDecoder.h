// One media file (or network stream) turned into decoded frames for the video player:
// pictures as planar YUV 4:2:0, packed RGB or the drawing library's 32-bit pixels, sound as
// interleaved floats at the audio output's rate and channel count, a cover picture as its stored
// bytes, and subtitle texts of a selected track. Decodes in batches of a requested duration, seeks,
// and describes the file.
//
// Local files open with the file protocol and the ordinary container demuxers only (a
// received "video" that is really a playlist reaches nothing else). A path counts as a
// network source only when it begins with a URL scheme other than "file".
//
// Threads: open, decode, seek, stream selection and close run on one thread at a time (the
// player's decoding queue). position, isEOF, duration and the validity flags may be read
// from any thread meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/media/mvMovieFrames.h"

class mvAudioManager;

// Open errors: code and message (the message is the key of the strings table).
enum mvMovieError : int {
  mvMovieErrorNone = 0,
  mvMovieErrorOpenFile = 1,
  mvMovieErrorStreamInfoNotFound = 2,
  mvMovieErrorStreamNotFound = 3,
  mvMovieErrorCodecNotFound = 4,
  mvMovieErrorOpenCodec = 5,
  mvMovieErrorAllocateFrame = 6,
  mvMovieErrorSetupScaler = 7,
  mvMovieErrorReSampler = 8,
  mvMovieErrorUnsupported = 9,
};

struct mvMovieDecoderError {
  static constexpr const char* kDomain = "com.kestra.movie";
  int code = 0;
  std::string message;
};

// The untranslated message of an open error code.
const char* mvMovieErrorMessage(int code);

// True when `path` begins with a URL scheme other than "file" (letters, digits, "+-."
// after a first letter, then ":"); a local path that holds a colon is not a network source.
bool mvMovieIsNetworkPath(const std::string& path);

class mvMovieDecoder {
 public:
  using Frames = std::vector<std::shared_ptr<mvMovieFrame>>;
  using InterruptCallback = std::function<bool()>;

  // Pictures larger than this many pixels are not decoded (the file gives an open error).
  static constexpr uint64_t kMaxPicturePixels = 64ull * 1024 * 1024;
  // Packets read at most in one batch: a file of endless empty packets still hands control
  // back to the player between batches.
  static constexpr int kMaxPacketsPerBatch = 4096;

  // The audio output whose rate and channel count sound is converted to (the shared one
  // when none is given).
  explicit mvMovieDecoder(mvAudioManager* output = nullptr);
  ~mvMovieDecoder();
  mvMovieDecoder(const mvMovieDecoder&) = delete;
  mvMovieDecoder& operator=(const mvMovieDecoder&) = delete;

  // True when a video or an audio stream opened; otherwise `error` (when given) receives
  // the code and message and nothing stays open.
  bool openFileError(const std::string& path, mvMovieDecoderError* error = nullptr);
  void closeFile();

  // One batch: frames until their counted duration exceeds `minDuration` (pictures count,
  // or sound when there is no picture), ending on a packet boundary. Empty without an open
  // stream. At the end of the file the frames still held by the decoders are drained, a batch
  // at a time like the others (frame threads hold a picture each, and a 4K picture is 12 MiB);
  // isEOF becomes true with the last of them.
  Frames decodeFrames(float minDuration);

  float position() const { return mPosition; }
  // Moves to `seconds` (below 0 counts as 0): the reader goes to the key frame at or
  // before it and the frames before it are decoded and dropped, so the next frames begin
  // at the target. Clears isEOF.
  void setPosition(float seconds);

  float duration() const;  // 3.4028235e38 when unknown, 0 when not open
  float startTime() const;
  unsigned frameWidth() const { return mFrameWidth; }
  unsigned frameHeight() const { return mFrameHeight; }
  float fps() const { return mFps; }
  // The clockwise angle (0, 90, 180, 270) by which pictures are turned to be shown upright.
  int rotation() const { return mRotation; }
  bool validVideo() const { return mVideoStream >= 0; }
  bool validAudio() const { return mAudioStream >= 0; }
  bool validSubtitles() const { return mSubtitleStream >= 0; }
  bool isEOF() const { return mEOF; }
  bool isNetwork() const { return mIsNetwork; }
  const std::string& path() const { return mPath; }

  bool disableDeinterlacing() const { return mDisableDeinterlacing; }
  void setDisableDeinterlacing(bool value) { mDisableDeinterlacing = value; }
  void setInterruptCallback(InterruptCallback callback) { mInterruptCallback = std::move(callback); }
  bool interruptDecoder() const { return mInterruptCallback && mInterruptCallback(); }

  // YUV is granted when asked for and the pictures are 4:2:0; RGB32 whenever a video stream is
  // open; otherwise RGB. True when the format asked for was granted.
  bool setupVideoFrameFormat(mvVideoFrameFormat format);
  // Converted pictures (RGB, RGB32) come at `width` x `height` pixels, scaled in the pass that
  // converts them: the size they are shown at, so that whoever shows them copies rather than
  // scales. 0 x 0, the default, keeps them at their own size; a size above kMaxPicturePixels
  // counts as 0 x 0. Any thread: the next picture follows it.
  void setVideoFrameSize(unsigned width, unsigned height) {
    const bool fits = static_cast<uint64_t>(width) * height <= kMaxPicturePixels;
    mOutFrameWidth = fits ? width : 0;
    mOutFrameHeight = fits ? height : 0;
  }

  unsigned subtitleStreamsCount() const { return static_cast<unsigned>(mSubtitleStreams.size()); }
  unsigned audioStreamsCount() const { return static_cast<unsigned>(mAudioStreams.size()); }
  // Positions in the lists of audio and subtitle streams (-1 none).
  int selectedAudioStream() const;
  // Closes the audio stream and opens the one at `position`; the open error's code (0 when
  // it opened).
  int setSelectedAudioStream(int position);
  int selectedSubtitleStream() const;
  // Closes the subtitle stream and, unless -1, opens the one at `position`; 9 for a picture
  // subtitle track, which stays closed.
  int setSelectedSubtitleStream(int position);

  // "format", "bitrate", "metadata", "video", "audio", "subtitles"; built once.
  const Json::Value& info();

  struct State;  // the library's objects

 private:
  int openInput(const std::string& path);
  int openVideoStream(int index);
  int openAudioStream(int index);
  int openSubtitleStream(int index);
  void closeVideoStream();
  void closeAudioStream();
  void closeSubtitleStream();
  void decodePacket(int streamIndex, Frames& out, float& counted, bool& finished);
  // Takes what the decoders still hold at the end of the file, until the batch is finished;
  // true once both are empty.
  bool drain(Frames& out, float& counted, bool& finished);
  // Hands the stream's decoded frames on; with `untilFinished`, stops once the batch is. The
  // library's answer that ended it (EAGAIN: it wants more input; EOF: it is drained).
  int receiveFrames(int streamIndex, Frames& out, float& counted, bool& finished,
                    bool untilFinished);
  void handleVideoFrame(Frames& out, float& counted, bool& finished);
  void presentPicture(struct AVFrame* picture, Frames& out, float& counted, bool& finished);
  void handleAudioFrame(Frames& out, float& counted, bool& finished);
  bool keepAfterSeek(float position, float duration) const;

  mvAudioManager* mOutput;
  std::unique_ptr<State> mState;
  std::atomic<float> mPosition{0};
  std::atomic<bool> mEOF{false};
  std::atomic<int> mVideoStream{-1};
  std::atomic<int> mAudioStream{-1};
  std::atomic<int> mSubtitleStream{-1};
  std::atomic<int> mArtworkStream{-1};
  std::atomic<unsigned> mFrameWidth{0};
  std::atomic<unsigned> mFrameHeight{0};
  std::atomic<unsigned> mOutFrameWidth{0};
  std::atomic<unsigned> mOutFrameHeight{0};
  std::atomic<float> mFps{0};
  std::atomic<int> mRotation{0};
  std::atomic<float> mDuration{0};
  std::atomic<float> mStartTime{0};
  bool mIsNetwork = false;
  std::string mPath;
  bool mDisableDeinterlacing = false;
  InterruptCallback mInterruptCallback;
  mvVideoFrameFormat mFormat = mvVideoFrameFormat::RGB;
  float mVideoTimeBase = 0.04f;
  float mAudioTimeBase = 0.025f;
  std::vector<int> mVideoStreams, mAudioStreams, mSubtitleStreams;
  int mAssFieldCount = -1;
  bool mHaveInfo = false;
  Json::Value mInfo;
  // After a seek: frames that end at or before this time are dropped (-1: none).
  float mSeekTarget = -1;
  float mBatchMinimum = 0;  // of the batch being decoded
};
