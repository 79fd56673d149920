/*
 * Scrolls content by moving the bounds' origin, which in this code happens in one place, moveTo:
 * it marks layout, shows the indicators and then tells the delegate. Drags, the wheel, keys, the
 * thumb and deceleration ticks work out a target and clamp it between minOffset and maxOffset
 * first, while setContentOffset passes its point on unclamped. The flags mDragging, mDecelerating
 * and mThumbDrag carry the state from one event to the next. Whatever takes over the movement
 * calls stopDeceleration first, or a pending tick would go on moving the content.
 */
#include "platform/ui/view/ScrollView.h"

#include <cmath>

#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {

ScrollView::~ScrollView() {
  mTick.cancel();
  mHideIndicators.cancel();
}

// The offset is left as it is, so a caller that shrinks the content has to clamp it, as the table
// does after computing its layout.
void ScrollView::setContentSize(Size s) {
  mContentSize = s;
  setNeedsLayout();
}

Point ScrollView::minOffset() const { return {-mInset.left, -mInset.top}; }

// Content 1000 high with a bottom inset of 10 in a view 400 high gives 610. Content shorter than
// the view would give a value below minOffset; the max raises it to minOffset, which clamp relies
// on because std::clamp needs its low bound no greater than its high one.
Point ScrollView::maxOffset() const {
  Size b = bounds().size;
  return {std::max(-mInset.left, mContentSize.width + mInset.right - b.width),
          std::max(-mInset.top, mContentSize.height + mInset.bottom - b.height)};
}

Point ScrollView::clamp(Point p) const {
  Point lo = minOffset(), hi = maxOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

// With the bounce flag set, a pan is accepted even when there is no range to move in; clamp then
// holds the content in place.
bool ScrollView::canScrollX() const {
  return alwaysBounceHorizontal || maxOffset().x > minOffset().x;
}

bool ScrollView::canScrollY() const {
  return alwaysBounceVertical || maxOffset().y > minOffset().y;
}

// Does not clamp: callers do. An unchanged offset returns early, so the delegate hears nothing and
// the indicators are not shown again.
void ScrollView::moveTo(Point p) {
  Rect b = bounds();
  if (b.origin == p) return;
  b.origin = p;
  setBounds(b);
  setNeedsLayout();
  showIndicators();
  // Keeps the view alive through the callback, in case the delegate lets go of the last other
  // reference.
  auto keep = shared_from_this();
  if (auto d = mDelegate.lock()) d->scrollViewDidScroll(*this);
}

// The offset changes at once in both cases; animated only adds the completion below, which tells
// the delegate that the scrolling animation ended.
void ScrollView::setContentOffset(Point p, bool animated) {
  checkUiThread("ScrollView::setContentOffset");
  stopDeceleration();
  moveTo(p);
  if (animated) {
    std::weak_ptr<View> weak = weak_from_this();
    animate(0.3, {}, [weak](bool) {
      auto self = std::static_pointer_cast<ScrollView>(weak.lock());
      if (!self) return;
      if (auto d = self->mDelegate.lock()) d->scrollViewDidEndScrollingAnimation(*self);
    }, this);
  }
}

// Moves as little as it can: with rows 100 to 500 in view, a rectangle from 450 to 550 moves the
// top to 150. The near edges are tested first, so a rectangle that starts before the view is
// aligned at its start, even when it is larger than the view.
void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
  Rect b = bounds();
  Point p = b.origin;
  if (r.minY() < b.minY()) p.y = r.minY();
  else if (r.maxY() > b.maxY()) p.y = r.maxY() - b.size.height;
  if (r.minX() < b.minX()) p.x = r.minX();
  else if (r.maxX() > b.maxX()) p.x = r.maxX() - b.size.width;
  setContentOffset(clamp(p), animated);
}

