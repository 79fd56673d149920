/*
 * Loads pictures from the application's resources and forwards picture operations to the platform
 * image type. Only the fitting and the radian conversion compute anything here.
 */
#include "app/foundation/BWImage.h"

#include <algorithm>
#include <cmath>

#include "platform/paths/Resources.h"

// Gives nothing both when the resource is not found and when decodeFile yields no image.
std::optional<platform::Image> BWImage::imageResourceNamed(const std::string& name,
                                                           const std::string& type) {
  auto path = platform::Resources::find(name, type);
  if (!path) return std::nullopt;
  return Image::decodeFile(*path);
}

platform::Image BWImage::imageInRect(const Image& image, const platform::Rect& rect) {
  return image.crop(rect);
}

platform::Image BWImage::imageSquare(const Image& image) { return image.square(); }

platform::Image BWImage::imageRotatedByRadians(const Image& image, double radians) {
  return imageRotatedByDegrees(image, radians * 180.0 / M_PI);
}

platform::Image BWImage::imageRotatedByDegrees(const Image& image, double degrees) {
  return image.rotated(degrees);
}

platform::Image BWImage::imageWithScale(const Image& image, double scale) {
  return image.scaled(scale);
}

// Shrinks by the larger of the two ratios, so the result covers the size instead of lying inside
// it: 400x200 for 100x100 has ratios 0.25 and 0.5 and becomes 200x100. A smaller image is never
// enlarged.
platform::Image BWImage::imageFitSize(const Image& image, platform::Size size) {
  // Keeps an empty image out of the divisions below.
  if (image.empty()) return image;
  double factor = std::max(size.width / image.width(), size.height / image.height());
  return factor < 1 ? image.scaled(factor) : image;
}

platform::Image BWImage::imageWithMask(const Image& image, const Image& mask) {
  return image.masked(mask);
}

platform::Image BWImage::imageWithImage(const Image& image, const Image& overlay) {
  return image.overlaid(overlay);
}
