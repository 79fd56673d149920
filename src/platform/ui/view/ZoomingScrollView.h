// A scroll view that zooms one view of its content: the photo page's picture, a cropper's
// image.
//
// The zoom scale lies between minimumZoomScale and maximumZoomScale (both 1: no zooming). The
// delegate names the view that zooms (viewForZoomingInScrollView); zooming gives that view the
// scale as its transform, moves its centre and the content size by the same factor, so what
// lay at a place of the content lies at the same place scaled, and tells the delegate
// (scrollViewDidZoom, where it may move the view again, for instance to keep a small picture
// centred). Animated zooms, pinches and Ctrl+wheel steps end with
// scrollViewDidEndZoomingWithViewAtScale; a zoom set without animation does not.
//
// Zooms keep a place of the zoomed view in view: setZoomScale the middle of what is shown,
// zoomToRect the middle of the rectangle (as close to the middle of the view as the content
// allows), a pinch the point between the fingers and a wheel step the pointer.
//
// A drag over a zoomed view moves it, except a sideways drag at the edge the content has come
// to: that one goes to the views around (the photo viewer's pager turns the page).
#pragma once

#include "platform/ui/view/FrameTicker.h"
#include "platform/ui/view/ScrollView.h"

namespace platform::ui {

class ZoomingScrollViewDelegate : public ScrollViewDelegate {
 public:
  virtual View* viewForZoomingInScrollView(ScrollView&) { return nullptr; }
  virtual void scrollViewDidZoom(ScrollView&) {}
  virtual void scrollViewDidEndZoomingWithViewAtScale(ScrollView&, View* view, double scale) {
    (void)view;
    (void)scale;
  }
};

class ZoomingScrollView : public ScrollView {
 public:
  static constexpr double kZoomDuration = 0.3;
  // The factor of one wheel notch.
  static constexpr double kWheelZoomFactor = 1.25;

  explicit ZoomingScrollView(Rect frame) : ScrollView(frame) {}
  const char* className() const override { return "ZoomingScrollView"; }

  double minimumZoomScale = 1;
  double maximumZoomScale = 1;

  double zoomScale() const { return mZoomScale; }
  // The scale is kept within the minimum and the maximum.
  void setZoomScale(double scale, bool animated = false);
  // Shows the rectangle (in the zooming view's own coordinates) as large as the view allows,
  // within the scale range.
  void zoomToRect(const Rect& rect, bool animated);
  // The view the delegate zooms, or null.
  View* zoomingView() const;

  bool acceptsPan(Point start, Point translation) override;
  bool pinch(PinchPhase phase, Point center, double scale) override;
  bool zoomByWheel(Point p, double steps) override;

 private:
  bool canZoom() const { return maximumZoomScale > minimumZoomScale && zoomingView(); }
  double clampScale(double scale) const;
  // Sets the scale (the view's transform, its centre and the content size follow) and tells
  // the delegate; the offset is left alone.
  void applyScale(double scale);
  // The scale, and the offset that puts the zooming view's point `anchor` at `inView` (a point
  // of this view's frame, offset not counted), kept inside the content.
  void zoomAbout(double scale, Point anchor, Point inView);
  // The offset that puts the anchor at the point, at the present scale.
  Point offsetPutting(Point anchor, Point inView) const;
  void animateTo(double scale, Point anchor, Point inView);
  void endZooming();
  ZoomingScrollViewDelegate* zoomDelegate() const;

  double mZoomScale = 1;
  // The content size at zoom 1, and the size the last zoom gave: a size set since (by whoever
  // owns the content) becomes the new base. Each zoom scales the base, so zooming in and out
  // again comes back to the same size exactly.
  Size mBaseContent;
  Size mZoomedContent;
  FrameTicker mTicker;
  bool mPinching = false;
  double mPinchStartScale = 1;
  Point mPinchAnchor;
};

}  // namespace platform::ui
