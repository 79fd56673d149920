#include "platform/ui/controls/CircularProgressView.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

CircularProgressView::CircularProgressView(Rect frame) : Control(frame) {}

void CircularProgressView::setProgress(float fraction, bool animated) {
  // A comparison with NaN is false either way, so it is caught before the clamp.
  mProgress = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  mTicker.stop();
  const double from = mShown, to = mProgress;
  // A ring nobody sees takes its value at once: swept while hidden, it would be drawn from
  // its old value (an empty ring for a download that shows its progress only now) when shown.
  if (!animated || from == to || !drawnNow()) {
    mShown = to;
    setNeedsDisplay();
    return;
  }
  mTicker.start(kAnimationSeconds, FrameTicker::Curve::EaseOut, [this, from, to](double k) {
    mShown = from + (to - from) * k;
    setNeedsDisplay();
  });
}

bool CircularProgressView::drawnNow() const {
  if (!window()) return false;
  for (const View* v = this; v; v = v->superview()) {
    if (v->hidden() || v->alpha() <= 0) return false;
  }
  return true;
}

void CircularProgressView::draw(Painter& p, const Rect& bounds) {
  Control::draw(p, bounds);
  const double radius = std::min(bounds.size.width, bounds.size.height) / 2 - lineWidth;
  if (radius <= 0) return;
  const double cx = bounds.midX(), cy = bounds.midY();
  p.setLineWidth(lineWidth);
  p.setColor(trackTintColor);
  p.newPath();
  p.addArc(cx, cy, radius, 0, 2 * M_PI);
  p.stroke();
  if (mShown <= 0) return;
  p.setColor(progressTintColor);
  p.newPath();
  p.addArc(cx, cy, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * mShown);
  p.stroke();
}

std::string CircularProgressView::textContent() const {
  return std::to_string(static_cast<int>(std::floor(mProgress * 100))) + "%";
}

}  // namespace platform::ui
