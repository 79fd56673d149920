/*
 * Holds a decoded picture in a reference-counted GdkPixbuf and offers decoding, geometry,
 * compositing and encoding on it. Encoded input goes through load, which feeds a GdkPixbufLoader
 * piece by piece while onSizePrepared limits or reduces the size before the pixels are allocated.
 * Operations leave their source as it is and return another Image; copies share one pixbuf, and
 * its pixels are not written once adopt has taken it. Failure shows as an empty Image, or as no
 * value where an optional is returned. Rotation and overlaying are drawn with ui::Painter on a
 * ui::Bitmap, the other operations work on the pixbuf itself.
 */
#include "platform/image/Image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/ui/draw/Bitmap.h"
#include "platform/ui/draw/Painter.h"

namespace platform {

namespace {

// A pixbuf is a GObject with a reference count, so it is let go with g_object_unref and not with
// delete.
struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// Shared between load and its signal handler: the box goes in, tooLarge comes back. It lives on
// load's stack.
struct LoaderRequest {
  // The box the upright picture must fit; 0 x 0: full size.
  int maxWidth = 0;
  int maxHeight = 0;
  bool tooLarge = false;
};

// Runs when the loader has read the picture's dimensions and has not yet allocated its pixels,
// which is the moment when a smaller size can still be asked for.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* request = static_cast<LoaderRequest*>(data);
  if (width <= 0 || height <= 0) return;
  int w = width;
  int h = height;
  if (request->maxWidth > 0 && request->maxHeight > 0) {
    // The orientation is known only once decoded: the picture is reduced as little as either
    // way up needs, so it still fills the box however it turns out to stand.
    const double W = request->maxWidth, H = request->maxHeight;
    // Each value is the reduction that makes one way up fit. For 4000 x 3000 in a box of 1000 x
    // 500 it is 6 as stored and 8 turned; 6 is used, giving 667 x 500. If the picture then proves
    // to be turned, fitWithin does the rest.
    const double asStored = std::max(w / W, h / H);
    const double turned = std::max(h / W, w / H);
    const double reduce = std::min(asStored, turned);
    // A picture that already fits one way up is left alone; nothing is enlarged here.
    if (reduce > 1) {
      // At least 1, since the short side of a very long picture would otherwise round to 0.
      w = std::max(1, static_cast<int>(std::lround(w / reduce)));
      h = std::max(1, static_cast<int>(std::lround(h / reduce)));
    }
  }
  // Only the JPEG decoder reduces while it decodes (down to 1/8 of each side); every other
  // one holds the full picture first, so its full size counts.
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  // The name is a newly allocated string and must be freed; g_free accepts the null left when the
  // format is unknown.
  gchar* formatName = format ? gdk_pixbuf_format_get_name(format) : nullptr;
  bool reducesWhileDecoding = formatName && std::string(formatName) == "jpeg";
  g_free(formatName);
  // Widened before multiplying, because the product of two int sides can exceed an int.
  std::uint64_t original = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // An eighth of each side is a 64th of the pixels, hence the factor. The size after reduction is
  // tested as well, so a JPEG must meet both limits.
  std::uint64_t allowed = Image::kMaxDecodedPixels * (reducesWhileDecoding ? 64 : 1);
  if (original > allowed ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > Image::kMaxDecodedPixels) {
    // A size of zero makes the format's decoder stop before it allocates the picture.
    request->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (w != width || h != height) gdk_pixbuf_loader_set_size(loader, w, h);
}

// Feeds the bytes produced by next() to a loader; an upright image or nullopt.
template <typename Next>
std::optional<Image> load(Next next, int maxWidth, int maxHeight) {
  // The handler gets a pointer to this local, so it must outlive the connection, which is cut
  // before the function returns.
  LoaderRequest request;
  request.maxWidth = maxWidth;
  request.maxHeight = maxHeight;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &request);
  bool ok = true;
  bool any = false;
  std::vector<std::uint8_t> chunk;
  // next() returns false at the end of its data. The tooLarge test stops the feeding as soon as
  // the handler has refused the picture.
  while (ok && !request.tooLarge && next(&chunk)) {
    if (chunk.empty()) continue;
    // Tells input without a single byte from a picture; the former gives no image.
    any = true;
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, chunk.data(), chunk.size(), &error)) ok = false;
    if (error) g_error_free(error);
  }
  GError* error = nullptr;
  // Closing is needed on failure too: a loader must be closed before its last reference goes. It
  // also makes the decoder finish what it still holds, so an error can first show here.
  if (!gdk_pixbuf_loader_close(loader, &error)) ok = false;
  if (error) g_error_free(error);
  std::optional<Image> result;
  if (ok && any && !request.tooLarge) {
    // This reference belongs to the loader and is not released here. The one handed to adopt is
    // separate, so the picture survives the unref of the loader below.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (decoded) {
      // A new reference: the image itself, or a turned copy when it carries an orientation.
      result = Image::adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
    }
  }
  g_signal_handlers_disconnect_by_data(loader, &request);
  g_object_unref(loader);
  // Adopting null gives an empty Image; callers get no value in its place.
  if (result && result->empty()) return std::nullopt;
  return result;
}

