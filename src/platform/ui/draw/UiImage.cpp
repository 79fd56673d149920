#include "platform/ui/draw/UiImage.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/dynload/RsvgLibrary.h"
#include "platform/log/PlatformLog.h"
#include "platform/paths/Resources.h"
#include "platform/ui/draw/Painter.h"
#include "platform/ui/view/UiThread.h"

namespace dynload = platform::dynload;

namespace platform::ui {
namespace {

std::mutex gMutex;
std::optional<std::filesystem::path> gFolder;
std::map<std::string, std::shared_ptr<UiImage>> gNamed;
std::set<std::string> gMissingLogged;
ImageFetch gFetch;

std::filesystem::path defaultFolder() { return platform::Resources::directory() / "images"; }

// A grey square with a magenta cross: never mistaken for real artwork.
platform::Image placeholderPicture() {
  platform::Image img = platform::Image::solid(32, 32, {200, 200, 200, 255}, true);
  GdkPixbuf* pb = img.pixbuf();
  int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int i = 0; i < 32; ++i) {
    for (int j : {i, 31 - i}) {
      guchar* p = px + i * stride + j * n;
      p[0] = 230; p[1] = 0; p[2] = 230;
    }
  }
  return img;
}

bool tooLarge(const std::filesystem::path& file) {
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h)) return true;
  return w <= 0 || h <= 0 || w > UiImage::kMaxSide || h > UiImage::kMaxSide;
}

}  // namespace

UiImage::UiImage(platform::Image image, std::string name, double scale)
    : mImage(std::move(image)), mName(std::move(name)), mScale(scale > 0 ? scale : 1) {}

UiImage::UiImage(Bitmap bitmap, std::string name, double scale)
    : mName(std::move(name)), mScale(scale > 0 ? scale : 1), mSurface(std::move(bitmap)) {}

struct UiImage::Vector {
  RsvgHandle* handle = nullptr;
  Size size;  // points
  ~Vector() {
    if (handle) g_object_unref(handle);
  }
};

