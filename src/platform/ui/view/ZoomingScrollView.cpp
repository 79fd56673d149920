/*
 * Each zoom comes down to a clamped scale, an anchor in the zooming view's own coordinates and the
 * place in the frame where that anchor should land. zoomAbout applies the scale first and the
 * offset second, because the offset is worked out from the view's new transform and the new
 * content limits. Animated zooms go through animateTo, which finds both ends and lets mTicker step
 * between them; a new zoom stops the ticker, so a running animation does not overwrite it.
 */
#include "platform/ui/view/ZoomingScrollView.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

Point mid(const Rect& bounds) { return {bounds.size.width / 2, bounds.size.height / 2}; }

}  // namespace

ZoomingScrollViewDelegate* ZoomingScrollView::zoomDelegate() const {
  return dynamic_cast<ZoomingScrollViewDelegate*>(delegate().get());
}

View* ZoomingScrollView::zoomingView() const {
  auto d = delegate();
  auto* z = dynamic_cast<ZoomingScrollViewDelegate*>(d.get());
  return z ? z->viewForZoomingInScrollView(const_cast<ZoomingScrollView&>(*this)) : nullptr;
}

// The floor of 1e-3 keeps scales positive for applyScale's division even with a minimum of 0.
// std::clamp needs its limits in order, so the upper one is raised if they cross: minimum 2 and
// maximum 1 give 2.
double ZoomingScrollView::clampScale(double scale) const {
  const double lo = std::max(1e-3, minimumZoomScale);
  return std::clamp(scale, lo, std::max(lo, maximumZoomScale));
}

void ZoomingScrollView::applyScale(double scale) {
  assert(scale > 0 && mZoomScale > 0 && "zoom scales are positive (clampScale keeps them so)");
  const double ratio = scale / mZoomScale;
  mZoomScale = scale;
  if (View* v = zoomingView()) {
    auto keep = v->shared_from_this();
    v->setTransform(Transform::scale(scale, scale));
    const Point c = v->center();
    v->setCenter({c.x * ratio, c.y * ratio});
  }
  // A size other than the last zoom's result belongs to the old scale (scale / ratio) and is
  // divided by it. Going from 2 to 3 with a width newly set to 400 gives a base of 200 and a
  // zoomed width of 600.
  if (!(contentSize() == mZoomedContent)) {
    const double previous = scale / ratio;
    mBaseContent = {contentSize().width / previous, contentSize().height / previous};
  }
  mZoomedContent = {mBaseContent.width * scale, mBaseContent.height * scale};
  setContentSize(mZoomedContent);
  auto keep = shared_from_this();
  if (auto* d = zoomDelegate()) d->scrollViewDidZoom(*this);
}

Point ZoomingScrollView::offsetPutting(Point anchor, Point inView) const {
  View* v = zoomingView();
  const Point at = v ? v->pointToSuperview(anchor) : anchor;
  // An anchor lying at 500 that should show at 100 needs offset 400; if the largest offset is 350,
  // it shows at 150 instead.
  const Point lo = minOffset(), hi = maxOffset();
  return {std::clamp(at.x - inView.x, lo.x, hi.x), std::clamp(at.y - inView.y, lo.y, hi.y)};
}

void ZoomingScrollView::zoomAbout(double scale, Point anchor, Point inView) {
  applyScale(scale);
  moveTo(offsetPutting(anchor, inView));
}

void ZoomingScrollView::setZoomScale(double scale, bool animated) {
  checkUiThread("ZoomingScrollView::setZoomScale");
  View* v = zoomingView();
  if (!v) return;
  scale = clampScale(scale);
  // The middle of what is shown stays in the middle.
  const Rect b = bounds();
  const Point anchor = v->pointFromSuperview({b.midX(), b.midY()});
  if (animated) {
    animateTo(scale, anchor, mid(b));
    return;
  }
  mTicker.stop();
  if (scale == mZoomScale) return;
  zoomAbout(scale, anchor, mid(b));
}

void ZoomingScrollView::zoomToRect(const Rect& rect, bool animated) {
  checkUiThread("ZoomingScrollView::zoomToRect");
  if (!zoomingView() || rect.size.width <= 0 || rect.size.height <= 0) return;
  const Rect b = bounds();
  // The smaller ratio lets the whole rectangle fit: 100 by 50 in a 400 by 400 view gives min(4, 8)
  // = 4.
  const double scale =
      clampScale(std::min(b.size.width / rect.size.width, b.size.height / rect.size.height));
  if (animated) {
    animateTo(scale, rect.center(), mid(b));
    return;
  }
  mTicker.stop();
  zoomAbout(scale, rect.center(), mid(b));
}

