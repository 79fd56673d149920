// A scroll view: content larger than the view, moved by dragging, the wheel, the keys or code.
// The content offset is the bounds' origin. Its indicators show while the content moves and
// while the pointer is over it, and go a second after; while shown, the vertical one can be
// dragged (the content follows it in proportion). After a drag it may decelerate; the delegate
// hears of every step in the platform's order:
//   drag:  willBeginDragging, didScroll..., didEndDragging(decelerate)
//   then, when decelerate: willBeginDecelerating, didScroll..., didEndDecelerating
// and an animated setContentOffset ends with didEndScrollingAnimation.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/Task.h"
#include "platform/ui/view/View.h"

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool decelerate) { (void)decelerate; }
  virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

class ScrollView : public View {
 public:
  // A drag that ends slower than this (points per second) stops where it is.
  static constexpr double kMinFlingVelocity = 50;
  // Deceleration: the velocity is multiplied by this every millisecond.
  static constexpr double kDecelerationRate = 0.998;
  static constexpr double kTick = 1.0 / 60;
  // What Up and Down scroll by (points).
  static constexpr double kLineStep = 40;
  // The indicators: how long they stay after the last move, their width, and the strip at the
  // right edge where the shown vertical one can be grabbed (points).
  static constexpr double kIndicatorLinger = 1.0;
  static constexpr double kIndicatorWidth = 5;
  static constexpr double kIndicatorGrabWidth = 14;
  static constexpr double kMinThumb = 30;

  ScrollView() = default;
  explicit ScrollView(Rect frame) : View(frame) { setClipsToBounds(true); }
  ~ScrollView() override;
  const char* className() const override { return "ScrollView"; }

  Size contentSize() const { return mContentSize; }
  void setContentSize(Size s);
  Point contentOffset() const { return bounds().origin; }
  void setContentOffset(Point p, bool animated = false);
  void setContentInset(EdgeInsets i) { mInset = i; }
  bool scrollEnabled = true;
  bool alwaysBounceVertical = false;
  bool alwaysBounceHorizontal = false;
  bool scrollsToTop = true;

  bool isDragging() const { return mDragging; }
  bool isDecelerating() const { return mDecelerating; }
  bool isTracking() const { return mDragging; }

  // Held weakly.
  void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { mDelegate = std::move(d); }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return mDelegate.lock(); }

  // The largest offsets the content allows.
  Point minOffset() const;
  Point maxOffset() const;
  void scrollRectToVisible(const Rect& r, bool animated);

  bool acceptsPan(Point start, Point translation) override;
  void panChanged(Point translation) override;
  void panEnded(Point translation, Point velocity) override;
  bool scrollByWheel(double dx, double dy) override;
  void touchesBegan(const Touch& t) override;
  // Up and Down scroll a line, Page Up and Page Down a page less a line, Home and End to the
  // ends; what does not scroll up and down goes up the chain.
  bool keyDown(Key key, unsigned modifiers) override;

  // The indicators: whether they show, where the vertical one's thumb is (view coordinates),
  // and whether it is being dragged.
  bool indicatorsShown() const { return mIndicators; }
  Rect verticalThumb() const;
  bool draggingIndicator() const { return mThumbDrag; }
  View* hitTest(Point p) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;
  void hoverChanged(bool hovering) override;
  void drawOverlay(Painter& painter, const Rect& bounds) override;
  // Where drawOverlay may draw (view coordinates): the bands along the right and bottom edges,
  // which stay put while the content under them moves.
  std::vector<Rect> overlayArea() const;

 protected:
  // Moves the content; calls didScroll when the offset changed.
  void moveTo(Point p);
  void stopDeceleration();
  // Whether the vertical indicator may be grabbed (a table with a section index keeps the
  // right edge for it).
  virtual bool indicatorGrabbable() const { return true; }
  // For scroll views that end drags their own way (paging): what isDragging and isDecelerating
  // answer while their drag and its settling last.
  void setDragging(bool on) { mDragging = on; }
  void setDecelerating(bool on) { mDecelerating = on; }

 private:
  Point clamp(Point p) const;
  void decelerateStep();
  bool canScrollX() const;
  bool canScrollY() const;
  void showIndicators();
  void hideIndicatorsLater();
  Rect verticalTrack() const;
  bool inVerticalStrip(Point local) const;

  Size mContentSize;
  EdgeInsets mInset;
  bool mDragging = false;
  bool mDecelerating = false;
  Point mDragStart;
  Point mVelocity;
  dispatch::DelayedCall mTick;
  std::weak_ptr<ScrollViewDelegate> mDelegate;
  bool mIndicators = false;
  bool mThumbDrag = false;
  double mThumbDragStartY = 0;
  double mThumbDragStartOffset = 0;
  dispatch::DelayedCall mHideIndicators;
};

}  // namespace platform::ui
