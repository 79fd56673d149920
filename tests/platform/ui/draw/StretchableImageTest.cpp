// A stretchable picture drawn at several sizes and with several caps: each drawing shows the
// nine parts where they belong, whatever was drawn before from the same picture.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image/Image.h"
#include "platform/ui/draw/Bitmap.h"
#include "platform/ui/draw/Painter.h"
#include "platform/ui/draw/UiImage.h"

namespace platform::ui {
namespace {

// 12 x 12 pixels at scale 2 (6 x 6 points) in nine bands of 4 pixels (2 points), each its own
// colour: the corners, the edges and the middle tell apart where each part lands.
const std::uint32_t kColours[3][3] = {{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},
                                      {0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu},
                                      {0xFF800000u, 0xFF008000u, 0xFF000080u}};

platform::Image ninePartPicture() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 12, 12);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t c = kColours[i][j];
      cairo_set_source_rgb(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0,
                           (c & 255) / 255.0);
      cairo_rectangle(cr, j * 4, i * 4, 4, 4);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  std::vector<std::uint8_t> png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* out, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  return *platform::Image::decode(png);
}

// The picture drawn at width x height points into a surface of twice as many pixels, at
// (2, 3) points from its corner.
struct Drawing {
  int width, height;
  Bitmap bitmap;
  Drawing(const UiImage& picture, double w, double h)
      : width(int(w * 2) + 10), height(int(h * 2) + 10), bitmap(width, height) {
    Painter p(bitmap);
    p.scale(2, 2);
    picture.draw(p, {2, 3, w, h});
  }
  std::uint32_t pixel(int x, int y) const {
    std::uint32_t p;
    std::memcpy(&p, bitmap.data() + y * bitmap.stride() + x * 4, 4);
    return p;
  }
  bool operator==(const Drawing& other) const {
    if (width != other.width || height != other.height) return false;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (pixel(x, y) != other.pixel(x, y)) return false;
      }
    }
    return true;
  }
};

TEST(StretchableImage, EachSizeAndCapsDrawsItsOwnNineParts) {
  const platform::Image bitmap = ninePartPicture();
  auto source = std::make_shared<UiImage>(bitmap, "nine", 2);
  auto wide = source->stretchable(2, 2);
  auto thin = source->stretchable(1, 1);

  // Where the parts land at 40 x 20 points from (2, 3): corners of 2 points, edges and the
  // middle stretched between them.
  const Drawing first(*wide, 40, 20);
  const struct {
    int x, y, i, j;
  } parts[] = {
      {5, 7, 0, 0},  {45, 7, 0, 1},  {83, 7, 0, 2},   // the top row of parts
      {5, 25, 1, 0}, {45, 25, 1, 1}, {83, 25, 1, 2},  // the middle row
      {5, 44, 2, 0}, {45, 44, 2, 1}, {83, 44, 2, 2},  // the bottom row
  };
  for (const auto& p : parts) {
    EXPECT_EQ(first.pixel(p.x, p.y), kColours[p.i][p.j]) << p.x << "," << p.y;
  }
  EXPECT_EQ(first.pixel(3, 5), 0u);  // outside the rectangle nothing is drawn
  EXPECT_EQ(first.pixel(84, 46), 0u);

  // Each drawing equals a picture's first drawing at its size and caps, whatever the same
  // source drew before: another size, other caps, the first size again.
  auto fresh = [&](double cap) {
    return std::make_shared<UiImage>(bitmap, "nine", 2)->stretchable(cap, cap);
  };
  const struct {
    std::shared_ptr<UiImage> picture;
    double cap, w, h;
  } drawings[] = {
      {wide, 2, 60, 10}, {thin, 1, 40, 20}, {wide, 2, 40, 20}, {thin, 1, 60, 10}, {wide, 2, 41, 19},
  };
  for (const auto& d : drawings) {
    EXPECT_TRUE(Drawing(*d.picture, d.w, d.h) == Drawing(*fresh(d.cap), d.w, d.h))
        << "caps " << d.cap << " at " << d.w << " x " << d.h;
  }
  EXPECT_TRUE(Drawing(*wide, 40, 20) == first);

  // Turned, the parts are drawn one by one: the corner still lands at the rectangle's corner.
  Bitmap s(100, 100);
  {
    Painter p(s);
    p.translate(100, 0);
    p.rotate(M_PI / 2);  // x runs down, y runs left
    wide->draw(p, {0, 0, 40, 20});
  }
  std::uint32_t turned;
  std::memcpy(&turned, s.data() + 1 * s.stride() + 98 * 4, 4);
  EXPECT_EQ(turned, kColours[0][0]);
}

}  // namespace
}  // namespace platform::ui