// Pictures stretched to a size, by caps, raster scale and size in device pixels. Used from any
// thread that draws, so guarded.
struct UiImage::Composed {
  struct Entry {
    EdgeInsets caps;
    double scale = 0;  // pixels per point of the raster the parts came from
    int width = 0, height = 0;
    cairo_surface_t* surface = nullptr;
    std::uint64_t lastUse = 0;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  std::uint64_t clock = 0;
  ~Composed() {
    for (Entry& e : entries) cairo_surface_destroy(e.surface);
  }
};

UiImage::~UiImage() {
  if (mReduced) cairo_surface_destroy(mReduced);
  if (mVectorSurface) cairo_surface_destroy(mVectorSurface);
}

std::shared_ptr<UiImage> UiImage::fromSvg(const std::vector<std::uint8_t>& data, std::string name) {
  if (data.empty() || data.size() > kMaxSvgBytes) return nullptr;
  auto& rsvg = dynload::rsvg();
  GError* err = nullptr;
  RsvgHandle* handle = rsvg.rsvg_handle_new_from_data(data.data(), gsize(data.size()), &err);
  if (!handle) {
    if (err) g_error_free(err);
    return nullptr;
  }
  // A document's pixels are our points: 96 per inch, as SVG's own "px" is.
  rsvg.rsvg_handle_set_dpi(handle, 96);
  auto vector = std::make_shared<Vector>();
  vector->handle = handle;
  gdouble w = 0, h = 0;
  if (!rsvg.rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || !(w >= 1) || !(h >= 1) ||
      w > kMaxSide || h > kMaxSide) {
    return nullptr;
  }
  vector->size = {w, h};
  auto image = std::make_shared<UiImage>(platform::Image(), std::move(name), 2);
  image->mVector = std::move(vector);
  return image;
}

UiImage::Raster UiImage::raster(double scale) const {
  if (!mVector) {
    cairo_surface_t* s = surface();
    return {s, double(mSurface.width()), double(mSurface.height()), mScale};
  }
  // Quarter steps: a picture drawn at slightly different sizes is made once.
  scale = std::clamp(std::ceil(scale * 4) / 4, 0.25, 8.0);
  if (!mVectorSurface || mVectorSurfaceScale != scale) {
    if (mVectorSurface) cairo_surface_destroy(mVectorSurface);
    const int w = std::max(1, int(std::ceil(mVector->size.width * scale)));
    const int h = std::max(1, int(std::ceil(mVector->size.height * scale)));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    RsvgRectangle viewport{0, 0, double(w), double(h)};
    GError* err = nullptr;
    if (!dynload::rsvg().rsvg_handle_render_document(mVector->handle, cr, &viewport, &err)) {
      logWarning("UI", "image \"%s\" cannot be drawn: %s", mName.c_str(),
                 err ? err->message : "no reason given");
      if (err) g_error_free(err);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    mVectorSurface = s;
    mVectorSurfaceScale = scale;
  }
  return {mVectorSurface, double(cairo_image_surface_get_width(mVectorSurface)),
          double(cairo_image_surface_get_height(mVectorSurface)), scale};
}

const platform::Image& UiImage::image() const {
  if (!mImage.empty()) return mImage;
  if (!mVector) {
    if (!mSurface.empty()) mImage = mSurface.toImage();
    return mImage;
  }
  // The pixels of a vector picture for those who take pixels (encoders): at two a point.
  Raster r = raster(2);
  platform::Image pixels = Bitmap::adopt(cairo_surface_reference(r.surface)).toImage();
  if (!pixels.empty()) mImage = std::move(pixels);
  return mImage;
}

void UiImage::setImagesFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(gMutex);
  gFolder = folder;
  gNamed.clear();
}

void UiImage::purgeUnusedNamedImages() {
  std::lock_guard lock(gMutex);
  std::erase_if(gNamed, [](auto& entry) { return entry.second.use_count() == 1; });
}

std::filesystem::path UiImage::imagesFolder() {
  std::lock_guard lock(gMutex);
  return gFolder ? *gFolder : defaultFolder();
}

std::shared_ptr<UiImage> UiImage::named(const std::string& name) {
  const auto folder = imagesFolder();
  {
    std::lock_guard lock(gMutex);
    auto it = gNamed.find(name);
    if (it != gNamed.end()) return it->second;
  }
  std::shared_ptr<UiImage> made;
  // Only plain names: a name never leaves the images folder.
  const bool plain = !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
  // A name may carry its picture's extension ("banner.jpg"): the artwork is kept as SVG or
  // PNG under the bare name whatever the extension says.
  std::string file = name;
  for (const char* ext : {".jpg", ".jpeg", ".png"}) {
    const std::string e = ext;
    if (file.size() > e.size() && file.compare(file.size() - e.size(), e.size(), e) == 0) {
      file.resize(file.size() - e.size());
      break;
    }
  }
  if (plain) {
    const auto svg = folder / (file + ".svg");
    std::error_code ec;
    if (std::filesystem::is_regular_file(svg, ec)) {
      const auto size = std::filesystem::file_size(svg, ec);
      if (!ec && size <= kMaxSvgBytes) {
        std::ifstream in(svg, std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        made = fromSvg(data, name);
      }
    }
  }
  for (auto [suffix, scale] : {std::pair{"@2x.png", 2.0}, std::pair{".png", 1.0}}) {
    if (!plain || made) break;
    auto path = folder / (file + suffix);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    if (tooLarge(path)) break;
    if (auto img = platform::Image::decodeFile(path)) {
      made = std::make_shared<UiImage>(std::move(*img), name, scale);
    }
    break;
  }
  std::lock_guard lock(gMutex);
  if (!made) {
    if (gMissingLogged.insert(name).second) {
      logWarning("UI", "image \"%s\" is missing or unreadable; a placeholder is drawn",
                 name.c_str());
    }
    made = std::make_shared<UiImage>(placeholderPicture(), name, 1);
    made->mPlaceholder = true;
  }
  gNamed[name] = made;
  return made;
}

std::shared_ptr<UiImage> UiImage::fromData(const std::vector<std::uint8_t>& data,
                                           std::string name) {
  auto img = platform::Image::decode(data);
  if (!img || img->width() > kMaxSide || img->height() > kMaxSide) return nullptr;
  return std::make_shared<UiImage>(std::move(*img), std::move(name), 1);
}

std::shared_ptr<UiImage> UiImage::solid(Size points, Color c, double scale) {
  auto px = [&](double v) { return std::uint8_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  auto img = platform::Image::solid(std::max(1, int(points.width * scale)),
                                    std::max(1, int(points.height * scale)),
                                    {px(c.r), px(c.g), px(c.b), px(c.a)}, c.a < 1);
  return std::make_shared<UiImage>(std::move(img), "", scale);
}

std::shared_ptr<UiImage> UiImage::stretchable(double leftCap, double topCap) const {
  auto copy = std::make_shared<UiImage>(image(), mName, mScale);
  copy->mPlaceholder = mPlaceholder;
  copy->mVector = mVector;
  {
    static std::mutex made;
    std::lock_guard lock(made);
    if (!mComposed) mComposed = std::make_shared<Composed>();
    copy->mComposed = mComposed;
  }
  Size s = size();
  // A cap cannot take more than half of the picture: the middle keeps at least nothing.
  leftCap = std::clamp(leftCap, 0.0, s.width / 2);
  topCap = std::clamp(topCap, 0.0, s.height / 2);
  copy->mCaps = {topCap, leftCap, topCap, leftCap};
  return copy;
}

Size UiImage::size() const {
  if (mVector) return mVector->size;
  if (!mImage.empty()) return {mImage.width() / mScale, mImage.height() / mScale};
  return {mSurface.width() / mScale, mSurface.height() / mScale};
}

cairo_surface_t* UiImage::surface() const {
  if (mSurface.empty() && !mImage.empty()) mSurface = Bitmap::fromImage(mImage);
  return mSurface.surface();
}

namespace {

// How many device pixels a point of the context covers.
double deviceScale(cairo_t* cr) {
  double x = 1, y = 0;
  cairo_user_to_device_distance(cr, &x, &y);
  const double s = std::hypot(x, y);
  return s > 0 && std::isfinite(s) ? s : 1;
}

// Draws the part src (pixels) of the surface into dst (points).
void drawPart(cairo_t* cr, cairo_surface_t* s, Rect src, Rect dst, double alpha) {
  if (src.isEmpty() || dst.isEmpty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, dst.minX(), dst.minY(), dst.size.width, dst.size.height);
  cairo_clip(cr);
  cairo_translate(cr, dst.minX(), dst.minY());
  cairo_scale(cr, dst.size.width / src.size.width, dst.size.height / src.size.height);
  cairo_set_source_surface(cr, s, -src.minX(), -src.minY());
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

}  // namespace

void UiImage::draw(Painter& painter, const Rect& rect, double alpha) const {
  if (rect.isEmpty()) return;
  cairo_t* cr = painter.context();
  // A vector picture is made at the pixels it will cover: the device's scale, times how much
  // larger than its own size it is drawn (caps keep their size, so not for those).
  double scale = deviceScale(cr);
  const Size own = size();
  if (mCaps == EdgeInsets{} && own.width > 0 && own.height > 0) {
    scale *= std::max(rect.size.width / own.width, rect.size.height / own.height);
  }
  const Raster raw = raster(scale);
  cairo_surface_t* s = raw.surface;
  if (!s) return;
  const double pw = raw.width, ph = raw.height;
  const double k = raw.scale;  // the caps are points of this raster
  if (mCaps == EdgeInsets{}) {
    // A bitmap shown smaller than its pixels (a thumbnail, an avatar) where the drawing is not
    // turned: reduced once to the device pixels it covers, then copied. The reduction uses the
    // same filter the scaled drawing would, so the pixels are those of drawing it scaled.
    double wx = rect.size.width, wy = 0, hx = 0, hy = rect.size.height;
    cairo_user_to_device_distance(cr, &wx, &wy);
    cairo_user_to_device_distance(cr, &hx, &hy);
    const bool upright = wy == 0 && hx == 0 && wx > 0 && hy > 0;
    const int dw = upright ? int(std::lround(wx)) : 0;
    const int dh = upright ? int(std::lround(hy)) : 0;
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24 && dw > 0 && dh > 0 &&
        std::abs(dw - pw) <= 1 && std::abs(dh - ph) <= 1) {
      // Opaque pixels drawn at their own size (within a pixel): a video picture made at the
      // size it is shown at. Copied at whole device pixels rather than filtered across a
      // fraction of one (centred in its view it would otherwise be resampled at every frame).
      double ox = rect.minX(), oy = rect.minY();
      cairo_user_to_device(cr, &ox, &oy);
      ox = std::round(ox + (wx - pw) / 2);
      oy = std::round(oy + (hy - ph) / 2);
      cairo_save(cr);
      cairo_identity_matrix(cr);
      cairo_rectangle(cr, ox, oy, pw, ph);
      cairo_clip(cr);
      cairo_set_source_surface(cr, s, ox, oy);
      cairo_paint_with_alpha(cr, alpha);
      cairo_restore(cr);
      return;
    }
    if (!mVector && dw > 0 && dh > 0 && dw < pw && dh < ph) {
      if (!mReduced || mReducedW != dw || mReducedH != dh) {
        if (mReduced) cairo_surface_destroy(mReduced);
        mReduced = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh);
        mReducedW = dw;
        mReducedH = dh;
        cairo_t* rc = cairo_create(mReduced);
        cairo_scale(rc, dw / pw, dh / ph);
        cairo_set_source_surface(rc, s, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(rc), CAIRO_EXTEND_PAD);
        cairo_set_operator(rc, CAIRO_OPERATOR_SOURCE);
        cairo_paint(rc);
        cairo_destroy(rc);
      }
      drawPart(cr, mReduced, {0, 0, double(dw), double(dh)}, rect, alpha);
      return;
    }
    drawPart(cr, s, {0, 0, pw, ph}, rect, alpha);
    return;
  }
  // A stretched picture drawn upright at whole device pixels: composed once at that size,
  // then copied. (Turned, or between pixels, the parts are drawn each time.)
  double ox = rect.minX(), oy = rect.minY();
  cairo_user_to_device(cr, &ox, &oy);
  double wx = rect.size.width, wy = 0, hx = 0, hy = rect.size.height;
  cairo_user_to_device_distance(cr, &wx, &wy);
  cairo_user_to_device_distance(cr, &hx, &hy);
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
  const bool upright = wy == 0 && hx == 0 && wx > 0 && hy > 0;
  const int dw = int(std::lround(wx)), dh = int(std::lround(hy));
  const bool cacheable = mComposed && upright && whole(ox) && whole(oy) && whole(wx) && whole(hy) &&
                         dw <= kMaxSide * 2 && dh <= kMaxSide * 2;
  if (!cacheable) {
    drawNineParts(cr, raw, rect, alpha);
    return;
  }
  cairo_surface_t* composed = nullptr;
  {
    std::lock_guard lock(mComposed->mutex);
    auto& entries = mComposed->entries;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Composed::Entry& e) {
      return e.caps == mCaps && e.scale == k && e.width == dw && e.height == dh;
    });
    if (found == entries.end()) {
      cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh);
      cairo_t* mc = cairo_create(made);
      cairo_scale(mc, dw / rect.size.width, dh / rect.size.height);
      drawNineParts(mc, raw, Rect{0, 0, rect.size.width, rect.size.height}, 1);
      cairo_destroy(mc);
      cairo_surface_flush(made);
      if (entries.size() >= kComposedSizes) {
        auto oldest =
            std::min_element(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
        cairo_surface_destroy(oldest->surface);
        entries.erase(oldest);
      }
      entries.push_back({mCaps, k, dw, dh, made, 0});
      found = entries.end() - 1;
    }
    found->lastUse = ++mComposed->clock;
    // Held while drawn: another thread's drawing may push it out of the cache meanwhile.
    composed = cairo_surface_reference(found->surface);
  }
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, composed, std::round(ox), std::round(oy));
  cairo_rectangle(cr, std::round(ox), std::round(oy), dw, dh);
  cairo_clip(cr);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(composed);
}