void ScrollView::touchesBegan(const Touch& t) {
  const Point local = convertPointFromView(t.location, nullptr);
  if (mIndicators && inVerticalStrip(local)) {
    // The thumb (or its track) is grabbed: the content follows the pointer from here.
    stopDeceleration();
    mThumbDrag = true;
    // Kept in the touch's own coordinates, because local ones shift whenever the bounds' origin
    // moves.
    mThumbDragStartY = t.location.y;
    const Rect thumb = verticalThumb();
    const Rect track = verticalTrack();
    // A press on the track beside the thumb first brings the thumb's middle there.
    if (!(local.y >= thumb.minY() && local.y < thumb.maxY()) &&
        track.size.height > thumb.size.height) {
      // Content points per point of thumb travel. A view 204 high over content 1020 high has a
      // track of 200, a thumb of 40 and a range of 816, so k is 816 / 160 = 5.1. A press 100
      // points down the track gives (100 - 20) * 5.1 = 408, the middle of the range.
      const double k = (maxOffset().y - minOffset().y) / (track.size.height - thumb.size.height);
      const double y = minOffset().y + (local.y - track.minY() - thumb.size.height / 2) * k;
      moveTo(clamp({contentOffset().x, y}));
    }
    // Read after the possible jump above, so the drag goes on from where the press brought the
    // content.
    mThumbDragStartOffset = contentOffset().y;
    showIndicators();
    return;
  }
  // A touch on decelerating content stops it, and is no tap.
  if (mDecelerating) {
    stopDeceleration();
    if (auto d = mDelegate.lock()) d->scrollViewDidEndDecelerating(*this);
    return;
  }
  View::touchesBegan(t);
}

// Works from the values saved at the press and not from the last move, so a pointer that
// overshoots an end and comes back finds the thumb under it again.
void ScrollView::touchesMoved(const Touch& t) {
  if (!mThumbDrag) return View::touchesMoved(t);
  const Rect thumb = verticalThumb();
  const Rect track = verticalTrack();
  // A thumb as long as its track has nowhere to go, and k would divide by zero.
  if (track.size.height <= thumb.size.height) return;
  const double k = (maxOffset().y - minOffset().y) / (track.size.height - thumb.size.height);
  moveTo(clamp({contentOffset().x, mThumbDragStartOffset + (t.location.y - mThumbDragStartY) * k}));
}

void ScrollView::touchesEnded(const Touch& t) {
  if (!mThumbDrag) return View::touchesEnded(t);
  mThumbDrag = false;
  // A hide call that fired during the drag did nothing, so a new one has to be started here.
  hideIndicatorsLater();
}

void ScrollView::touchesCancelled(const Touch& t) {
  if (!mThumbDrag) return View::touchesCancelled(t);
  mThumbDrag = false;
  hideIndicatorsLater();
}

// In bounds coordinates, so the track stays at the same place on screen while the offset changes.
Rect ScrollView::verticalTrack() const {
  const Rect b = bounds();
  return {b.maxX() - kIndicatorWidth - 2, b.minY() + 2, kIndicatorWidth,
          std::max(0.0, b.size.height - 4)};
}

// The thumb's length is to the track as the view's height is to the content with its insets. Its
// position is the offset's share of the range, clamped to 0..1 because setContentOffset may put
// the offset outside the range.
Rect ScrollView::verticalThumb() const {
  const Rect track = verticalTrack();
  const double content = mContentSize.height + mInset.top + mInset.bottom;
  if (content <= 0 || track.size.height <= 0) return {};
  const double length =
      std::clamp(track.size.height * bounds().size.height / content, kMinThumb, track.size.height);
  const double range = maxOffset().y - minOffset().y;
  const double at = range > 0 ? (contentOffset().y - minOffset().y) / range : 0;
  return {track.minX(), track.minY() + std::clamp(at, 0.0, 1.0) * (track.size.height - length),
          track.size.width, length};
}

// The strip is wider than the drawn indicator, so it can be caught without hitting its 5 points
// exactly.
bool ScrollView::inVerticalStrip(Point local) const {
  const Rect b = bounds();
  return indicatorGrabbable() && maxOffset().y > minOffset().y && b.contains(local) &&
         local.x >= b.maxX() - kIndicatorGrabWidth;
}

