/*
 * Passes drawing calls on to a cairo context, either borrowed from the caller or made for a
 * bitmap. Colour, line settings, matrix and clip are state of that context: they last until
 * changed, or until restore() brings back what save() kept. Paths are built up first and then used
 * by a fill, stroke or clip. Layers collect drawing off to the side and come back as patterns to
 * paint or to mask with.
 */
#include "platform/ui/draw/Painter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/draw/Bitmap.h"

namespace platform::ui {

Painter::Layer::~Layer() {
  if (mPattern) cairo_pattern_destroy(mPattern);
}

// A layer owns its pattern alone; the one moved from is left empty, and painting or masking with
// it does nothing.
Painter::Layer::Layer(Layer&& other) noexcept : mPattern(std::exchange(other.mPattern, nullptr)) {}

Painter::Layer& Painter::Layer::operator=(Layer&& other) noexcept {
  if (this != &other) {
    if (mPattern) cairo_pattern_destroy(mPattern);
    mPattern = std::exchange(other.mPattern, nullptr);
  }
  return *this;
}

// The context stays the caller's and must outlive the painter, which takes no reference to it.
Painter::Painter(cairo_t* context) : mCr(context) {}

Painter::Painter(Bitmap& target) : mCr(cairo_create(target.surface())), mOwned(true) {}

Painter::~Painter() {
  if (!mOwned) return;
  // Whoever reads the bitmap's rows next finds the drawing in them.
  cairo_surface_flush(cairo_get_target(mCr));
  cairo_destroy(mCr);
}

void Painter::save() { cairo_save(mCr); }
void Painter::restore() { cairo_restore(mCr); }
void Painter::translate(double x, double y) { cairo_translate(mCr, x, y); }
void Painter::scale(double sx, double sy) { cairo_scale(mCr, sx, sy); }
void Painter::rotate(double radians) { cairo_rotate(mCr, radians); }

// Combines with the current matrix instead of replacing it: points go through t first, then
// through what was set before.
void Painter::transform(const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(mCr, &m);
}

// Applies scale and rotation but no translation: at a scale of 2, (3, 0) becomes (6, 0) wherever
// the origin lies.
Point Painter::toDeviceDistance(Point d) const {
  cairo_user_to_device_distance(mCr, &d.x, &d.y);
  return d;
}

void Painter::newPath() { cairo_new_path(mCr); }
void Painter::newSubPath() { cairo_new_sub_path(mCr); }
void Painter::moveTo(double x, double y) { cairo_move_to(mCr, x, y); }
void Painter::lineTo(double x, double y) { cairo_line_to(mCr, x, y); }
void Painter::closePath() { cairo_close_path(mCr); }

void Painter::addRect(const Rect& r) {
  cairo_rectangle(mCr, r.minX(), r.minY(), r.size.width, r.size.height);
}

void Painter::addRoundedRect(const Rect& r, double radius) {
  // Limited to half the shorter side, so that corners cannot overlap: a 100 by 20 box asked for 15
  // gets 10, which makes its ends half circles.
  radius = std::min({radius, r.size.width / 2, r.size.height / 2});
  if (radius <= 0) {
    addRect(r);
    return;
  }
  // Keeps cairo from drawing a line from an earlier current point to the first corner.
  cairo_new_sub_path(mCr);
  // The corners go clockwise on screen from the top right. Cairo joins each arc to the one before
  // with a straight line, which makes three sides, and closing the path adds the top.
  cairo_arc(mCr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(mCr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(mCr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(mCr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(mCr);
}

// Also joins the current point to the start of the arc by a line; call newSubPath() first to avoid
// it. An end angle below the start is raised by full turns.
void Painter::addArc(double cx, double cy, double radius, double from, double to) {
  cairo_arc(mCr, cx, cy, radius, from, to);
}

void Painter::setColor(const Color& c) { cairo_set_source_rgba(mCr, c.r, c.g, c.b, c.a); }

void Painter::setLinearGradient(Point from, Point to, const std::vector<GradientStop>& stops) {
  cairo_pattern_t* g = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
  for (const GradientStop& s : stops) {
    cairo_pattern_add_color_stop_rgba(g, s.offset, s.color.r, s.color.g, s.color.b, s.color.a);
  }
  cairo_set_source(mCr, g);
  cairo_pattern_destroy(g);  // the context holds it as its source
}

void Painter::setLineWidth(double width) { cairo_set_line_width(mCr, width); }

void Painter::setLineCap(LineCap cap) {
  cairo_set_line_cap(mCr, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                          : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                   : CAIRO_LINE_CAP_BUTT);
}

void Painter::setLineJoin(LineJoin join) {
  cairo_set_line_join(mCr, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                           : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                     : CAIRO_LINE_JOIN_MITER);
}

void Painter::setBlend(Blend blend) {
  cairo_set_operator(mCr, blend == Blend::Clear ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER);
}

// Filling, stroking and clipping use up the path; the Preserve forms keep it, for instance to fill
// a shape and then outline it.
void Painter::fill() { cairo_fill(mCr); }
void Painter::fillPreserve() { cairo_fill_preserve(mCr); }
void Painter::stroke() { cairo_stroke(mCr); }
void Painter::strokePreserve() { cairo_stroke_preserve(mCr); }
// Narrows the present clip and cannot widen it; restore() brings back the earlier one.
void Painter::clip() { cairo_clip(mCr); }
void Painter::paint(double alpha) { cairo_paint_with_alpha(mCr, alpha); }

// Drawing goes into a temporary group until the matching endLayer(). Cairo saves its state here
// and restores it there, so settings changed in between do not last.
void Painter::beginLayer() { cairo_push_group(mCr); }

Painter::Layer Painter::endLayer() { return Layer(cairo_pop_group(mCr)); }

void Painter::paintLayer(const Layer& layer, double alpha) {
  if (!layer.mPattern) return;
  cairo_set_source(mCr, layer.mPattern);
  cairo_paint_with_alpha(mCr, alpha);
}

// Paints the current colour or gradient through the layer's alpha, so set that source first;
// paintLayer() replaces it with the layer.
void Painter::maskWith(const Layer& layer) {
  if (layer.mPattern) cairo_mask(mCr, layer.mPattern);
}

void Painter::paintBitmap(const Bitmap& bitmap, Point origin, bool padEdges) {
  if (bitmap.empty()) return;
  cairo_set_source_surface(mCr, bitmap.surface(), origin.x, origin.y);
  // Set after the source, because it belongs to the pattern just made. Edge pixels then repeat
  // outwards without end, and the paint covers the whole clip instead of just the bitmap's area.
  if (padEdges) cairo_pattern_set_extend(cairo_get_source(mCr), CAIRO_EXTEND_PAD);
  cairo_paint(mCr);
}

}  // namespace platform::ui