void ZoomingScrollView::animateTo(double scale, Point anchor, Point inView) {
  mTicker.stop();
  stopDeceleration();
  const double fromScale = mZoomScale;
  // Read before the trial below, whose two applyScale calls each send the delegate a
  // scrollViewDidZoom ahead of the first frame.
  const Point fromOffset = contentOffset();
  // Where it ends: the scale applied for a moment to find the offset, then taken back.
  applyScale(scale);
  const Point toOffset = offsetPutting(anchor, inView);
  applyScale(fromScale);
  const bool sameOffset =
      std::abs(toOffset.x - fromOffset.x) < 1e-6 && std::abs(toOffset.y - fromOffset.y) < 1e-6;
  if (std::abs(scale - fromScale) < 1e-9 && sameOffset) return;
  // The ticker is a member holding these callbacks, so a strong pointer in them would keep the
  // view alive through itself.
  std::weak_ptr<View> weak = weak_from_this();
  mTicker.start(
      kZoomDuration, FrameTicker::Curve::EaseInOut,
      [weak, fromScale, scale, fromOffset, toOffset](double k) {
        auto self = std::static_pointer_cast<ZoomingScrollView>(weak.lock());
        if (!self) return;
        if (k >= 1) {
          self->applyScale(scale);
          self->moveTo(toOffset);
          return;
        }
        self->applyScale(fromScale + (scale - fromScale) * k);
        const Point lo = self->minOffset(), hi = self->maxOffset();
        self->moveTo({std::clamp(fromOffset.x + (toOffset.x - fromOffset.x) * k, lo.x, hi.x),
                      std::clamp(fromOffset.y + (toOffset.y - fromOffset.y) * k, lo.y, hi.y)});
      },
      [weak] {
        if (auto self = std::static_pointer_cast<ZoomingScrollView>(weak.lock()))
          self->endZooming();
      });
}

void ZoomingScrollView::endZooming() {
  auto keep = shared_from_this();
  if (auto* d = zoomDelegate())
    d->scrollViewDidEndZoomingWithViewAtScale(*this, zoomingView(), mZoomScale);
}

bool ZoomingScrollView::acceptsPan(Point start, Point translation) {
  if (std::abs(translation.x) >= std::abs(translation.y)) {
    // The content moves against the finger: at the edge it would move past, the drag is not
    // this view's.
    const double x = contentOffset().x;
    // Half a point of slack: offset 0.3 with a minimum of 0 already counts as the edge, so a drag
    // to the right is refused.
    if (translation.x > 0 && x <= minOffset().x + 0.5) return false;
    if (translation.x < 0 && x >= maxOffset().x - 0.5) return false;
  }
  return ScrollView::acceptsPan(start, translation);
}

bool ZoomingScrollView::pinch(PinchPhase phase, Point center, double scale) {
  View* v = zoomingView();
  switch (phase) {
    case PinchPhase::Began:
      if (!canZoom() || !v) return false;
      mTicker.stop();
      stopDeceleration();
      mPinching = true;
      // Changed gives its factor relative to this start, not to the event before: from 2, factors
      // 1.5 and then 0.5 ask for 3 and then 1.
      mPinchStartScale = mZoomScale;
      mPinchAnchor = v->convertPointFromView(center, nullptr);
      return true;
    case PinchPhase::Changed: {
      if (!mPinching || !v) return false;
      const Point local = convertPointFromView(center, nullptr);
      const Point offset = contentOffset();
      // Runs at an unchanged scale too, so fingers moving together drag the content.
      zoomAbout(clampScale(mPinchStartScale * scale), mPinchAnchor,
                {local.x - offset.x, local.y - offset.y});
      return true;
    }
    case PinchPhase::Ended:
      if (!mPinching) return false;
      mPinching = false;
      endZooming();
      return true;
  }
  return false;
}

bool ZoomingScrollView::zoomByWheel(Point p, double steps) {
  View* v = zoomingView();
  if (!canZoom() || !v || isDragging()) return false;
  mTicker.stop();
  stopDeceleration();
  const Point anchor = v->convertPointFromView(p, nullptr);
  const Point local = convertPointFromView(p, nullptr);
  const Point offset = contentOffset();
  const double scale = clampScale(mZoomScale * std::pow(kWheelZoomFactor, steps));
  // At a limit the scale stays put, yet the step counts as handled and the delegate still hears of
  // an end.
  if (scale != mZoomScale) zoomAbout(scale, anchor, {local.x - offset.x, local.y - offset.y});
  endZooming();
  return true;
}

}  // namespace platform::ui