// A dimension computed in floating point: exact values (up to rounding noise) are kept,
// anything else is rounded up so the whole picture fits.
int wholeSize(double value) {
  // Rotating 100 x 50 by 90 degrees leaves a cosine of about 6e-17 instead of 0. Without this
  // tolerance such noise could push a side of 50 up to 51.
  double nearest = std::round(value);
  if (std::fabs(value - nearest) < 1e-6) return static_cast<int>(nearest);
  return static_cast<int>(std::ceil(value));
}

std::optional<std::vector<std::uint8_t>> save(GdkPixbuf* pixbuf, const char* type,
                                              const char* key, const char* value) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The options are a variable argument list of key and value pairs ended by a null; without a key
  // the list is empty.
  gboolean ok = key ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, key, value,
                                                nullptr)
                    : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  if (error) g_error_free(error);
  if (!ok || !buffer) {
    g_free(buffer);
    return std::nullopt;
  }
  // Copied into a vector so that the caller need not know that the buffer has to go back through
  // g_free.
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer),
                                  reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return bytes;
}

}  // namespace

// Takes over the caller's reference without adding one, so the caller must not unref it
// afterwards. Null gives an empty Image, which lets callers pass on the result of a GdkPixbuf
// function unchecked.
Image Image::adopt(GdkPixbuf* pixbuf) {
  Image image;
  if (pixbuf) image.mPixbuf.reset(pixbuf, PixbufUnref());
  return image;
}

std::optional<Image> Image::decode(const std::uint8_t* data, std::size_t size) {
  // Fed in pieces, so that a picture refused for its size is not decoded any further.
  std::size_t offset = 0;
  return load(
      [&](std::vector<std::uint8_t>* chunk) {
        if (offset >= size) return false;
        // Pieces of 64 KiB: 150000 bytes are fed as 65536, 65536 and 18928.
        std::size_t n = std::min<std::size_t>(size - offset, 1 << 16);
        chunk->assign(data + offset, data + offset + n);
        offset += n;
        return true;
      },
      0, 0);
}

std::optional<Image> Image::decode(const std::vector<std::uint8_t>& data) {
  return decode(data.data(), data.size());
}

namespace {
std::optional<Image> loadFile(const std::filesystem::path& path, int maxWidth, int maxHeight) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return load(
      [&](std::vector<std::uint8_t>* chunk) {
        // Grown to full size for the read, then cut to what was read. The last, short read still
        // delivers its bytes; the one after it yields none and ends the input.
        chunk->resize(1 << 16);
        in.read(reinterpret_cast<char*>(chunk->data()), static_cast<std::streamsize>(chunk->size()));
        chunk->resize(static_cast<std::size_t>(in.gcount()));
        return !chunk->empty();
      },
      maxWidth, maxHeight);
}
}  // namespace

std::optional<Image> Image::decodeFile(const std::filesystem::path& path) {
  return loadFile(path, 0, 0);
}

