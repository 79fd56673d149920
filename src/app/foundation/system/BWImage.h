// Picture helpers of the application over platform::Image.
#pragma once

#include <optional>
#include <string>

#include "platform/image/Image.h"
#include "platform/image/TextMeasure.h"

namespace platform::ui {
class View;
struct Rect;
}  // namespace platform::ui

class BWImage {
 public:
  using Image = platform::Image;

  // A snapshot of the view and what it holds, at one pixel per point: its whole bounds, or
  // one rectangle of it (in the view's own points; outside the view stays transparent).
  static Image imageWithView(const platform::ui::View& view);
  static Image imageWithViewWithRect(const platform::ui::View& view,
                                     const platform::ui::Rect& rect);

  // The picture in the resources file "<name>.<type>"; nullopt when there is none.
  static std::optional<Image> imageResourceNamed(const std::string& name, const std::string& type);
  // The part of the bitmap inside the rectangle (bitmap coordinates).
  static Image imageInRect(const Image& image, const platform::Rect& rect);
  // The centred square whose side is the smaller dimension.
  static Image imageSquare(const Image& image);
  // Rotated clockwise into a picture as large as the rotated bounds.
  static Image imageRotatedByRadians(const Image& image, double radians);
  static Image imageRotatedByDegrees(const Image& image, double degrees);
  static Image imageWithScale(const Image& image, double scale);
  // Shrinks the picture until it just covers the size: scaled by the larger of the two
  // ratios target/actual when that is below 1, else the same image. One side may stay
  // larger than the target (for thumbnails that are cropped afterwards).
  static Image imageFitSize(const Image& image, platform::Size size);
  // Masked: dark parts of the mask show the picture, light parts hide it.
  static Image imageWithMask(const Image& image, const Image& mask);
  // The overlay drawn over the whole of the picture.
  static Image imageWithImage(const Image& image, const Image& overlay);
};
