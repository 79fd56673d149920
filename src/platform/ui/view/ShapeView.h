// Drawn shapes: a line across the middle, left to right, or a circle filling the bounds,
// stroked and optionally filled.
#pragma once

#include "platform/ui/view/View.h"

namespace platform::ui {

class ShapeView : public View {
 public:
  enum class Kind { Line, Circle };

  ShapeView(Kind kind, Rect frame) : View(frame), mKind(kind) { setUserInteractionEnabled(false); }
  const char* className() const override { return mKind == Kind::Line ? "LineView" : "CircleView"; }

  Color strokeColor = Color::black();
  double lineWidth = 1;
  Color fillColor = Color::clear();

  void draw(Painter& painter, const Rect& bounds) override;

 private:
  Kind mKind;
};

}  // namespace platform::ui