std::optional<Image> Image::decodeFileAtSize(const std::filesystem::path& path, int maxWidth,
                                             int maxHeight) {
  // Must be refused here, because a box of 0 x 0 means full size to the loader.
  if (maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
  auto image = loadFile(path, maxWidth, maxHeight);
  if (!image) return image;
  // The loader's reduction is only a first step, made before the orientation was known; this
  // brings the upright picture into the box.
  return image->fitWithin(maxWidth, maxHeight);
}

Image Image::solid(int width, int height, Rgba colour, bool alpha) {
  if (width <= 0 || height <= 0) return {};
  // A colour that is not opaque forces an alpha channel, as its transparency would otherwise be
  // lost.
  bool withAlpha = alpha || colour.a != 255;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, withAlpha, 8, width, height);
  if (!pixbuf) return {};
  // gdk_pixbuf_fill wants red in the highest byte and alpha in the lowest: 255, 128, 0 with alpha
  // 255 is 0xff8000ff. The casts come before the shifts because a red of 128 or more shifted by 24
  // does not fit an int.
  guint32 value = (static_cast<guint32>(colour.r) << 24) | (static_cast<guint32>(colour.g) << 16) |
                  (static_cast<guint32>(colour.b) << 8) | colour.a;
  gdk_pixbuf_fill(pixbuf, value);
  return adopt(pixbuf);
}

Image Image::fromRgb(const std::uint8_t* rgb, std::size_t size, int width, int height,
                     std::size_t stride) {
  if (!rgb || width <= 0 || height <= 0) return {};
  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  // The last row need not be padded to the full stride: 2 x 2 pixels with a stride of 8 take 8 + 6
  // = 14 bytes.
  if (w * h > kMaxDecodedPixels || stride < w * 3 || stride * (h - 1) + w * 3 > size) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height);
  if (!pixbuf) return {};
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const auto rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (std::uint64_t y = 0; y < h; ++y) {
    // Copied row by row, since the pixbuf pads its rows as it likes and its rowstride may differ
    // from the source's.
    std::memcpy(pixels + y * rowstride, rgb + y * stride, w * 3);
  }
  return adopt(pixbuf);
}

int Image::width() const { return mPixbuf ? gdk_pixbuf_get_width(mPixbuf.get()) : 0; }
int Image::height() const { return mPixbuf ? gdk_pixbuf_get_height(mPixbuf.get()) : 0; }
bool Image::hasAlpha() const { return mPixbuf && gdk_pixbuf_get_has_alpha(mPixbuf.get()); }

// A position outside the picture, or an empty picture, reads as transparent black, so callers need
// no bounds check.
Rgba Image::pixel(int x, int y) const {
  if (!mPixbuf || x < 0 || y < 0 || x >= width() || y >= height()) return Rgba{0, 0, 0, 0};
  const guint8* p = gdk_pixbuf_read_pixels(mPixbuf.get()) +
                    static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(mPixbuf.get()) +
                    static_cast<std::ptrdiff_t>(x) * gdk_pixbuf_get_n_channels(mPixbuf.get());
  // Without alpha a pixel has three bytes and p[3] would lie beyond it, so 255 is given instead.
  return Rgba{p[0], p[1], p[2], hasAlpha() ? p[3] : static_cast<std::uint8_t>(255)};
}

