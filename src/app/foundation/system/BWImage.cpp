#include "app/foundation/system/BWImage.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/paths/Resources.h"

std::optional<platform::Image> BWImage::imageResourceNamed(const std::string& name,
                                                           const std::string& type) {
  auto path = platform::Resources::find(name, type);
  if (!path) return std::nullopt;
  // The resources are a fixed set of small pictures that lists show again and again (a row's
  // placeholder, a file type's icon): each is decoded once. Images never change their pixels,
  // so the copies handed out share one bitmap.
  static std::mutex mutex;
  static std::map<std::filesystem::path, Image> decoded;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = decoded.find(*path); found != decoded.end()) return found->second;
  }
  std::optional<Image> image = Image::decodeFile(*path);
  if (!image) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex);
  return decoded.emplace(*path, *image).first->second;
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

platform::Image BWImage::imageFitSize(const Image& image, platform::Size size) {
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
