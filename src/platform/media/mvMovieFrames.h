// The decoded pieces of a media file, as the video decoder hands them out: sound, pictures,
// a cover picture and subtitle texts. Plain values; times in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class mvMovieFrameType { Audio = 0, Video = 1, Artwork = 2, Subtitle = 3 };
enum class mvVideoFrameFormat { RGB = 0, YUV = 1 };

class mvMovieFrame {
 public:
  virtual ~mvMovieFrame() = default;
  mvMovieFrameType type() const { return mType; }
  float position = 0;  // presentation time
  float duration = 0;

 protected:
  explicit mvMovieFrame(mvMovieFrameType type) : mType(type) {}

 private:
  mvMovieFrameType mType;
};

// Interleaved 32-bit float samples at the audio output's rate and channel count.
class mvAudioFrame : public mvMovieFrame {
 public:
  mvAudioFrame() : mvMovieFrame(mvMovieFrameType::Audio) {}
  std::vector<float> samples;
};

class mvVideoFrame : public mvMovieFrame {
 public:
  mvVideoFrameFormat format() const { return mFormat; }
  unsigned width = 0;
  unsigned height = 0;

 protected:
  explicit mvVideoFrame(mvVideoFrameFormat format)
      : mvMovieFrame(mvMovieFrameType::Video), mFormat(format) {}

 private:
  mvVideoFrameFormat mFormat;
};

// Packed R, G, B rows of `linesize` bytes.
class mvVideoFrameRGB : public mvVideoFrame {
 public:
  mvVideoFrameRGB() : mvVideoFrame(mvVideoFrameFormat::RGB) {}
  unsigned linesize = 0;
  std::vector<uint8_t> rgb;  // linesize x height bytes
};

// Planar 4:2:0 without row padding: luma width x height, each chroma plane
// (width / 2) x (height / 2), halves rounded down.
class mvVideoFrameYUV : public mvVideoFrame {
 public:
  mvVideoFrameYUV() : mvVideoFrame(mvVideoFrameFormat::YUV) {}
  // Samples span 0..255; otherwise luma spans 16..235 and chroma 16..240 (video range).
  bool fullRange = false;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chromaB;
  std::vector<uint8_t> chromaR;
};

// A cover picture's bytes as stored in the file (usually JPEG).
class mvArtworkFrame : public mvMovieFrame {
 public:
  mvArtworkFrame() : mvMovieFrame(mvMovieFrameType::Artwork) {}
  std::vector<uint8_t> picture;
};

class mvSubtitleFrame : public mvMovieFrame {
 public:
  mvSubtitleFrame() : mvMovieFrame(mvMovieFrameType::Subtitle) {}
  std::string text;
};
