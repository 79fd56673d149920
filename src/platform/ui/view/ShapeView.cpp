/*
 * Builds one path for the shape's kind and strokes it, after filling a circle whose fill colour is
 * not clear.
 */
#include "platform/ui/view/ShapeView.h"

#include <cmath>

namespace platform::ui {

void ShapeView::draw(Painter& p, const Rect& b) {
  if (mKind == Kind::Line) {
    p.moveTo(b.minX(), b.midY());
    p.lineTo(b.maxX(), b.midY());
  } else {
    // Half the line width comes off the radius, so the stroke stays inside the bounds: 20 by 30
    // with width 2 gives 9.
    const double r = std::max(0.0, std::min(b.size.width, b.size.height) / 2 - lineWidth / 2);
    p.addArc(b.midX(), b.midY(), r, 0, 2 * M_PI);
    if (!fillColor.isClear()) {
      p.setColor(fillColor);
      p.fillPreserve();
    }
  }
  p.setColor(strokeColor);
  p.setLineWidth(lineWidth);
  p.stroke();
}

}  // namespace platform::ui
