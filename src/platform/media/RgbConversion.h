// Decoded pictures turned into RGB rows, for the video player's screen and for images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace platform::media {

// `picture` converted by `scaler` (made for the picture's size and pixel format, to RGB24 at
// width x height) into rows of width * 3 bytes laid end to end, the top row first. Empty when
// the scaler gives fewer rows than that.
std::vector<std::uint8_t> convertToPackedRgb(SwsContext* scaler, const AVFrame* picture, int width,
                                             int height);

// Bytes from one row of 32-bit pixels to the next for a picture `width` pixels wide: whole
// blocks of the converters' 16 pixels, and a multiple of the processor's widest vectors.
int rgb32Linesize(int width);
// Bytes a buffer for `height` such rows holds: the rows and the few the converters may touch
// past the last one.
size_t rgb32BufferSize(int linesize, int height);
// `picture` converted by `scaler` (made for the picture's size and pixel format, to
// AV_PIX_FMT_RGB32 at `height` rows) into `out`, of rgb32BufferSize bytes. False when the
// scaler gives fewer rows.
bool convertToRgb32(SwsContext* scaler, const AVFrame* picture, int height, std::uint8_t* out,
                    int linesize);

}  // namespace platform::media