Image Image::crop(const Rect& rect) const {
  // Written as negations so that a NaN size is refused too.
  if (!mPixbuf || !(rect.width > 0) || !(rect.height > 0)) return {};
  // The edges are rounded outwards, so a partly covered pixel is kept: x 1.2 with width 2.5 spans
  // 1.2 to 3.7 and yields columns 1 to 3. The result is then limited to the picture.
  double x0 = std::max(0.0, std::floor(rect.x));
  double y0 = std::max(0.0, std::floor(rect.y));
  double x1 = std::min(static_cast<double>(width()), std::ceil(rect.x + rect.width));
  double y1 = std::min(static_cast<double>(height()), std::ceil(rect.y + rect.height));
  if (!(x1 > x0) || !(y1 > y0)) return {};
  GdkPixbuf* sub =
      gdk_pixbuf_new_subpixbuf(mPixbuf.get(), static_cast<int>(x0), static_cast<int>(y0),
                               static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
  if (!sub) return {};
  // A sub-pixbuf only points into its parent's pixels. The copy gives the piece its own memory, so
  // that it does not keep the whole picture alive.
  GdkPixbuf* copy = gdk_pixbuf_copy(sub);
  g_object_unref(sub);
  return adopt(copy);
}

Image Image::square() const {
  if (!mPixbuf) return {};
  int side = std::min(width(), height());
  // Takes the middle; with an odd remainder the extra pixel is cut on the right or at the bottom.
  // For 101 x 50 the square starts at column 25.
  return crop(Rect{static_cast<double>((width() - side) / 2),
                   static_cast<double>((height() - side) / 2), static_cast<double>(side),
                   static_cast<double>(side)});
}

// Turns the picture about its centre on a canvas just large enough to hold all of it, so the size
// generally changes: 100 x 50 by 90 degrees becomes 50 x 100.
Image Image::rotated(double degrees) const {
  if (!mPixbuf || !std::isfinite(degrees)) return {};
  double radians = degrees * M_PI / 180.0;
  // Absolute values make the formula for the enclosing box valid in all four quadrants.
  double c = std::fabs(std::cos(radians));
  double s = std::fabs(std::sin(radians));
  int w = width();
  int h = height();
  int outW = std::max(1, wholeSize(w * c + h * s));
  int outH = std::max(1, wholeSize(w * s + h * c));
  const ui::Bitmap source = ui::Bitmap::fromImage(*this);
  ui::Bitmap target(outW, outH);
  if (source.empty() || target.empty()) return {};
  {
    ui::Painter p(target);
    // The order matters: the origin moves to the middle of the target, the axes turn about it, and
    // the source is then placed with its own middle there.
    p.translate(outW / 2.0, outH / 2.0);
    p.rotate(radians);
    p.paintBitmap(source, {-w / 2.0, -h / 2.0});
  }
  return target.toImage();
}

Image Image::flippedVertically() const {
  if (!mPixbuf) return {};
  // FALSE asks for a flip that exchanges top and bottom; TRUE would exchange left and right.
  return adopt(gdk_pixbuf_flip(mPixbuf.get(), FALSE));
}

Image Image::scaled(double factor) const {
  if (!mPixbuf || !(factor > 0) || !std::isfinite(factor)) return {};
  // Each side is rounded on its own and kept at 1 or more: 3 x 1 scaled by 0.5 becomes 2 x 1.
  return scaledTo(std::max(1, static_cast<int>(std::lround(width() * factor))),
                  std::max(1, static_cast<int>(std::lround(height() * factor))));
}

Image Image::scaledTo(int w, int h) const {
  if (!mPixbuf || w <= 0 || h <= 0) return {};
  // Enlarging is held to the same pixel limit as decoding; beyond it the result is empty.
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxDecodedPixels) return {};
  return adopt(gdk_pixbuf_scale_simple(mPixbuf.get(), w, h, GDK_INTERP_BILINEAR));
}

Image Image::fitWithin(int maxWidth, int maxHeight) const {
  if (!mPixbuf || maxWidth <= 0 || maxHeight <= 0) return {};
  // A picture that fits is returned as it is, sharing its pixels, and never enlarged.
  if (width() <= maxWidth && height() <= maxHeight) return *this;
  // The smaller ratio satisfies both sides: 500 x 667 in 1000 x 500 allows 2 and about 0.75, and
  // becomes 375 x 500.
  double scale = std::min(static_cast<double>(maxWidth) / width(),
                          static_cast<double>(maxHeight) / height());
  // Rounding could give 0 for a very thin picture, so the result is clamped between 1 and the box.
  int w = std::clamp(static_cast<int>(std::lround(width() * scale)), 1, maxWidth);
  int h = std::clamp(static_cast<int>(std::lround(height() * scale)), 1, maxHeight);
  return scaledTo(w, h);
}

