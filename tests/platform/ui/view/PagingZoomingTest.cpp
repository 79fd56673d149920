// The paging scroll view (pages of whole widths, settling in the platform's order, the wheel),
// the zooming scroll view (scales, zoom to a rectangle, pinches, Ctrl+wheel, a zoomed view
// inside pages), the rotation hook and the fingers of a touch screen.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/host/PinchTracker.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/PagingScrollView.h"
#include "platform/ui/view/Rotation.h"
#include "platform/ui/view/ZoomingScrollView.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

struct Calls : ZoomingScrollViewDelegate {
  std::vector<std::string> calls;
  View* zoomed = nullptr;
  int didZoom = 0;
  std::vector<double> endScales;
  void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("willBeginDragging"); }
  void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool d) override {
    calls.push_back(d ? "didEndDragging decelerate" : "didEndDragging");
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override {
    calls.push_back("willBeginDecelerating");
  }
  void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override {
    calls.push_back("didEndScrollingAnimation");
  }
  View* viewForZoomingInScrollView(ScrollView&) override { return zoomed; }
  void scrollViewDidZoom(ScrollView&) override { ++didZoom; }
  void scrollViewDidEndZoomingWithViewAtScale(ScrollView&, View*, double scale) override {
    endScales.push_back(scale);
  }
  std::vector<std::string> taken() { return std::exchange(calls, {}); }
};

// Five pages of 320 points.
struct Pages {
  UiTestDriver ui;
  std::shared_ptr<PagingScrollView> pager =
      std::make_shared<PagingScrollView>(Rect{0, 0, 320, 568});
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  Pages() {
    pager->setContentSize({5 * 320, 568});
    pager->setDelegate(calls);
    ui.window().addSubview(pager);
    ui.settle();
  }
  double x() const { return pager->contentOffset().x; }
};

TEST(UiPaging, DragSettlesOnAPageInThePlatformOrder) {
  struct Case {
    const char* name;
    Point from, to;
    double seconds, pause;
    double offset;
  };
  const std::vector<Case> cases = {
      {"slow past half", {300, 300}, {100, 300}, 1.0, 0.3, 320},
      {"slow short", {300, 300}, {200, 300}, 1.0, 0.3, 0},
      {"quick flick", {300, 300}, {230, 300}, 0.05, 0, 320},
      {"long fast one page at most", {310, 300}, {10, 300}, 0.05, 0, 320},
      {"against the first page", {100, 300}, {300, 300}, 0.05, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pages p;
    p.ui.drag(c.from, c.to, c.seconds, 10, c.pause);
    p.ui.advance(1);
    EXPECT_DOUBLE_EQ(p.x(), c.offset);
    auto calls = p.calls->taken();
    if (std::string(c.name) == "against the first page") {
      // Held at the first page, the drag ends where it began: nothing to settle.
      EXPECT_EQ(calls, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
      continue;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"willBeginDragging", "didEndDragging decelerate",
                                               "willBeginDecelerating", "didEndDecelerating"}));
  }
}