View* ScrollView::hitTest(Point p) {
  // The shown indicator takes presses at the right edge, before what scrolls under it.
  if (mIndicators && !hidden() && alpha() >= 0.01 && userInteractionEnabled() &&
      inVerticalStrip(p)) {
    return this;
  }
  return View::hitTest(p);
}

void ScrollView::showIndicators() {
  if (!mIndicators) {
    mIndicators = true;
    setNeedsDisplay();
  }
  hideIndicatorsLater();
}

// A call that fires while the thumb is held or the pointer is over the view does nothing and is
// not repeated, so letting go of the thumb and leaving the view each call this again. Without a
// current application nothing is scheduled.
void ScrollView::hideIndicatorsLater() {
  auto* app = Application::current();
  if (!app) return;
  std::weak_ptr<View> weak = weak_from_this();
  mHideIndicators = app->after(kIndicatorLinger, [weak] {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    // Kept while grabbed or while the pointer is over the view.
    if (!self || self->mThumbDrag || self->hovered()) return;
    self->mIndicators = false;
    self->setNeedsDisplay();
  });
}

void ScrollView::hoverChanged(bool hovering) {
  if (!canScrollY() && !canScrollX()) return;
  if (hovering) {
    showIndicators();
  } else {
    hideIndicatorsLater();
  }
}

std::vector<Rect> ScrollView::overlayArea() const {
  const Rect b = bounds();
  const double band = kIndicatorWidth + 4;  // the indicator, its 2-point margin, its edge
  return {{b.maxX() - band, b.minY(), band, b.size.height},
          {b.minX(), b.maxY() - band, b.size.width, band}};
}

void ScrollView::drawOverlay(Painter& p, const Rect& b) {
  if (!mIndicators) return;
  p.save();
  p.setColor({0, 0, 0, mThumbDrag ? 0.6 : 0.42});
  if (maxOffset().y > minOffset().y) {
    p.addRoundedRect(verticalThumb(), kIndicatorWidth / 2);
    p.fill();
  }
  const double content = mContentSize.width + mInset.left + mInset.right;
  if (maxOffset().x > minOffset().x && content > 0) {
    // Shorter than the view by the margins and by the vertical indicator's column, so the two do
    // not meet in the corner.
    const double track = std::max(0.0, b.size.width - 4 - kIndicatorWidth - 2);
    const double length = std::clamp(track * b.size.width / content, kMinThumb, track);
    const double range = maxOffset().x - minOffset().x;
    const double at = range > 0 ? (contentOffset().x - minOffset().x) / range : 0;
    p.addRoundedRect({b.minX() + 2 + at * (track - length), b.maxY() - kIndicatorWidth - 2, length,
                      kIndicatorWidth},
                     kIndicatorWidth / 2);
    p.fill();
  }
  p.restore();
}

// The larger part of the translation decides which axis must be able to scroll, and a tie counts
// as vertical. Once accepted, the drag moves both axes that can scroll.
bool ScrollView::acceptsPan(Point, Point t) {
  if (!scrollEnabled || mThumbDrag) return false;
  const bool vertical = std::abs(t.y) >= std::abs(t.x);
  if (vertical ? !canScrollY() : !canScrollX()) return false;
  stopDeceleration();
  mDragging = true;
  mDragStart = contentOffset();
  auto keep = shared_from_this();
  if (auto d = mDelegate.lock()) d->scrollViewWillBeginDragging(*this);
  return true;
}

// The translation counts from the start of the drag: from offset 100, a finger 50 points up (t.y =
// -50) gives 150.
void ScrollView::panChanged(Point t) {
  if (!mDragging) return;
  Point p{canScrollX() ? mDragStart.x - t.x : mDragStart.x,
          canScrollY() ? mDragStart.y - t.y : mDragStart.y};
  moveTo(clamp(p));
}

