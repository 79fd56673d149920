// A scroll view: content larger than the view, moved by dragging, the wheel or code. The
// content offset is the bounds' origin. After a drag it may decelerate; the delegate hears
// of every step in the platform's order:
//   drag:  willBeginDragging, didScroll..., didEndDragging(decelerate)
//   then, when decelerate: willBeginDecelerating, didScroll..., didEndDecelerating
// and an animated setContentOffset ends with didEndScrollingAnimation.
#pragma once

#include <memory>

#include "platform/dispatch/Task.h"
#include "platform/ui/View.h"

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

  ScrollView() = default;
  explicit ScrollView(Rect frame) : View(frame) { setClipsToBounds(true); }
  ~ScrollView() override;
  const char* className() const override { return "ScrollView"; }

  Size contentSize() const { return mContentSize; }
  void setContentSize(Size s);
  Point contentOffset() const { return bounds().origin; }
  void setContentOffset(Point p, bool animated = false);
  EdgeInsets contentInset() const { return mInset; }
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

 protected:
  // Moves the content; calls didScroll when the offset changed.
  void moveTo(Point p);
  void stopDeceleration();

 private:
  Point clamp(Point p) const;
  void decelerateStep();
  bool canScrollX() const;
  bool canScrollY() const;

  Size mContentSize;
  EdgeInsets mInset;
  bool mDragging = false;
  bool mDecelerating = false;
  Point mDragStart;
  Point mVelocity;
  dispatch::DelayedCall mTick;
  std::weak_ptr<ScrollViewDelegate> mDelegate;
};

}  // namespace platform::ui
