#include "platform/ui/draw/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/ScrollView.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {

namespace {

// While a frame redraws only part of the window: what changed (window points). A view whose
// last drawn place meets none of it keeps its pixels; its own drawing is skipped (its subviews
// are still looked at, since they may lie anywhere).
const std::vector<Rect>* gCull = nullptr;

bool meetsCull(const Rect& r) {
  if (!gCull) return true;
  for (const Rect& c : *gCull) {
    if (r.intersects(c)) return true;
  }
  return false;
}

// The pixels per point of the image being drawn (0 outside a render). A bounds' origin (a
// scroll offset) is drawn rounded to whole pixels: content scrolled by whole pixels is the
// same picture moved, which lets a frame move the pixels it has instead of drawing them.
double gScale = 0;

Point shownOrigin(const View& v) {
  const Point o = v.bounds().origin;
  if (!(gScale > 0)) return o;
  return {std::round(o.x * gScale) / gScale, std::round(o.y * gScale) / gScale};
}

Rect moved(const Rect& r, Point by) {
  return {r.minX() + by.x, r.minY() + by.y, r.size.width, r.size.height};
}

bool nearlyEqual(const Rect& a, const Rect& b) {
  constexpr double e = 1e-6;
  return std::abs(a.minX() - b.minX()) < e && std::abs(a.minY() - b.minY()) < e &&
         std::abs(a.size.width - b.size.width) < e && std::abs(a.size.height - b.size.height) < e;
}

// Whether a view puts anything on the image itself (its subviews aside): a plain container
// with no background, pattern or border does not.
bool drawsItself(const View& v) {
  const bool plain = typeid(v) == typeid(View) || typeid(v) == typeid(LayoutView);
  return !plain || !v.backgroundColor().isClear() || v.backgroundPattern() ||
         (v.borderWidth() > 0 && !v.borderColor().isClear());
}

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

// The bounding box of a rectangle with rounded corners through the matrix: that of the
// rectangle inside the corners' centres, grown by the corners' radius as the matrix draws it
// (a circle turned has the box of the circle, not of the square around it).
Rect roundedBoundingBox(const cairo_matrix_t& m, const Rect& r, double radius) {
  // As Painter::addRoundedRect cuts it.
  const double k = std::min(radius, std::min(r.size.width, r.size.height) / 2);
  if (!(k > 0)) return boundingBox(m, r);
  const Rect inner = boundingBox(m, r.inset(k, k));
  const double ex = k * std::hypot(m.xx, m.xy), ey = k * std::hypot(m.yx, m.yy);
  return inner.inset(-ex, -ey);
}

PixelRect joined(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

long long area(const PixelRect& r) { return static_cast<long long>(r.w) * r.h; }

long long overlap(const PixelRect& a, const PixelRect& b) {
  const int w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const int h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? static_cast<long long>(w) * h : 0;
}

// Fewer, larger rectangles covering the same pixels: a frame's damage comes in many pieces
// that overlap (a row, its label, its picture, where the scroll took them). Rectangles whose
// union covers no pixel neither covers are joined; past a handful (each costs the clip and the
// presenter more than a few pixels between them), the pair whose union adds the fewest pixels
// is joined until a handful is left.
void coalesce(std::vector<PixelRect>& rects) {
  constexpr std::size_t kHandful = 16;
  auto joinPair = [&rects](std::size_t i, std::size_t j) {
    rects[i] = joined(rects[i], rects[j]);
    rects.erase(rects.begin() + std::ptrdiff_t(j));
  };
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < rects.size() && !again; ++i) {
      for (std::size_t j = i + 1; j < rects.size() && !again; ++j) {
        const PixelRect u = joined(rects[i], rects[j]);
        if (area(u) <= area(rects[i]) + area(rects[j]) - overlap(rects[i], rects[j])) {
          joinPair(i, j);
          again = true;
        }
      }
    }
  }
  while (rects.size() > kHandful) {
    std::size_t bi = 0, bj = 1;
    long long best = -1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        const long long added = area(joined(rects[i], rects[j])) - area(rects[i]) -
                                area(rects[j]) + overlap(rects[i], rects[j]);
        if (best < 0 || added < best) {
          best = added;
          bi = i;
          bj = j;
        }
      }
    }
    joinPair(bi, bj);
  }
}

// Whether the context draws turned or sheared (not along the image's rows and columns).
bool turned(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return m.xy != 0 || m.yx != 0;
}

