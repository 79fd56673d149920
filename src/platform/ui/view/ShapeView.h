// Drawn shapes: a line from one point to another, or a circle filling the bounds, stroked and
// optionally filled.
#pragma once

#include "platform/ui/view/View.h"

namespace platform::ui {

class ShapeView : public View {
 public:
  enum class Kind { Line, Circle };

  ShapeView(Kind kind, Rect frame) : View(frame), mKind(kind) { setUserInteractionEnabled(false); }
  const char* className() const override { return mKind == Kind::Line ? "LineView" : "CircleView"; }

  // A line's ends, in the view's coordinates (default: across the middle, left to right).
  void setLine(Point from, Point to) { mFrom = from; mTo = to; mHasEnds = true; setNeedsDisplay(); }
  Color strokeColor = Color::black();
  double lineWidth = 1;
  Color fillColor = Color::clear();

  void draw(Painter& painter, const Rect& bounds) override;

 private:
  Kind mKind;
  Point mFrom, mTo;
  bool mHasEnds = false;
};

}  // namespace platform::ui
