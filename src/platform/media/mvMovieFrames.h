// The decoded pieces of a media file, as the video decoder hands them out: sound, pictures,
// a cover picture and subtitle texts. Plain values; times in seconds.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

enum class mvMovieFrameType { Audio = 0, Video = 1, Artwork = 2, Subtitle = 3 };
// RGB32: pictures ready for the drawing library, as the window's player shows them.
enum class mvVideoFrameFormat { RGB = 0, YUV = 1, RGB32 = 2 };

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
  // The bytes of the picture's pixels, what holding it in a queue costs.
  virtual size_t bytes() const = 0;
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
  size_t bytes() const override { return rgb.size(); }
  unsigned linesize = 0;
  std::vector<uint8_t> rgb;  // linesize x height bytes
};

// The bytes of one picture plane: a copy of its own, or a view into a decoded picture's
// buffer kept alive by `holder` (no copy when the decoder's rows are already unpadded).
class mvPlane {
 public:
  mvPlane() = default;
  void assign(const uint8_t* begin, const uint8_t* end) {
    mOwned.assign(begin, end);
    mHolder.reset();
    mData = mOwned.data();
    mSize = mOwned.size();
  }
  // `size` bytes of its own, to be written through the answer.
  uint8_t* allocate(size_t size) {
    mHolder.reset();
    mOwned.resize(size);
    mData = mOwned.data();
    mSize = size;
    return mOwned.data();
  }
  void share(std::shared_ptr<const void> holder, const uint8_t* data, size_t size) {
    mOwned.clear();
    mHolder = std::move(holder);
    mData = data;
    mSize = size;
  }
  const uint8_t* data() const { return mData; }
  size_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  const uint8_t* begin() const { return mData; }
  const uint8_t* end() const { return mData + mSize; }
  uint8_t operator[](size_t i) const { return mData[i]; }
  bool operator==(const mvPlane& other) const {
    return mSize == other.mSize && (mSize == 0 || std::memcmp(mData, other.mData, mSize) == 0);
  }
  bool operator!=(const mvPlane& other) const { return !(*this == other); }
  // A copy shares the held buffer; owned bytes are copied.
  mvPlane(const mvPlane& other) { *this = other; }
  mvPlane& operator=(const mvPlane& other) {
    if (this == &other) return *this;
    if (other.mHolder) {
      share(other.mHolder, other.mData, other.mSize);
    } else {
      assign(other.begin(), other.end());
    }
    return *this;
  }

 private:
  std::vector<uint8_t> mOwned;
  std::shared_ptr<const void> mHolder;
  const uint8_t* mData = nullptr;
  size_t mSize = 0;
};

// Planar 4:2:0 without row padding: luma width x height, each chroma plane
// (width / 2) x (height / 2), halves rounded down.
class mvVideoFrameYUV : public mvVideoFrame {
 public:
  mvVideoFrameYUV() : mvVideoFrame(mvVideoFrameFormat::YUV) {}
  size_t bytes() const override { return luma.size() + chromaB.size() + chromaR.size(); }
  // Samples span 0..255; otherwise luma spans 16..235 and chroma 16..240 (video range).
  bool fullRange = false;
  mvPlane luma;
  mvPlane chromaB;
  mvPlane chromaR;
};

// Opaque 32-bit pixels, each a word 0xFFRRGGBB in the machine's byte order (the drawing
// library's own form, drawn without conversion), in rows of `linesize` bytes: at least
// width x 4, a multiple of 4.
class mvVideoFrameRGB32 : public mvVideoFrame {
 public:
  mvVideoFrameRGB32() : mvVideoFrame(mvVideoFrameFormat::RGB32) {}
  size_t bytes() const override { return pixels.size(); }
  unsigned linesize = 0;
  mvPlane pixels;  // linesize x height bytes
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