// Antialiased edges and borders reach a little past a view's bounds.
constexpr double kDamageOutset = 2;

}  // namespace

// A scroll view's visible pixels moved by its scroll, in place of drawing them again.
struct Renderer::Move {
  Rect visible;   // window points: where the scroll view shows
  Point shift;    // window points: where its content went
  PixelRect area; // the whole pixels inside `visible`: the moved part
  int dx = 0, dy = 0;
  std::size_t end = 0;  // the drawing order past the view's subtree (what lies above it)
};

struct Renderer::Collect {
  std::vector<Rect>& damage;  // to draw; what lay here may also have been moved
  std::vector<Rect> fresh;    // to draw; holds nothing that moved
  double scale = 1;
  int pixelWidth = 0, pixelHeight = 0;
  // The views in drawing order that put something on the image, with where (window points).
  std::vector<Rect> drawn;
  std::vector<Move> moves;
  // Inside a view being moved: by how much (window points).
  bool carrying = false;
  Point shift;
};

Renderer::Renderer(Application& app) : mApp(app) {}

Renderer::~Renderer() { dropSurface(); }

void Renderer::dropSurface() {
  mFrame = {};  // a target's pixels stay its owner's
  mOnTarget = false;
  mInvalid = true;
}

void Renderer::ensureSurface(int w, int h) {
  const bool onTarget = mTarget && mTargetW == w && mTargetH == h;
  if (!mFrame.empty() && mFrame.width() == w && mFrame.height() == h && mOnTarget == onTarget) {
    return;
  }
  dropSurface();
  if (onTarget) {
    mFrame = Bitmap::over(mTarget, w, h, mTargetStride);
    if (!mFrame.empty()) {
      mOnTarget = true;
      return;
    }
    // Rows the library cannot draw into: an image of its own.
  }
  mFrame = Bitmap(w, h);
}

