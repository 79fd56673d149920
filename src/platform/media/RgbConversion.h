// Decoded pictures turned into RGB rows, for the video player's screen and for images.
#pragma once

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

}  // namespace platform::media
