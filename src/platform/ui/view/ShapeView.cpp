#include "platform/ui/view/ShapeView.h"

#include <cairo.h>
#include <cmath>

namespace platform::ui {

void ShapeView::draw(cairo_t* cr, const Rect& b) {
  if (mKind == Kind::Line) {
    Point from = mHasEnds ? mFrom : Point{b.minX(), b.midY()};
    Point to = mHasEnds ? mTo : Point{b.maxX(), b.midY()};
    cairo_move_to(cr, from.x, from.y);
    cairo_line_to(cr, to.x, to.y);
  } else {
    const double r = std::max(0.0, std::min(b.size.width, b.size.height) / 2 - lineWidth / 2);
    cairo_arc(cr, b.midX(), b.midY(), r, 0, 2 * M_PI);
    if (!fillColor.isClear()) {
      cairo_set_source_rgba(cr, fillColor.r, fillColor.g, fillColor.b, fillColor.a);
      cairo_fill_preserve(cr);
    }
  }
  cairo_set_source_rgba(cr, strokeColor.r, strokeColor.g, strokeColor.b, strokeColor.a);
  cairo_set_line_width(cr, lineWidth);
  cairo_stroke(cr);
}

}  // namespace platform::ui