void Renderer::setTarget(unsigned char* pixels, int width, int height, int stride) {
  if (pixels == mTarget && width == mTargetW && height == mTargetH && stride == mTargetStride)
    return;
  if (mOnTarget) dropSurface();  // never draw into pixels that may be gone
  mTarget = pixels;
  mTargetW = pixels ? width : 0;
  mTargetH = pixels ? height : 0;
  mTargetStride = pixels ? stride : 0;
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

int Renderer::pixelWidth() const { return mFrame.width(); }
int Renderer::pixelHeight() const { return mFrame.height(); }

void Renderer::collectDamage(View& view, const cairo_matrix_t& parent, const Rect& clip,
                             double alpha, Collect& c) {
  std::vector<Rect>& damage = c.damage;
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
  const Point origin = shownOrigin(view);
  const Rect b{origin.x, origin.y, shown.size.width, shown.size.height};
  cairo_matrix_t m, local;
  cairo_matrix_init(&local, shown.transform.a, shown.transform.b, shown.transform.c,
                    shown.transform.d, shown.transform.tx + shown.center.x,
                    shown.transform.ty + shown.center.y);
  cairo_matrix_t shift;
  cairo_matrix_init_translate(&shift, -b.size.width / 2 - b.origin.x,
                              -b.size.height / 2 - b.origin.y);
  cairo_matrix_multiply(&m, &shift, &local);
  cairo_matrix_multiply(&m, &m, &parent);
  const Rect whole = view.clipsToBounds() && view.cornerRadius() > 0
                         ? roundedBoundingBox(m, b, view.cornerRadius())
                         : boundingBox(m, b);
  const Rect drawn = whole.inset(-kDamageOutset, -kDamageOutset).intersection(clip);
  const double shownAlpha = alpha * shown.alpha;
  const double linear[4] = {m.xx, m.yx, m.xy, m.yy};
  const bool sameTurn = std::equal(linear, linear + 4, view.mDrawnLinear);
  const bool sameLook =
      view.mDrawnValid && shownAlpha == view.mDrawnAlpha && !view.mContentDirty && sameTurn;
  const bool sameOrigin = origin == view.mDrawnOrigin;
  // Inside a view whose pixels move: one that moved with them, and changed in no other way,
  // is already where the move put it.
  // (One that stayed where it was, such as a pinned header, was moved all the same.)
  const bool carried =
      c.carrying && sameLook && sameOrigin && nearlyEqual(whole, moved(view.mDrawnWhole, c.shift));
  const bool unchanged = !c.carrying && sameLook && sameOrigin && drawn == view.mDrawnRect;
  bool moving = false;
  if (carried || unchanged) {
    if (!view.mDirtyRect.isEmpty()) damage.push_back(boundingBox(m, view.mDirtyRect).intersection(clip));
  } else if (!c.carrying && sameLook && nearlyEqual(drawn, view.mDrawnRect) &&
             planMove(view, m, whole, clip, origin, c)) {
    moving = true;
  } else {
    if (view.mDrawnValid) damage.push_back(view.mDrawnRect);
    damage.push_back(drawn);
  }
  view.mDrawnValid = !drawn.isEmpty();
  view.mDrawnRect = drawn;
  view.mDrawnWhole = whole;
  view.mDrawnOrigin = origin;
  view.mDrawnAlpha = shownAlpha;
  std::copy(linear, linear + 4, view.mDrawnLinear);
  view.mContentDirty = false;
  view.mDirtyRect = {};
  if (drawsItself(view)) c.drawn.push_back(drawn);
  const Rect inner = view.clipsToBounds() ? clip.intersection(whole) : clip;
  const bool wasCarrying = c.carrying;
  const Point wasShift = c.shift;
  if (moving) {
    c.carrying = true;
    c.shift = c.moves.back().shift;
  }
  auto subviews = view.subviews();
  for (auto& sub : subviews) collectDamage(*sub, m, inner, shownAlpha, c);
  if (moving) {
    c.moves.back().end = c.drawn.size();
    c.carrying = wasCarrying;
    c.shift = wasShift;
  }
}

bool Renderer::planMove(View& view, const cairo_matrix_t& m, const Rect& whole, const Rect& clip,
                        Point origin, Collect& c) {
  auto* scroll = dynamic_cast<ScrollView*>(&view);
  if (!scroll || !(c.scale > 0) || !view.clipsToBounds()) return false;
  // Its pixels are its own only where it is opaque, square, unbordered, in full alpha and
  // neither turned nor scaled.
  const double alpha = view.mDrawnAlpha;
  if (alpha != 1 || view.backgroundColor().a < 1 || view.cornerRadius() > 0 ||
      view.borderWidth() > 0) {
    return false;
  }
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
  // What an enclosing view draws over it stays put: a border, another scroll view's
  // indicators.
  for (View* a = view.superview(); a; a = a->superview()) {
    if (a->borderWidth() > 0 && !a->borderColor().isClear()) return false;
    if (auto* outer = dynamic_cast<ScrollView*>(a); outer && outer->indicatorsShown()) return false;
  }
  const Point by{view.mDrawnOrigin.x - origin.x, view.mDrawnOrigin.y - origin.y};
  const double s = c.scale;
  const double fx = by.x * s, fy = by.y * s;
  const int dx = int(std::lround(fx)), dy = int(std::lround(fy));
  if (std::abs(fx - dx) > 1e-6 || std::abs(fy - dy) > 1e-6) return false;
  const Rect visible = whole.intersection(clip);
  // The whole pixels inside it: those on its edges show some of what lies around it too.
  const int x0 = std::max(0, int(std::ceil(visible.minX() * s - 1e-6)));
  const int y0 = std::max(0, int(std::ceil(visible.minY() * s - 1e-6)));
  const int x1 = std::min(c.pixelWidth, int(std::floor(visible.maxX() * s + 1e-6)));
  const int y1 = std::min(c.pixelHeight, int(std::floor(visible.maxY() * s + 1e-6)));
  if (x1 - x0 <= std::abs(dx) || y1 - y0 <= std::abs(dy)) return false;  // nothing stays
  c.moves.push_back({visible, by, {x0, y0, x1 - x0, y1 - y0}, dx, dy, 0});
  auto pixels = [&](int px0, int py0, int px1, int py1) {
    if (px1 > px0 && py1 > py0) c.fresh.push_back({px0 / s, py0 / s, (px1 - px0) / s, (py1 - py0) / s});
  };
  // The strips the move uncovers.
  if (dy < 0) pixels(x0, y1 + dy, x1, y1);
  if (dy > 0) pixels(x0, y0, x1, y0 + dy);
  if (dx < 0) pixels(x1 + dx, y0, x1, y1);
  if (dx > 0) pixels(x0, y0, x0 + dx, y1);
  // The pixels its edges cover in part, around the moved ones.
  const Rect& v = visible;
  c.fresh.push_back({v.minX(), v.minY(), v.size.width, y0 / s - v.minY()});
  c.fresh.push_back({v.minX(), y1 / s, v.size.width, v.maxY() - y1 / s});
  c.fresh.push_back({v.minX(), v.minY(), x0 / s - v.minX(), v.size.height});
  c.fresh.push_back({x1 / s, v.minY(), v.maxX() - x1 / s, v.size.height});
  // Its indicators stay at its edges while the content moves under them.
  for (const Rect& r : scroll->overlayArea()) {
    c.damage.push_back(boundingBox(m, r).intersection(visible));
  }
  if (!view.mDirtyRect.isEmpty()) c.damage.push_back(boundingBox(m, view.mDirtyRect).intersection(clip));
  return true;
}

void Renderer::settleMoves(Collect& c, const Rect& ring) {
  // Two moves over the same pixels cannot both hold: the later one is drawn instead.
  for (std::size_t i = 1; i < c.moves.size();) {
    bool overlaps = false;
    for (std::size_t k = 0; k < i; ++k) overlaps = overlaps || c.moves[k].visible.intersects(c.moves[i].visible);
    if (!overlaps) {
      ++i;
      continue;
    }
    c.damage.push_back(c.moves[i].visible);
    c.moves.erase(c.moves.begin() + std::ptrdiff_t(i));
  }
  // What lies above a moved view stays put while its pixels moved with the content: it is
  // drawn again.
  for (const Move& mv : c.moves) {
    for (std::size_t j = mv.end; j < c.drawn.size(); ++j) {
      const Rect over = c.drawn[j].intersection(mv.visible);
      if (!over.isEmpty()) c.damage.push_back(over);
    }
    const Rect over = ring.inset(-1, -1).intersection(mv.visible);
    if (!over.isEmpty()) c.damage.push_back(over);
  }
  // Whatever is drawn again where pixels moved had its old pixels moved too: the place they
  // went is drawn again as well.
  const std::size_t n = c.damage.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (const Move& mv : c.moves) {
      const Rect r = c.damage[i].intersection(mv.visible);
      if (r.isEmpty()) continue;
      const Rect went = moved(r, mv.shift).intersection(mv.visible);
      if (!went.isEmpty()) c.damage.push_back(went);
    }
  }
}

