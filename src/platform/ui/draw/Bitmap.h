// Pixels to draw into and to draw from: rows of 32-bit premultiplied pixels (alpha in the top
// byte, red in the third), the form the drawing library works in. A bitmap is a handle: copies
// share the pixels (drawing into one shows in all). Pictures (platform::Image, plain alpha)
// come in and go out through it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/image/Image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

class Bitmap {
 public:
  Bitmap() = default;
  // Transparent pixels; an empty bitmap when they cannot be had (too large, a side of 0).
  Bitmap(int width, int height);
  // Drawing into these rows of the same form (a window's own pixels), which the caller keeps
  // alive while the bitmap and its copies are; empty when the library cannot draw into them.
  static Bitmap over(unsigned char* pixels, int width, int height, int stride);
  // Drawing from these rows of opaque pixels (the top byte of each is not read), without a
  // copy: a decoded video picture. `owner` keeps them alive for as long as the bitmap or what
  // the library made of it lives. Never drawn into. Empty when the library cannot draw from
  // them.
  static Bitmap opaqueFrom(const unsigned char* pixels, int width, int height, int stride,
                           std::shared_ptr<const void> owner);
  // The picture's pixels, premultiplied; empty for an empty picture.
  static Bitmap fromImage(const platform::Image& image);
  // Takes over one reference of the library's image surface (the drawing concern's files).
  static Bitmap adopt(cairo_surface_t* surface);
  ~Bitmap();
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;

  bool empty() const { return !mSurface; }
  int width() const;
  int height() const;
  // Bytes from one row to the next.
  int stride() const;
  // The rows, as drawn so far (drawing pending in the library is finished first).
  const unsigned char* data() const;
  // The pixels with plain alpha; empty for an empty bitmap.
  platform::Image toImage() const;
  bool writePng(const char* path) const;

  // Rows changed behind the library's back (a move of pixels): it reads them anew.
  unsigned char* mutableData();
  void changed(int x, int y, int width, int height);

  cairo_surface_t* surface() const { return mSurface; }

 private:
  cairo_surface_t* mSurface = nullptr;
};

}  // namespace platform::ui
