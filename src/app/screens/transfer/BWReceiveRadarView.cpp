/*
 * Draws concentric circles and moves a highlight through them with a chain of delayed calls. Each
 * step asks for a redraw and schedules the next, until stopping or destruction cancels the pending
 * one.
 */
#include "app/screens/transfer/BWReceiveRadarView.h"

#include <cmath>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/ui/base/BWScreenProfile.h"

namespace ui = platform::ui;

BWReceiveRadarView::BWReceiveRadarView() : View(ui::Rect{0, 0, 320, 320}) {
  setOutlet("radarView");
  setUserInteractionEnabled(false);
}

BWReceiveRadarView::~BWReceiveRadarView() { mStep.cancel(); }

void BWReceiveRadarView::startAnimation() {
  // A second start would otherwise run a second chain of steps beside the first.
  if (mAnimating) return;
  mAnimating = true;
  doAnimation();
}

void BWReceiveRadarView::stopAnimation() {
  mAnimating = false;
  mStep.cancel();
}

void BWReceiveRadarView::doAnimation() {
  if (!mAnimating) return;
  setNeedsDisplay();
  mIndex = mIndex + 1 >= count() ? 0 : mIndex + 1;
  std::weak_ptr<ui::View> weak = weak_from_this();
  mStep = BWThreadUtils::mainAfterRunDelayInSeconds(
      [weak] {
        if (auto self = weak.lock()) static_cast<BWReceiveRadarView*>(self.get())->doAnimation();
      },
      kStepSeconds);
}

void BWReceiveRadarView::draw(ui::Painter& p, const ui::Rect& b) {
  View::draw(p, b);
  const bool pad = BWScreenProfile::isPad();
  const double first = pad ? 90 : 45, step = pad ? 80 : 45;
  const double cx = b.size.width / 2, cy = b.size.height / 2;
  const uint32_t n = count();
  for (uint32_t i = 0; i < n; ++i) {
    const double radius = first + step * i;
    const bool current = i == mIndex;
    // With five circles the innermost gets 0.5, or 0.6 when highlighted, and the outermost 0.1 or
    // 0.12. The highlighted line thins outward from 2 to 1.28.
    const double alpha = (n - i) * (current ? 0.12 : 0.1);
    const double width = current ? 2 - (0.9 / n) * i : 1;
    p.newPath();
    p.addArc(cx, cy, radius, 0, 2 * M_PI);
    p.setColor({mColor.r, mColor.g, mColor.b, mColor.a * alpha});
    p.setLineWidth(width);
    p.stroke();
  }
}