void Renderer::moveArea(const PixelRect& a, int dx, int dy) {
  const int rows = a.h - std::abs(dy), cols = a.w - std::abs(dx);
  if (rows <= 0 || cols <= 0) return;
  unsigned char* data = mFrame.mutableData();
  const int stride = mFrame.stride();
  const int srcX = a.x + std::max(0, -dx), dstX = a.x + std::max(0, dx);
  const int srcY = a.y + std::max(0, -dy), dstY = a.y + std::max(0, dy);
  for (int i = 0; i < rows; ++i) {
    // Moving down, the lowest row first, so that no row is overwritten before it is read.
    const int k = dy > 0 ? rows - 1 - i : i;
    std::memmove(data + std::ptrdiff_t(dstY + k) * stride + dstX * 4,
                 data + std::ptrdiff_t(srcY + k) * stride + srcX * 4, std::size_t(cols) * 4);
  }
  mFrame.changed(a.x, a.y, a.w, a.h);
}

void Renderer::drawTree(Painter& p, View& view) {
  // A view being animated is drawn between its old and its model values.
  Presentation shown{view.center(), view.bounds().size, view.alpha(), view.transform()};
  presentationOf(view, shown);
  if (view.hidden() || shown.alpha <= 0) return;
  const bool own = meetsCull(view.mDrawnRect);
  p.save();
  // Into the view's coordinates: its centre, its transform, then its bounds' origin.
  const Point origin = shownOrigin(view);
  const Rect b{origin.x, origin.y, shown.size.width, shown.size.height};
  const Point c = shown.center;
  const Transform t = shown.transform;
  p.transform({t.a, t.b, t.c, t.d, t.tx + c.x, t.ty + c.y});
  p.translate(-b.size.width / 2 - b.origin.x, -b.size.height / 2 - b.origin.y);
  if (view.rasterizesWhenTurned() && view.subviews().empty() && turned(p.context())) {
    if (own) drawPicture(p, view, b, shown.alpha);
    p.restore();
    return;
  }
  const bool group = shown.alpha < 1 || view.drawsInOwnLayer();
  if (group) p.beginLayer();
  drawLayers(p, view, b, own, true);
  if (group) p.paintLayer(p.endLayer(), shown.alpha);
  p.restore();
}

