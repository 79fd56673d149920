/*
 * Wraps a counted reference to a cairo image surface and converts between its premultiplied pixels
 * and the plain alpha of GdkPixbuf. The factories either make a surface, wrap rows owned elsewhere
 * or take over an existing one; where cairo fails to make one, the bitmap stays empty. Copies add
 * a reference and moves hand it on, so the pixels last until the last holder lets go. Code that
 * writes rows directly fetches them with mutableData() and reports the change with changed().
 */
#include "platform/ui/draw/Bitmap.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <utility>

namespace platform::ui {

namespace {

// A surface the library could make, or null (it hands back an object in an error state).
cairo_surface_t* usable(cairo_surface_t* s) {
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

}  // namespace

Bitmap::Bitmap(int width, int height) {
  if (width <= 0 || height <= 0) return;
  mSurface = usable(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

// Cairo also refuses a stride that does not suit the format, and the result is then empty.
Bitmap Bitmap::over(unsigned char* pixels, int width, int height, int stride) {
  Bitmap b;
  if (pixels && width > 0 && height > 0) {
    b.mSurface = usable(
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
  }
  return b;
}

Bitmap Bitmap::opaqueFrom(const unsigned char* pixels, int width, int height, int stride,
                          std::shared_ptr<const void> owner) {
  Bitmap b;
  if (!pixels || width <= 0 || height <= 0) return b;
  // The library reads opaque rows as they are and copies them where they are drawn at their
  // own size; it writes into a surface only when drawn into, which this one never is.
  b.mSurface = usable(cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(pixels), CAIRO_FORMAT_RGB24, width, height, stride));
  if (!b.mSurface) return b;
  // Cairo tells user data apart by the key's address, not its content, hence the static.
  static const cairo_user_data_key_t kOwner{};
  // A heap copy of the owner travels with the surface, which may outlive this bitmap through other
  // references. Cairo runs the deleter when the last one goes.
  auto* held = new std::shared_ptr<const void>(std::move(owner));
  if (cairo_surface_set_user_data(b.mSurface, &kOwner, held, [](void* data) {
        delete static_cast<std::shared_ptr<const void>*>(data);
      }) != CAIRO_STATUS_SUCCESS) {
    // Cairo does not call the deleter when attaching fails, so the copy is freed here and the
    // bitmap comes back empty.
    delete held;
    cairo_surface_destroy(b.mSurface);
    b.mSurface = nullptr;
  }
  return b;
}

// Adds no reference and does not check the surface's status; the destructor gives up the reference
// passed in.
Bitmap Bitmap::adopt(cairo_surface_t* surface) {
  Bitmap b;
  b.mSurface = surface;
  return b;
}

Bitmap Bitmap::fromImage(const platform::Image& image) {
  if (image.empty()) return {};
  GdkPixbuf* pixbuf = image.pixbuf();
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  Bitmap b(w, h);
  if (b.empty()) return b;
  unsigned char* out = b.mutableData();
  const int outStride = b.stride();
  const guint8* in = gdk_pixbuf_read_pixels(pixbuf);
  const int inStride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  for (int y = 0; y < h; ++y) {
    // Widened before multiplying, so that the offset of a far row does not overflow an int.
    const guint8* src = in + static_cast<std::ptrdiff_t>(y) * inStride;
    auto* dst = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * outStride);
    for (int x = 0; x < w; ++x, src += channels) {
      const unsigned a = alpha ? src[3] : 255u;
      // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100.
      const unsigned r = (src[0] * a + 127) / 255;
      const unsigned g = (src[1] * a + 127) / 255;
      const unsigned bl = (src[2] * a + 127) / 255;
      // Built as a whole number rather than byte by byte, because cairo defines the pixel as a
      // 32-bit value in the machine's own byte order.
      dst[x] = (a << 24) | (r << 16) | (g << 8) | bl;
    }
  }
  b.changed(0, 0, w, h);
  return b;
}

Bitmap::~Bitmap() {
  if (mSurface) cairo_surface_destroy(mSurface);
}

Bitmap::Bitmap(const Bitmap& other)
    : mSurface(other.mSurface ? cairo_surface_reference(other.mSurface) : nullptr) {}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this != &other) {
    cairo_surface_t* held = other.mSurface ? cairo_surface_reference(other.mSurface) : nullptr;
    if (mSurface) cairo_surface_destroy(mSurface);
    mSurface = held;
  }
  return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept : mSurface(std::exchange(other.mSurface, nullptr)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  // Without this test, moving a bitmap onto itself would release the surface and then keep the
  // pointer to it.
  if (this != &other) {
    if (mSurface) cairo_surface_destroy(mSurface);
    mSurface = std::exchange(other.mSurface, nullptr);
  }
  return *this;
}

int Bitmap::width() const { return mSurface ? cairo_image_surface_get_width(mSurface) : 0; }
int Bitmap::height() const { return mSurface ? cairo_image_surface_get_height(mSurface) : 0; }
int Bitmap::stride() const { return mSurface ? cairo_image_surface_get_stride(mSurface) : 0; }

const unsigned char* Bitmap::data() const {
  if (!mSurface) return nullptr;
  cairo_surface_flush(mSurface);
  return cairo_image_surface_get_data(mSurface);
}

// Flushing first brings pending drawing into the rows. After writing, call changed() for the area,
// or cairo may go on using what it cached of the old pixels.
unsigned char* Bitmap::mutableData() {
  if (!mSurface) return nullptr;
  cairo_surface_flush(mSurface);
  return cairo_image_surface_get_data(mSurface);
}

void Bitmap::changed(int x, int y, int width, int height) {
  if (mSurface) cairo_surface_mark_dirty_rectangle(mSurface, x, y, width, height);
}

platform::Image Bitmap::toImage() const {
  if (!mSurface) return {};
  const int w = width(), h = height();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!pixbuf) return {};
  const unsigned char* in = data();
  const int inStride = stride();
  // The top byte of an RGB24 pixel is undefined, so alpha is taken as 255 instead.
  const bool opaque = cairo_image_surface_get_format(mSurface) == CAIRO_FORMAT_RGB24;
  guint8* out = gdk_pixbuf_get_pixels(pixbuf);
  const int outStride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; ++y) {
    const auto* src =
        reinterpret_cast<const std::uint32_t*>(in + static_cast<std::ptrdiff_t>(y) * inStride);
    guint8* dst = out + static_cast<std::ptrdiff_t>(y) * outStride;
    for (int x = 0; x < w; ++x, dst += 4) {
      const std::uint32_t p = src[x];
      const unsigned a = opaque ? 255u : p >> 24;
      auto unpremultiply = [a](unsigned v) -> guint8 {
        // Alpha 0 holds no colour and would divide by zero. A stored 100 at alpha 128 gives 25564
        // / 128 = 199, so a 200 premultiplied by fromImage() comes back one lower. The cap stops a
        // channel greater than its alpha from wrapping round in the byte.
        return a == 0 ? 0 : static_cast<guint8>(std::min(255u, (v * 255 + a / 2) / a));
      };
      dst[0] = unpremultiply((p >> 16) & 0xff);
      dst[1] = unpremultiply((p >> 8) & 0xff);
      dst[2] = unpremultiply(p & 0xff);
      dst[3] = static_cast<guint8>(a);
    }
  }
  return platform::Image::adopt(pixbuf);
}

bool Bitmap::writePng(const char* path) const {
  return mSurface && cairo_surface_write_to_png(mSurface, path) == CAIRO_STATUS_SUCCESS;
}

}  // namespace platform::ui
