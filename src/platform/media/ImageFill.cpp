/*
 * Scales pictures to cover a box and picks a reduced decoding size for picture files. The two
 * functions can be used in turn: decodeImageFileCovering keeps the decoded picture small, and
 * scaleImageToFill then cuts it to the exact box.
 */
#include "platform/media/ImageFill.h"

#include <algorithm>
#include <cmath>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace platform::media {

Image scaleImageToFill(const Image& image, int width, int height) {
  if (image.empty() || width <= 0 || height <= 0) return {};
  const double iw = image.width();
  const double ih = image.height();
  // A 400x200 image for a 100x100 box has factors 0.25 and 0.5; 0.5 draws it at 200x100, and the
  // crop then starts at x = 50.
  const double factor = std::max(width / iw, height / ih);
  // The drawn size, never below the box so the crop is always whole.
  const int drawnWidth = std::max(width, static_cast<int>(std::lround(iw * factor)));
  const int drawnHeight = std::max(height, static_cast<int>(std::lround(ih * factor)));
  Image drawn = (drawnWidth == image.width() && drawnHeight == image.height())
                    ? image
                    : image.scaledTo(drawnWidth, drawnHeight);
  if (drawn.empty()) return {};
  // With an odd overflow the division rounds down, so the spare pixel is cut on the right or
  // bottom.
  const int x = (drawnWidth - width) / 2;
  const int y = (drawnHeight - height) / 2;
  return drawn.crop(Rect{static_cast<double>(x), static_cast<double>(y),
                         static_cast<double>(width), static_cast<double>(height)});
}

std::optional<Image> decodeImageFileCovering(const std::filesystem::path& path, int width,
                                             int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  int fileWidth = 0;
  int fileHeight = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &fileWidth, &fileHeight) || fileWidth <= 0 ||
      fileHeight <= 0) {
    return std::nullopt;
  }
  const int shorter = std::min(fileWidth, fileHeight);
  const int longer = std::max(fileWidth, fileHeight);
  const int box = std::max(width, height);
  if (shorter <= box) return Image::decodeFile(path);
  // Bound the longer side so the shorter one still covers the box in either orientation.
  const double side = std::ceil(static_cast<double>(box) * longer / shorter);
  // A 4000x3000 file for a 200x100 box gives ceil(200 * 4000 / 3000) = 267, which leaves the
  // shorter side at about 200.
  const int maxSide = static_cast<int>(std::min<double>(side, longer));
  return Image::decodeFileAtSize(path, maxSide, maxSide);
}

}  // namespace platform::media