void Renderer::drawPicture(Painter& p, View& view, const Rect& b, double alpha) {
  if (!(b.size.width > 0) || !(b.size.height > 0)) return;  // nothing to show
  cairo_t* cr = p.context();
  // The picture has the pixels the view covers: its sides' lengths on the image.
  double wx = b.size.width, wy = 0, hx = 0, hy = b.size.height;
  cairo_user_to_device_distance(cr, &wx, &wy);
  cairo_user_to_device_distance(cr, &hx, &hy);
  const LayerPicture::Key key{int(std::ceil(std::hypot(wx, wy) - 1e-6)),
                              int(std::ceil(std::hypot(hx, hy) - 1e-6)), b.size.width,
                              b.size.height, view.mContentVersion};
  if (!view.mPicture) view.mPicture = std::make_unique<LayerPicture>();
  cairo_surface_t* picture = view.mPicture->find(key);
  if (!picture && (picture = view.mPicture->remake(key))) {
    cairo_t* pc = cairo_create(picture);
    cairo_scale(pc, key.width / b.size.width, key.height / b.size.height);
    cairo_translate(pc, -b.origin.x, -b.origin.y);
    // Culling is the window's: the picture is drawn whole.
    const std::vector<Rect>* cull = gCull;
    gCull = nullptr;
    Painter pp(pc);
    drawLayers(pp, view, b, true, false);
    gCull = cull;
    cairo_destroy(pc);
    cairo_surface_flush(picture);
  }
  if (!picture) {
    // Too large to keep: drawn as it is.
    const bool group = alpha < 1 || view.drawsInOwnLayer();
    if (group) p.beginLayer();
    drawLayers(p, view, b, true, false);
    if (group) p.paintLayer(p.endLayer(), alpha);
    return;
  }
  cairo_save(cr);
  cairo_translate(cr, b.origin.x, b.origin.y);
  cairo_scale(cr, b.size.width / key.width, b.size.height / key.height);
  cairo_set_source_surface(cr, picture, 0, 0);
  // Turned at about its own size: one bilinear sample per pixel is all it needs.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  if (alpha < 1) {
    cairo_paint_with_alpha(cr, alpha);
  } else {
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void Renderer::drawLayers(Painter& p, View& view, const Rect& b, bool own, bool subviews) {
  const Color bg = view.backgroundColor();
  if (own && !bg.isClear()) {
    p.addRoundedRect(b, view.cornerRadius());
    p.setColor(bg);
    p.fill();
  }
  if (const auto& pattern = view.backgroundPattern(); own && pattern) {
    p.save();
    p.addRoundedRect(b, view.cornerRadius());
    p.clip();
    pattern->drawTiled(p, b);
    p.restore();
  }
  p.save();
  if (view.clipsToBounds()) {
    p.addRoundedRect(b, view.cornerRadius());
    p.clip();
  }
  if (own) {
    p.save();
    view.draw(p, b);
    p.restore();
  }
  if (subviews) {
    auto list = view.subviews();  // drawing must not see the list change under it
    for (auto& s : list) drawTree(p, *s);
  }
  if (own) {
    p.save();
    view.drawOverlay(p, b);
    p.restore();
  }
  if (own && view.borderWidth() > 0 && !view.borderColor().isClear()) {
    const double w = view.borderWidth();
    p.addRoundedRect(b.inset(w / 2, w / 2), std::max(0.0, view.cornerRadius() - w / 2));
    p.setColor(view.borderColor());
    p.setLineWidth(w);
    p.stroke();
  }
  p.restore();
}

Rect Renderer::focusRing() const {
  View* f = mApp.focusRingVisible() ? mApp.focusedView() : nullptr;
  if (!f) return {};
  // Just outside what it surrounds, and never outside the window.
  return f->convertRectToView(f->focusRingRect(), nullptr)
      .inset(-kFocusRingOutset, -kFocusRingOutset);
}

void Renderer::drawFocusRing(Painter& p) {
  const Rect r = focusRing();
  if (r.isEmpty()) return;
  const Rect inside = r.intersection(mApp.screenBounds().inset(1, 1));
  if (inside.isEmpty()) return;
  p.save();
  // Two rings, dark in light, so it shows on any background.
  p.addRoundedRect(inside.inset(kFocusRingWidth / 2, kFocusRingWidth / 2), 4);
  p.setLineWidth(kFocusRingWidth + 2);
  p.setColor({1, 1, 1, 0.9});
  p.strokePreserve();
  p.setLineWidth(kFocusRingWidth);
  p.setColor({0.21, 0.52, 0.89, 1});
  p.stroke();
  p.restore();
}

void Renderer::render() {
  const ScreenSpec& s = mApp.screen();
  ensureSurface(int(std::lround(s.width * s.scale)), int(std::lround(s.height * s.scale)));
  mApp.layoutWindows();
  // Cleared before looking: whatever asks for the next frame while this one is made (an
  // animation, a spinner) keeps its request.
  mApp.clearNeedsDisplay();
  std::vector<Rect> damage;
  const bool full = mApp.takeDamage(damage) || mInvalid || s.scale != mDrawnScale;
  const int pw = pixelWidth(), ph = pixelHeight();
  Collect c{damage, {}, s.scale, pw, ph, {}, {}, false, {}};
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  const Rect screen = mApp.screenBounds();
  gScale = s.scale;
  for (Window* w : mApp.windows()) collectDamage(*w, identity, screen, 1, c);
  const Rect ring = focusRing();
  if (!(ring == mRingShown)) {
    damage.push_back(mRingShown.inset(-1, -1));
    damage.push_back(ring.inset(-1, -1));
    mRingShown = ring;
  }
  if (full) {
    c.moves.clear();
  } else {
    settleMoves(c, ring);
    damage.insert(damage.end(), c.fresh.begin(), c.fresh.end());
  }
  // To whole pixels, inside the image.
  std::vector<PixelRect> pixels;
  std::vector<Rect> cull;
  if (full) {
    pixels.push_back({0, 0, pw, ph});
  } else {
    for (const Rect& r : damage) {
      if (r.isEmpty()) continue;
      const int x0 = std::max(0, int(std::floor(r.minX() * s.scale)));
      const int y0 = std::max(0, int(std::floor(r.minY() * s.scale)));
      const int x1 = std::min(pw, int(std::ceil(r.maxX() * s.scale)));
      const int y1 = std::min(ph, int(std::ceil(r.maxY() * s.scale)));
      if (x1 <= x0 || y1 <= y0) continue;
      pixels.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    coalesce(pixels);
    for (const PixelRect& p : pixels) {
      cull.push_back({p.x / s.scale, p.y / s.scale, p.w / s.scale, p.h / s.scale});
    }
  }
  mLastRedrawn = 0;
  mLastMoved = 0;
  if (pixels.empty() && c.moves.empty()) {
    gScale = 0;
    return;  // nothing changed: the image stands as it is
  }
  for (const Move& mv : c.moves) {
    moveArea(mv.area, mv.dx, mv.dy);
    addDamage(mv.area);
    mLastMoved += std::size_t(mv.area.w - std::abs(mv.dx)) * std::size_t(mv.area.h - std::abs(mv.dy));
  }
  // Each rectangle is drawn on its own, clipped to it alone: under a clip of several
  // rectangles the rasterizer takes coarser samples, and an edge between pixels (a half-point
  // separator) would come out a shade off what a whole redraw, or the pixels moved beside it,
  // show.
  if (!pixels.empty()) {
    Painter painter(mFrame);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const PixelRect& p = pixels[i];
      painter.save();
      if (!full) {
        painter.addRect({double(p.x), double(p.y), double(p.w), double(p.h)});
        painter.clip();
      }
      painter.setColor(Color::black());
      painter.paint();
      painter.scale(s.scale, s.scale);
      const std::vector<Rect> one{full ? Rect{} : cull[i]};
      gCull = full ? nullptr : &one;
      for (Window* w : mApp.windows()) drawTree(painter, *w);
      gCull = nullptr;
      drawFocusRing(painter);
      painter.restore();
    }
  }
  gScale = 0;
  mInvalid = false;
  mDrawnScale = s.scale;
  for (const PixelRect& p : pixels) {
    addDamage(p);
    mLastRedrawn += std::size_t(p.w) * std::size_t(p.h);
  }
  ++mFrames;
}

std::uint32_t Renderer::pixel(int x, int y) const {
  if (mFrame.empty() || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return 0;
  const unsigned char* data = mFrame.data();
  const int stride = mFrame.stride();
  return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
}

bool Renderer::writePng(const std::filesystem::path& path) const {
  return mFrame.writePng(path.c_str());
}

}  // namespace platform::ui