Image Image::masked(const Image& mask) const {
  if (!mPixbuf || mask.empty()) return {};
  // Both pictures are read at the same coordinates below, so a mask of another size is first
  // stretched to this one, without regard to its proportions.
  Image stretched = mask.width() == width() && mask.height() == height()
                        ? mask
                        : mask.scaledTo(width(), height());
  if (stretched.empty()) return {};
  GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width(), height());
  if (!out) return {};
  guint8* dst = gdk_pixbuf_get_pixels(out);
  int stride = gdk_pixbuf_get_rowstride(out);
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      Rgba p = pixel(x, y);
      Rgba m = stretched.pixel(x, y);
      // Coverage: the mask's darkness, a transparent mask pixel counting as white.
      double luminance = (0.299 * m.r + 0.587 * m.g + 0.114 * m.b) / 255.0;
      // Opaque black gives 1 and keeps the pixel, white gives 0 and clears it.
      double darkness = (1.0 - luminance) * (m.a / 255.0);
      guint8* d = dst + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
      d[0] = p.r;
      d[1] = p.g;
      d[2] = p.b;
      // The picture's own alpha is multiplied and not replaced, so transparent parts stay
      // transparent. An opaque pixel under an opaque mask grey of 128 gets 255 - 128 = 127.
      d[3] = static_cast<guint8>(std::lround(p.a * darkness));
    }
  }
  return adopt(out);
}

// The result has this picture's size; the overlay is stretched over all of it.
Image Image::overlaid(const Image& overlay) const {
  if (!mPixbuf) return {};
  if (overlay.empty()) return *this;
  const ui::Bitmap base = ui::Bitmap::fromImage(*this);
  const ui::Bitmap top = ui::Bitmap::fromImage(overlay);
  ui::Bitmap target(width(), height());
  if (base.empty() || top.empty() || target.empty()) return {};
  {
    ui::Painter p(target);
    p.paintBitmap(base, {0, 0});
    // Set only after the base is painted, so it affects the overlay alone.
    p.scale(static_cast<double>(width()) / overlay.width(),
            static_cast<double>(height()) / overlay.height());
    p.paintBitmap(top, {0, 0}, true);
  }
  return target.toImage();
}

std::optional<std::vector<std::uint8_t>> Image::encodePng() const {
  if (!mPixbuf) return std::nullopt;
  return save(mPixbuf.get(), "png", nullptr, nullptr);
}

std::optional<std::vector<std::uint8_t>> Image::encodeJpeg(int quality) const {
  if (!mPixbuf) return std::nullopt;
  std::string q = std::to_string(std::clamp(quality, 0, 100));
  // JPEG has no alpha channel. A picture without one is saved directly, any other first goes
  // through a three-channel copy that takes the colours as stored and drops the alpha.
  if (!hasAlpha()) return save(mPixbuf.get(), "jpeg", "quality", q.c_str());
  GdkPixbuf* opaque = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width(), height());
  if (!opaque) return std::nullopt;
  guint8* dst = gdk_pixbuf_get_pixels(opaque);
  int stride = gdk_pixbuf_get_rowstride(opaque);
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      Rgba p = pixel(x, y);
      guint8* d = dst + static_cast<std::ptrdiff_t>(y) * stride + x * 3;
      d[0] = p.r;
      d[1] = p.g;
      d[2] = p.b;
    }
  }
  auto bytes = save(opaque, "jpeg", "quality", q.c_str());
  // This pixbuf was never adopted by an Image, so it is released by hand, whether or not saving
  // worked.
  g_object_unref(opaque);
  return bytes;
}

bool Image::savePng(const std::filesystem::path& path, files::WriteMode mode) const {
  auto bytes = encodePng();
  // Encoding comes first, so if it fails writeAtomically is not called for the path.
  return bytes && files::writeAtomically(path, *bytes, mode);
}

bool Image::saveJpeg(const std::filesystem::path& path, int quality, files::WriteMode mode) const {
  auto bytes = encodeJpeg(quality);
  return bytes && files::writeAtomically(path, *bytes, mode);
}

}  // namespace platform