void UiImage::drawNineParts(cairo_t* cr, const Raster& raw, const Rect& rect, double alpha) const {
  cairo_surface_t* s = raw.surface;
  const double pw = raw.width, ph = raw.height;
  const double k = raw.scale;  // the caps are points of this raster
  // Nine parts: corners keep their size, edges stretch along one axis, the middle along both.
  const double l = mCaps.left, t = mCaps.top, r = mCaps.right, b = mCaps.bottom;
  const double xs[4] = {0, l * k, pw - r * k, pw};
  const double ys[4] = {0, t * k, ph - b * k, ph};
  const double lr = std::min(1.0, rect.size.width / std::max(1e-9, l + r));
  const double tb = std::min(1.0, rect.size.height / std::max(1e-9, t + b));
  const double xd[4] = {rect.minX(), rect.minX() + l * lr, rect.maxX() - r * lr, rect.maxX()};
  const double yd[4] = {rect.minY(), rect.minY() + t * tb, rect.maxY() - b * tb, rect.maxY()};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      drawPart(cr, s, {xs[j], ys[i], xs[j + 1] - xs[j], ys[i + 1] - ys[i]},
               {xd[j], yd[i], xd[j + 1] - xd[j], yd[i + 1] - yd[i]}, alpha);
    }
  }
}

void UiImage::drawTiled(Painter& painter, const Rect& rect, double alpha) const {
  if (rect.isEmpty()) return;
  cairo_t* cr = painter.context();
  const Raster raw = raster(deviceScale(cr));
  cairo_surface_t* s = raw.surface;
  if (!s) return;
  cairo_save(cr);
  cairo_rectangle(cr, rect.minX(), rect.minY(), rect.size.width, rect.size.height);
  cairo_clip(cr);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(s);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  // From points to the picture's pixels.
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, raw.scale, raw.scale);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_set_source(cr, pattern);
  cairo_paint_with_alpha(cr, alpha);
  cairo_pattern_destroy(pattern);
  cairo_restore(cr);
}

void setImageFetch(ImageFetch fetch) {
  std::lock_guard lock(gMutex);
  gFetch = std::move(fetch);
}

const ImageFetch& imageFetch() {
  std::lock_guard lock(gMutex);
  return gFetch;
}

}  // namespace platform::ui