void ScrollView::panEnded(Point t, Point v) {
  if (!mDragging) return;
  panChanged(t);
  mDragging = false;
  // The content moves against the finger.
  mVelocity = {canScrollX() ? -v.x : 0, canScrollY() ? -v.y : 0};
  Point o = contentOffset();
  // Speed into an edge already reached is dropped; otherwise a fling there would start and end a
  // deceleration without moving.
  const bool atEdgeY = (mVelocity.y < 0 && o.y <= minOffset().y) || (mVelocity.y > 0 && o.y >= maxOffset().y);
  const bool atEdgeX = (mVelocity.x < 0 && o.x <= minOffset().x) || (mVelocity.x > 0 && o.x >= maxOffset().x);
  if (atEdgeY) mVelocity.y = 0;
  if (atEdgeX) mVelocity.x = 0;
  const bool decelerate = std::hypot(mVelocity.x, mVelocity.y) >= kMinFlingVelocity;
  auto keep = shared_from_this();
  if (auto d = mDelegate.lock()) d->scrollViewDidEndDraggingWillDecelerate(*this, decelerate);
  if (!decelerate) return;
  mDecelerating = true;
  if (auto d = mDelegate.lock()) d->scrollViewWillBeginDecelerating(*this);
  // Returns at once if the delegate stopped the deceleration in the callback above, for example
  // through setContentOffset.
  decelerateStep();
}

// Schedules a single tick, which schedules the next one, so clearing mDecelerating is enough to
// end the chain.
void ScrollView::decelerateStep() {
  auto* app = Application::current();
  if (!app || !mDecelerating) return;
  std::weak_ptr<View> weak = weak_from_this();
  mTick = app->after(kTick, [weak] {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    if (!self || !self->mDecelerating) return;
    Point o = self->contentOffset();
    Point want{o.x + self->mVelocity.x * kTick, o.y + self->mVelocity.y * kTick};
    Point got = self->clamp(want);
    self->moveTo(got);
    // About 0.967 for a tick of a sixtieth of a second: 1000 points per second moves the content
    // 16.7 points and drops to about 967.
    const double k = std::pow(kDecelerationRate, kTick * 1000);
    self->mVelocity = {self->mVelocity.x * k, self->mVelocity.y * k};
    // A clamped target means an edge was reached. That ends the motion on both axes, even if the
    // other one still had room.
    if (!(got == want) || std::hypot(self->mVelocity.x, self->mVelocity.y) < 10) {
      self->mDecelerating = false;
      if (auto d = self->mDelegate.lock()) d->scrollViewDidEndDecelerating(*self);
      return;
    }
    self->decelerateStep();
  });
}

// Tells the delegate nothing; touchesBegan reports the end of the deceleration itself.
void ScrollView::stopDeceleration() {
  mTick.cancel();
  mDecelerating = false;
}

bool ScrollView::scrollByWheel(double dx, double dy) {
  if (!scrollEnabled) return false;
  if ((dy != 0 && !canScrollY()) && (dx != 0 && !canScrollX())) return false;
  if (dy != 0 && !canScrollY() && dx == 0) return false;
  stopDeceleration();
  Point o = contentOffset();
  moveTo(clamp({o.x + dx, o.y + dy}));
  return true;
}

bool ScrollView::keyDown(Key key, unsigned modifiers) {
  if (!scrollEnabled || !canScrollY() || modifiers != ModNone) return View::keyDown(key, modifiers);
  // A page keeps one line of the old content in view: 400 high scrolls by 360.
  const double page = std::max(kLineStep, bounds().size.height - kLineStep);
  const Point o = contentOffset();
  double y = o.y;
  switch (key) {
    case Key::Up:
      y -= kLineStep;
      break;
    case Key::Down:
      y += kLineStep;
      break;
    case Key::PageUp:
      y -= page;
      break;
    case Key::PageDown:
      y += page;
      break;
    case Key::Home:
      y = minOffset().y;
      break;
    case Key::End:
      y = maxOffset().y;
      break;
    default:
      return View::keyDown(key, modifiers);
  }
  stopDeceleration();
  moveTo(clamp({o.x, y}));
  return true;
}

}  // namespace platform::ui
