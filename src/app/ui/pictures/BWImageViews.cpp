// Snapshots of views: the view drawn by the screens' renderer into a picture of its own.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cairo.h>
#include <algorithm>
#include <cmath>

#include "app/foundation/system/BWImage.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/View.h"

namespace {

// A picture larger than this on a side is not a snapshot anyone shows; it is cut.
constexpr int kMaxSide = 8192;

// The premultiplied ARGB surface as a picture with plain alpha.
platform::Image imageFromSurface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* src = cairo_image_surface_get_data(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!pixbuf) return {};
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(src + std::ptrdiff_t(y) * stride);
    guchar* out = dst + std::ptrdiff_t(y) * rowstride;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = in[x];
      const unsigned a = p >> 24;
      auto plain = [a](unsigned c) {
        return a ? static_cast<guchar>(std::min(255u, (c * 255 + a / 2) / a)) : 0;
      };
      out[4 * x + 0] = plain((p >> 16) & 0xff);
      out[4 * x + 1] = plain((p >> 8) & 0xff);
      out[4 * x + 2] = plain(p & 0xff);
      out[4 * x + 3] = static_cast<guchar>(a);
    }
  }
  return platform::Image::adopt(pixbuf);
}

}  // namespace

platform::Image BWImage::imageWithView(const platform::ui::View& view) {
  const platform::ui::Size size = view.bounds().size;
  return imageWithViewWithRect(view, platform::ui::Rect{0, 0, size.width, size.height});
}

platform::Image BWImage::imageWithViewWithRect(const platform::ui::View& view,
                                               const platform::ui::Rect& rect) {
  const int w = std::clamp(static_cast<int>(std::ceil(rect.size.width)), 1, kMaxSide);
  const int h = std::clamp(static_cast<int>(std::ceil(rect.size.height)), 1, kMaxSide);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // The renderer draws a view in its superview's points, where it is shown now (a screen still
  // sliding in is drawn where the slide has brought it): move the rectangle's corner, in the
  // view's own points, to the picture's origin, so the picture holds the view's own content
  // whether or not it moves.
  platform::ui::Presentation shown{view.center(), view.bounds().size, view.alpha(),
                                   view.transform()};
  platform::ui::presentationOf(view, shown);
  const platform::ui::Rect bounds = view.bounds();
  const double left = shown.center.x + shown.transform.tx - shown.size.width / 2;
  const double top = shown.center.y + shown.transform.ty - shown.size.height / 2;
  cairo_translate(cr, -(left - bounds.origin.x + rect.origin.x),
                  -(top - bounds.origin.y + rect.origin.y));
  platform::ui::Renderer::drawTree(cr, const_cast<platform::ui::View&>(view));
  cairo_destroy(cr);
  platform::Image picture = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  return picture;
}
