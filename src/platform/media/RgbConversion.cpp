#include "platform/media/RgbConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/dynload/FFmpegLibrary.h"

namespace dynload = platform::dynload;

namespace platform::media {

std::vector<std::uint8_t> convertToPackedRgb(SwsContext* scaler, const AVFrame* picture, int width,
                                             int height) {
  if (!scaler || !picture || width <= 0 || height <= 0) return {};
  // The scaler's converters take rows laid out as the library's own pictures are: each row
  // a whole number of the processor's widest vectors of pixels, and spare bytes after the
  // last. Its vector converters from planar YUV work in blocks of 16 pixels: into rows of
  // exactly width * 3 bytes they leave the last pixels of each row unwritten, or write up to
  // 15 pixels past the end of the last row, over whatever the heap holds there. So the
  // picture is converted into rows of that layout, which are then closed up in place.
  const std::size_t align = std::max<std::size_t>(1, dynload::ffmpeg().av_cpu_max_align());
  const std::size_t columns = (static_cast<std::size_t>(width) + align - 1) / align * align;
  const std::size_t packed = static_cast<std::size_t>(width) * 3;
  const std::size_t padded = columns * 3;
  const std::size_t rows = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> out(padded * rows + 16 + align - 1);
  std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
  const int linesizes[4] = {static_cast<int>(padded), 0, 0, 0};
  const int made = dynload::ffmpeg().sws_scale(scaler, picture->data, picture->linesize, 0,
                                               picture->height, planes, linesizes);
  if (made != height) return {};
  for (std::size_t row = 1; row < rows && padded != packed; ++row) {
    std::memmove(out.data() + row * packed, out.data() + row * padded, packed);
  }
  out.resize(packed * rows);
  return out;
}

int rgb32Linesize(int width) {
  const std::size_t align = std::max<std::size_t>(64, dynload::ffmpeg().av_cpu_max_align());
  const std::size_t bytes = (static_cast<std::size_t>(std::max(1, width)) + 15) / 16 * 16 * 4;
  return static_cast<int>((bytes + align - 1) / align * align);
}

size_t rgb32BufferSize(int linesize, int height) {
  return static_cast<std::size_t>(linesize) * static_cast<std::size_t>(std::max(0, height)) + 64;
}

bool convertToRgb32(SwsContext* scaler, const AVFrame* picture, int height, std::uint8_t* out,
                    int linesize) {
  if (!scaler || !picture || !out || height <= 0 || linesize <= 0) return false;
  std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
  const int linesizes[4] = {linesize, 0, 0, 0};
  return dynload::ffmpeg().sws_scale(scaler, picture->data, picture->linesize, 0, picture->height,
                                     planes, linesizes) == height;
}

}  // namespace platform::media