TEST(UiPaging, DragEndingOnAPageDoesNotDecelerate) {
  Pages p;
  p.pager->setContentOffset({320, 0});
  // Exactly one page, resting before the finger lifts.
  p.ui.drag({300, 300}, {-20, 300}, 1.0, 10, 0.3);
  EXPECT_DOUBLE_EQ(p.x(), 640);
  EXPECT_EQ(p.calls->taken(), (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
  EXPECT_FALSE(p.pager->isDecelerating());
}

TEST(UiPaging, WheelTurnsOnePageAndStopsAtTheEnds) {
  Pages p;
  p.ui.wheel({160, 300}, 0, 40);
  EXPECT_TRUE(p.pager->isSettling());
  p.ui.wheel({160, 300}, 0, 40);  // a notch of the same turn
  p.ui.wheel({160, 300}, 40, 0);
  p.ui.advance(1);
  EXPECT_DOUBLE_EQ(p.x(), 320);
  EXPECT_EQ(p.calls->taken(), std::vector<std::string>{"didEndScrollingAnimation"});
  p.ui.wheel({160, 300}, 0, -40);  // back
  p.ui.advance(1);
  EXPECT_DOUBLE_EQ(p.x(), 0);
  p.ui.wheel({160, 300}, 0, -40);  // nothing before the first page
  p.ui.advance(1);
  EXPECT_DOUBLE_EQ(p.x(), 0);
  EXPECT_EQ(p.calls->taken(), std::vector<std::string>{"didEndScrollingAnimation"});
  p.pager->scrollToPage(4, false);
  EXPECT_DOUBLE_EQ(p.x(), 4 * 320);
  EXPECT_FALSE(p.pager->scrollByWheel(0, 40));
}

TEST(UiPaging, TouchWhileSettlingPutsThePageInPlace) {
  Pages p;
  p.pager->scrollToPage(2, true);
  p.ui.advance(0.05);
  EXPECT_GT(p.x(), 0);
  EXPECT_LT(p.x(), 640);
  p.ui.app().touchDown({160, 300});
  p.ui.settle();
  EXPECT_DOUBLE_EQ(p.x(), 640);
  EXPECT_EQ(p.calls->taken(), std::vector<std::string>{"didEndScrollingAnimation"});
  p.ui.app().touchUp({160, 300});
  EXPECT_FALSE(p.pager->isSettling());
}

TEST(UiPaging, VerticalDragIsNotThePagers) {
  Pages p;
  EXPECT_FALSE(p.pager->acceptsPan({160, 300}, {3, 40}));
  EXPECT_TRUE(p.pager->acceptsPan({160, 300}, {-40, 3}));
}

// A 320 x 568 zooming view whose content is a 320 x 240 picture in its middle, kept there as
// the photo page keeps it.
struct Zoom {
  UiTestDriver ui;
  std::shared_ptr<ZoomingScrollView> zoom =
      std::make_shared<ZoomingScrollView>(Rect{0, 0, 320, 568});
  std::shared_ptr<View> picture = std::make_shared<View>(Rect{0, 164, 320, 240});
  struct Centring : Calls {
    ZoomingScrollView* view = nullptr;
    View* pic = nullptr;
    void scrollViewDidZoom(ScrollView& sv) override {
      Calls::scrollViewDidZoom(sv);
      const Size c = view->contentSize();
      pic->setCenter({std::max(320.0, c.width) / 2, std::max(568.0, c.height) / 2});
    }
  };
  std::shared_ptr<Centring> calls = std::make_shared<Centring>();
  Zoom() {
    zoom->minimumZoomScale = 1;
    zoom->maximumZoomScale = 4;
    zoom->setContentSize({320, 568});
    calls->zoomed = picture.get();
    calls->view = zoom.get();
    calls->pic = picture.get();
    zoom->setDelegate(calls);
    zoom->addSubview(picture);
    ui.window().addSubview(zoom);
    ui.settle();
  }
  // Where a point of the picture (its own points) is on the screen.
  Point onScreen(Point p) const { return picture->convertPointToView(p, nullptr); }
};

TEST(UiZoom, ScaleMovesTheViewAndTheContentTogetherWithinItsRange) {
  Zoom z;
  z.zoom->setZoomScale(2);
  EXPECT_DOUBLE_EQ(z.zoom->zoomScale(), 2);
  EXPECT_EQ(z.picture->transform(), Transform::scale(2, 2));
  EXPECT_EQ(z.zoom->contentSize(), (Size{640, 1136}));
  EXPECT_EQ(z.picture->frame(), (Rect{0, 328, 640, 480}));
  // The middle of what was shown is still in the middle.
  EXPECT_EQ(z.zoom->contentOffset(), (Point{160, 284}));
  EXPECT_GT(z.calls->didZoom, 0);
  EXPECT_TRUE(z.calls->endScales.empty());  // no animation, no end
  z.zoom->setZoomScale(9);
  EXPECT_DOUBLE_EQ(z.zoom->zoomScale(), 4);
  z.zoom->setZoomScale(0.1);
  EXPECT_DOUBLE_EQ(z.zoom->zoomScale(), 1);
  EXPECT_EQ(z.zoom->contentSize(), (Size{320, 568}));
  EXPECT_EQ(z.zoom->contentOffset(), (Point{0, 0}));
}

TEST(UiZoom, ZoomToRectAnimatesAndEndsOnce) {
  Zoom z;
  // A quarter of the picture about its point (80, 60).
  z.zoom->zoomToRect({0, 0, 160, 284}, true);
  z.ui.advance(ZoomingScrollView::kZoomDuration / 2);
  const double midway = z.zoom->zoomScale();
  EXPECT_GT(midway, 1);
  EXPECT_LT(midway, 2);
  z.ui.advance(ZoomingScrollView::kZoomDuration);
  EXPECT_DOUBLE_EQ(z.zoom->zoomScale(), 2);
  EXPECT_EQ(z.calls->endScales, std::vector<double>{2});
  EXPECT_GT(z.calls->didZoom, 3);
  // The rectangle's middle as near the view's middle as the content lets it.
  const Point middle = z.onScreen({80, 142});
  EXPECT_NEAR(middle.x, 160, 1e-6);
  // Zooming to where it is already runs nothing.
  z.zoom->zoomToRect({0, 0, 160, 284}, true);
  z.ui.advance(1);
  EXPECT_EQ(z.calls->endScales.size(), 1u);
}

TEST(UiZoom, PinchAndCtrlWheelKeepThePointUnderTheFingersOrThePointer) {
  {
    Zoom z;
    const Point at{100, 250};
    const Point before = z.picture->convertPointFromView(at, nullptr);
    z.ui.pinch(at, 100, 250);  // fingers 2.5 times as far apart
    EXPECT_NEAR(z.zoom->zoomScale(), 2.5, 1e-9);
    const Point after = z.onScreen(before);
    EXPECT_NEAR(after.x, at.x, 1e-6);
    EXPECT_EQ(z.calls->endScales, std::vector<double>{2.5});
    z.ui.pinch(at, 100, 1000);
    EXPECT_DOUBLE_EQ(z.zoom->zoomScale(), 4);  // no further than the maximum
  }
  {
    Zoom z;
    const Point at{250, 300};
    const Point before = z.picture->convertPointFromView(at, nullptr);
    z.ui.zoomWheel(at, 3);
    EXPECT_NEAR(z.zoom->zoomScale(), std::pow(ZoomingScrollView::kWheelZoomFactor, 3), 1e-9);
    const Point after = z.onScreen(before);
    EXPECT_NEAR(after.x, at.x, 1e-6);
    EXPECT_NEAR(after.y, at.y, 1e-6);
    z.ui.zoomWheel(at, -10);
    EXPECT_DOUBLE_EQ(z.zoom->zoomScale(), 1);
    EXPECT_EQ(z.calls->endScales.size(), 2u);
  }
}

TEST(UiZoom, SidewaysDragAtTheEdgeOfAZoomedViewTurnsThePage) {
  Pages p;
  auto zoom = std::make_shared<ZoomingScrollView>(Rect{320, 0, 320, 568});
  auto picture = std::make_shared<View>(Rect{0, 0, 320, 568});
  auto calls = std::make_shared<Calls>();
  calls->zoomed = picture.get();
  zoom->maximumZoomScale = 4;
  zoom->setContentSize({320, 568});
  zoom->setDelegate(calls);
  zoom->addSubview(picture);
  p.pager->addSubview(zoom);
  p.pager->setContentOffset({320, 0});
  zoom->setZoomScale(2);
  zoom->setContentOffset({0, 200});  // at its left edge
  p.ui.settle();
  // Right, towards the edge the content is at: the pager turns back.
  p.ui.drag({100, 300}, {300, 300}, 0.05);
  p.ui.advance(1);
  EXPECT_DOUBLE_EQ(p.x(), 0);
  EXPECT_EQ(zoom->contentOffset(), (Point{0, 200}));
  // Left moves the zoomed picture, not the pages.
  p.pager->setContentOffset({320, 0});
  p.ui.drag({300, 300}, {200, 300}, 0.5, 10, 0.3);
  EXPECT_DOUBLE_EQ(p.x(), 320);
  EXPECT_DOUBLE_EQ(zoom->contentOffset().x, 100);
}

// The turn: every controller on screen hears before and after, parents first, with the
// windows resized in between.
TEST(UiRotation, ControllersHearTheTurnBeforeAndAfterTheResize) {
  struct Screen : ViewController {
    std::vector<std::string>* log = nullptr;
    std::string name;
    void willRotateToInterfaceOrientationDuration(int o, double) override {
      log->push_back(name + " will " + std::to_string(o) + " " +
                     std::to_string(int(view()->bounds().size.width)));
    }
    void didRotateFromInterfaceOrientation(int from) override {
      log->push_back(name + " did from " + std::to_string(from) + " " +
                     std::to_string(int(view()->bounds().size.width)));
    }
  };
  UiTestDriver ui;
  std::vector<std::string> log;
  auto top = std::make_shared<Screen>();
  top->log = &log;
  top->name = "top";
  auto nav = std::make_shared<NavigationController>(top);
  ui.setRoot(nav);
  EXPECT_EQ(interfaceOrientation(), 1);
  rotateInterface(ui.app(), 3, [&] { ui.window().setFrame({0, 0, 568, 320}); });
  EXPECT_EQ(interfaceOrientation(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"top will 3 320", "top did from 1 568"}));
  rotateInterface(ui.app(), 1, [&] { ui.window().setFrame({0, 0, 320, 568}); });
  ui.setRoot(nullptr);
}

TEST(UiPinchTracker, TwoFingersPinchOneFingerDoesNot) {
  Zoom z;
  PinchTracker fingers(z.ui.app());
  fingers.fingerDown(7, {100, 300});
  EXPECT_FALSE(fingers.pinching());
  fingers.fingerDown(9, {200, 300});
  EXPECT_TRUE(fingers.pinching());
  EXPECT_TRUE(z.ui.app().pinchActive());
  fingers.fingerMoved(9, {300, 300});  // twice as far apart
  EXPECT_NEAR(z.zoom->zoomScale(), 2, 1e-9);
  fingers.fingerMoved(42, {0, 0});  // a finger it never saw
  fingers.fingerUp(7);
  EXPECT_FALSE(fingers.pinching());
  EXPECT_FALSE(z.ui.app().pinchActive());
  EXPECT_EQ(z.calls->endScales, std::vector<double>{2});
  fingers.fingerUp(9);
}

}  // namespace
}  // namespace platform::ui
