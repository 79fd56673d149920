#include "platform/ui/view/ShapeView.h"

#include <cmath>

namespace platform::ui {

void ShapeView::draw(Painter& p, const Rect& b) {
  if (mKind == Kind::Line) {
    Point from = mHasEnds ? mFrom : Point{b.minX(), b.midY()};
    Point to = mHasEnds ? mTo : Point{b.maxX(), b.midY()};
    p.moveTo(from.x, from.y);
    p.lineTo(to.x, to.y);
  } else {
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
