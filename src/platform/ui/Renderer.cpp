#include "platform/ui/Renderer.h"

#include <cairo.h>
#include <cmath>
#include <functional>

#include "platform/ui/Animation.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/Window.h"

namespace platform::ui {

void roundedPath(cairo_t* cr, const Rect& r, double radius) {
  radius = std::min({radius, r.size.width / 2, r.size.height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, r.minX(), r.minY(), r.size.width, r.size.height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

namespace {

// While a frame redraws only part of the window: the bounding box of what changed (window
// points). A view whose last drawn place lies outside it keeps its pixels; its own drawing is
// skipped (its subviews are still looked at, since they may lie anywhere).
const Rect* gCull = nullptr;

// The bounding box of the rectangle through the matrix (user to window points).
Rect boundingBox(const cairo_matrix_t& m, const Rect& r) {
  double xs[4] = {r.minX(), r.maxX(), r.minX(), r.maxX()};
  double ys[4] = {r.minY(), r.minY(), r.maxY(), r.maxY()};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    cairo_matrix_transform_point(&m, &x, &y);
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect unite(const Rect& a, const Rect& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
  const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

// Antialiased edges and borders reach a little past a view's bounds.
constexpr double kDamageOutset = 2;

}  // namespace

Renderer::Renderer(Application& app) : mApp(app) {}

Renderer::~Renderer() {
  if (mSurface) cairo_surface_destroy(mSurface);
}

void Renderer::ensureSurface(int w, int h) {
  if (mSurface && cairo_image_surface_get_width(mSurface) == w &&
      cairo_image_surface_get_height(mSurface) == h) {
    return;
  }
  if (mSurface) cairo_surface_destroy(mSurface);
  mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  mInvalid = true;
}

void Renderer::addDamage(const PixelRect& r) {
  // Many small rectangles cost the presenter more than the pixels between them: past a
  // handful they become their bounding box.
  constexpr std::size_t kMaxRects = 16;
  if (r.w <= 0 || r.h <= 0) return;
  mDamage.push_back(r);
  if (mDamage.size() <= kMaxRects) return;
  int x0 = mDamage[0].x, y0 = mDamage[0].y, x1 = x0 + mDamage[0].w, y1 = y0 + mDamage[0].h;
  for (const PixelRect& d : mDamage) {
    x0 = std::min(x0, d.x);
    y0 = std::min(y0, d.y);
    x1 = std::max(x1, d.x + d.w);
    y1 = std::max(y1, d.y + d.h);
  }
  mDamage = {{x0, y0, x1 - x0, y1 - y0}};
}

std::vector<PixelRect> Renderer::takeDamage() {
  std::vector<PixelRect> out;
  out.swap(mDamage);
  return out;
}

int Renderer::pixelWidth() const { return mSurface ? cairo_image_surface_get_width(mSurface) : 0; }
int Renderer::pixelHeight() const {
  return mSurface ? cairo_image_surface_get_height(mSurface) : 0;
}

void Renderer::collectDamage(View& view, const cairo_matrix_t& parent, const Rect& clip,
                             double alpha, std::vector<Rect>& damage) {
  Presentation shown{view.center(), view.bounds().size, view.alpha(), view.transform()};
  presentationOf(view, shown);
  if (view.hidden() || shown.alpha <= 0 || alpha <= 0) {
    // Gone from the picture: where it was is drawn again, and it is drawn whole when it shows.
    std::function<void(View&)> forget = [&](View& v) {
      if (v.mDrawnValid) damage.push_back(v.mDrawnRect);
      v.mDrawnValid = false;
      v.mContentDirty = true;
      v.mDirtyRect = {};
      for (auto& sub : v.subviews()) forget(*sub);
    };
    forget(view);
    return;
  }
  // The same steps as drawTree: the centre, the transform, the bounds' origin.
  const Rect b{view.bounds().origin.x, view.bounds().origin.y, shown.size.width, shown.size.height};
  cairo_matrix_t m, local;
  cairo_matrix_init(&local, shown.transform.a, shown.transform.b, shown.transform.c,
                    shown.transform.d, shown.transform.tx + shown.center.x,
                    shown.transform.ty + shown.center.y);
  cairo_matrix_t shift;
  cairo_matrix_init_translate(&shift, -b.size.width / 2 - b.origin.x,
                              -b.size.height / 2 - b.origin.y);
  cairo_matrix_multiply(&m, &shift, &local);
  cairo_matrix_multiply(&m, &m, &parent);
  const Rect whole = boundingBox(m, b);
  const Rect drawn = whole.inset(-kDamageOutset, -kDamageOutset).intersection(clip);
  const double shownAlpha = alpha * shown.alpha;
  if (!view.mDrawnValid || !(drawn == view.mDrawnRect) || shownAlpha != view.mDrawnAlpha ||
      view.mContentDirty) {
    if (view.mDrawnValid) damage.push_back(view.mDrawnRect);
    damage.push_back(drawn);
  } else if (!view.mDirtyRect.isEmpty()) {
    damage.push_back(boundingBox(m, view.mDirtyRect).intersection(clip));
  }
  view.mDrawnValid = !drawn.isEmpty();
  view.mDrawnRect = drawn;
  view.mDrawnAlpha = shownAlpha;
  view.mContentDirty = false;
  view.mDirtyRect = {};
  const Rect inner = view.clipsToBounds() ? clip.intersection(whole) : clip;
  auto subviews = view.subviews();
  for (auto& s : subviews) collectDamage(*s, m, inner, shownAlpha, damage);
}

void Renderer::drawTree(cairo_t* cr, View& view) {
  // A view being animated is drawn between its old and its model values.
  Presentation shown{view.center(), view.bounds().size, view.alpha(), view.transform()};
  presentationOf(view, shown);
  if (view.hidden() || shown.alpha <= 0) return;
  const bool own = !gCull || view.mDrawnRect.intersects(*gCull);
  cairo_save(cr);
  // Into the view's coordinates: its centre, its transform, then its bounds' origin.
  const Rect b{view.bounds().origin.x, view.bounds().origin.y, shown.size.width, shown.size.height};
  const Point c = shown.center;
  const Transform t = shown.transform;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx + c.x, t.ty + c.y);
  cairo_transform(cr, &m);
  cairo_translate(cr, -b.size.width / 2 - b.origin.x, -b.size.height / 2 - b.origin.y);
  const bool group = shown.alpha < 1 || view.drawsInOwnLayer();
  if (group) cairo_push_group(cr);
  const Color bg = view.backgroundColor();
  if (own && !bg.isClear()) {
    roundedPath(cr, b, view.cornerRadius());
    cairo_set_source_rgba(cr, bg.r, bg.g, bg.b, bg.a);
    cairo_fill(cr);
  }
  if (const auto& pattern = view.backgroundPattern(); own && pattern) {
    cairo_save(cr);
    roundedPath(cr, b, view.cornerRadius());
    cairo_clip(cr);
    pattern->drawTiled(cr, b);
    cairo_restore(cr);
  }
  if (view.clipsToBounds()) {
    roundedPath(cr, b, view.cornerRadius());
    cairo_clip(cr);
  }
  if (own) {
    cairo_save(cr);
    view.draw(cr, b);
    cairo_restore(cr);
  }
  auto subviews = view.subviews();  // drawing must not see the list change under it
  for (auto& s : subviews) drawTree(cr, *s);
  if (own) {
    cairo_save(cr);
    view.drawOverlay(cr, b);
    cairo_restore(cr);
  }
  if (own && view.borderWidth() > 0 && !view.borderColor().isClear()) {
    const double w = view.borderWidth();
    roundedPath(cr, b.inset(w / 2, w / 2), std::max(0.0, view.cornerRadius() - w / 2));
    const Color bc = view.borderColor();
    cairo_set_source_rgba(cr, bc.r, bc.g, bc.b, bc.a);
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, shown.alpha);
  }
  cairo_restore(cr);
}

Rect Renderer::focusRing() const {
  View* f = mApp.focusRingVisible() ? mApp.focusedView() : nullptr;
  if (!f) return {};
  // Just outside what it surrounds, and never outside the window.
  return f->convertRectToView(f->focusRingRect(), nullptr)
      .inset(-kFocusRingOutset, -kFocusRingOutset);
}

void Renderer::drawFocusRing(cairo_t* cr) {
  const Rect r = focusRing();
  if (r.isEmpty()) return;
  const Rect inside = r.intersection(mApp.screenBounds().inset(1, 1));
  if (inside.isEmpty()) return;
  cairo_save(cr);
  // Two rings, dark in light, so it shows on any background.
  roundedPath(cr, inside.inset(kFocusRingWidth / 2, kFocusRingWidth / 2), 4);
  cairo_set_line_width(cr, kFocusRingWidth + 2);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
  cairo_stroke_preserve(cr);
  cairo_set_line_width(cr, kFocusRingWidth);
  cairo_set_source_rgb(cr, 0.21, 0.52, 0.89);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Renderer::render() {
  const ScreenSpec& s = mApp.screen();
  ensureSurface(int(std::lround(s.width * s.scale)), int(std::lround(s.height * s.scale)));
  mApp.layoutWindows();
  // Cleared before looking: whatever asks for the next frame while this one is made (an
  // animation, a spinner) keeps its request.
  mApp.clearNeedsDisplay();
  std::vector<Rect> damage;
  bool full = mApp.takeDamage(damage) || mInvalid;
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  const Rect screen = mApp.screenBounds();
  for (Window* w : mApp.windows()) collectDamage(*w, identity, screen, 1, damage);
  const Rect ring = focusRing();
  if (!(ring == mRingShown)) {
    damage.push_back(mRingShown.inset(-1, -1));
    damage.push_back(ring.inset(-1, -1));
    mRingShown = ring;
  }
  // To whole pixels, inside the image.
  const int pw = pixelWidth(), ph = pixelHeight();
  std::vector<PixelRect> pixels;
  Rect box;
  if (full) {
    pixels.push_back({0, 0, pw, ph});
    box = screen;
  } else {
    for (const Rect& r : damage) {
      if (r.isEmpty()) continue;
      const int x0 = std::max(0, int(std::floor(r.minX() * s.scale)));
      const int y0 = std::max(0, int(std::floor(r.minY() * s.scale)));
      const int x1 = std::min(pw, int(std::ceil(r.maxX() * s.scale)));
      const int y1 = std::min(ph, int(std::ceil(r.maxY() * s.scale)));
      if (x1 <= x0 || y1 <= y0) continue;
      pixels.push_back({x0, y0, x1 - x0, y1 - y0});
      box = unite(box, r);
    }
    if (pixels.size() > 16) {
      // Past a handful the bounding box costs less than the clip's many pieces.
      PixelRect all = pixels[0];
      for (const PixelRect& p : pixels) {
        const int x1 = std::max(all.x + all.w, p.x + p.w), y1 = std::max(all.y + all.h, p.y + p.h);
        all.x = std::min(all.x, p.x);
        all.y = std::min(all.y, p.y);
        all.w = x1 - all.x;
        all.h = y1 - all.y;
      }
      pixels = {all};
    }
  }
  mLastRedrawn = 0;
  if (pixels.empty()) return;  // nothing changed: the image stands as it is
  cairo_t* cr = cairo_create(mSurface);
  if (!full) {
    for (const PixelRect& p : pixels) cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    cairo_clip(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_scale(cr, s.scale, s.scale);
  gCull = full ? nullptr : &box;
  for (Window* w : mApp.windows()) drawTree(cr, *w);
  gCull = nullptr;
  drawFocusRing(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mSurface);
  mInvalid = false;
  for (const PixelRect& p : pixels) {
    addDamage(p);
    mLastRedrawn += std::size_t(p.w) * std::size_t(p.h);
  }
  ++mFrames;
}

void Renderer::renderView(const View& view) {
  mInvalid = true;  // the image no longer holds the windows' frame
  const double scale = mApp.screen().scale;
  Rect b = view.bounds();
  ensureSurface(std::max(1, int(std::lround(b.size.width * scale))),
                std::max(1, int(std::lround(b.size.height * scale))));
  mApp.layoutWindows();
  cairo_t* cr = cairo_create(mSurface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_scale(cr, scale, scale);
  // Place the view as drawn in its superview: undo its centre so its bounds land at 0,0.
  const Point c = view.center();
  cairo_translate(cr, b.size.width / 2 - c.x, b.size.height / 2 - c.y);
  drawTree(cr, const_cast<View&>(view));
  cairo_destroy(cr);
  cairo_surface_flush(mSurface);
}

std::uint32_t Renderer::pixel(int x, int y) const {
  if (!mSurface || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return 0;
  const unsigned char* data = cairo_image_surface_get_data(mSurface);
  const int stride = cairo_image_surface_get_stride(mSurface);
  return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
}

bool Renderer::writePng(const std::filesystem::path& path) const {
  return mSurface && cairo_surface_write_to_png(mSurface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace platform::ui
