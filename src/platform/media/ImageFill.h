// Pictures reduced to fill a box: the scaling of thumbnails.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/image/Image.h"

namespace platform::media {

// A new picture of exactly width x height that the image covers: scaled by the larger of
// width/iw and height/ih and centred, so the overflow is cut equally on both sides.
// Empty for an empty image or a box without area.
Image scaleImageToFill(const Image& image, int width, int height);

// The picture file decoded upright (EXIF orientation applied) at a reduced size that
// still covers width x height where the picture is large enough: a large JPEG is reduced
// while it is decoded, so it never occupies its full size in memory. nullopt when the
// file cannot be read as a picture.
std::optional<Image> decodeImageFileCovering(const std::filesystem::path& path, int width,
                                             int height);

}  // namespace platform::media
