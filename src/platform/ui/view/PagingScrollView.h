// A scroll view that moves by whole pages, each as wide as the view: the photo viewer's pager
// and any screen of side-by-side pages.
//
// A horizontal drag moves the content with the finger. When the finger lifts, the content
// settles on a page: the next one in the direction of a quick flick, else the nearest, never
// more than one page from where the drag began. The delegate hears the steps in the
// platform's order: willBeginDragging, didScroll..., didEndDragging(decelerate); then, when the
// content is not on a page already, willBeginDecelerating, didScroll... and
// didEndDecelerating. scrollToPage with animation, a wheel notch (either axis: Shift+wheel on
// most mice) and the keys (through the screen) move one page and end with
// didEndScrollingAnimation. A touch that comes down while the content settles puts it on its
// page at once.
#pragma once

#include "platform/ui/view/FrameTicker.h"
#include "platform/ui/view/ScrollView.h"

namespace platform::ui {

class PagingScrollView : public ScrollView {
 public:
  // A drag that ends faster than this (points per second) turns to the next page.
  static constexpr double kFlickVelocity = 200;
  // How long the content takes to settle on a page, or to move one by wheel or code.
  static constexpr double kSettleDuration = 0.3;

  explicit PagingScrollView(Rect frame);
  const char* className() const override { return "PagingScrollView"; }

  double pageWidth() const { return bounds().size.width; }
  int numberOfPages() const;
  // The page shown (the one being settled on while the content moves there).
  int currentPage() const;
  // Moves to the page (clamped to the pages there are): with animation, the delegate hears
  // didScroll steps and didEndScrollingAnimation; without, only didScroll.
  void scrollToPage(int page, bool animated);
  bool isSettling() const { return mTicker.running(); }

  bool acceptsPan(Point start, Point translation) override;
  void panEnded(Point translation, Point velocity) override;
  bool scrollByWheel(double dx, double dy) override;
  void touchesBegan(const Touch& t) override;

 private:
  enum class Settle { None, Decelerating, Animation };
  void moveToPage(int page, Settle how);
  void finishSettling();
  double pageOffset(int page) const { return page * pageWidth(); }

  FrameTicker mTicker;
  Settle mSettle = Settle::None;
  int mTarget = 0;
  int mDragStartPage = 0;
};

}  // namespace platform::ui
