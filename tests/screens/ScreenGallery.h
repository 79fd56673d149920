// Where the screens' tests leave their pictures (the build tree's gallery-png/screens/<area>)
// and the check that a picture shows something.
#pragma once

#include <filesystem>
#include <string>

#include "platform/image/Image.h"

namespace screen_gallery {

inline std::filesystem::path folder(const std::string& area) {
  auto dir = std::filesystem::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / area;
  std::filesystem::create_directories(dir);
  return dir;
}

// The colours of a few points of the picture differ: it is not blank.
inline bool showsSomething(const platform::Image& image) {
  if (image.empty()) return false;
  const auto first = image.pixel(image.width() / 2, image.height() / 2);
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) {
      if (!(image.pixel(x, y) == first)) return true;
    }
  }
  return false;
}

}  // namespace screen_gallery
