// Geometry, autoresizing, point conversion, hit testing and the responder chain of the view tree.
#include <gtest/gtest.h>

#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Controller.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

TEST(UiView, BoundsOriginIsTheScrollOffsetOfTheContent) {
  auto root = std::make_shared<View>(Rect{0, 0, 320, 568});
  auto parent = std::make_shared<View>(Rect{10, 20, 100, 100});
  auto child = std::make_shared<View>(Rect{30, 40, 10, 10});
  root->addSubview(parent);
  parent->addSubview(child);
  // Moving the bounds origin to y 25 shifts the content up without changing the parent's frame.
  // The child's corner lands at x 10 + 30 = 40 and y 20 + 40 - 25 = 35.
  parent->setBounds({0, 25, 100, 100});
  // The child's top-left corner is 25 points higher in the parent's superview.
  EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{40, 35}));
  EXPECT_EQ(child->convertPointFromView({40, 35}, nullptr), (Point{0, 0}));
}

TEST(UiView, TransformAppliesAboutTheCentreAndConvertsBothWays) {
  auto root = std::make_shared<View>(Rect{0, 0, 320, 568});
  auto v = std::make_shared<View>(Rect{100, 100, 40, 20});
  root->addSubview(v);
  // Scaling by 1 changes nothing, so only the translation shows: the origin goes from (100, 100)
  // to (110, 95).
  v->setTransform(Transform::translation(10, -5).concat(Transform::scale(1, 1)));
  EXPECT_EQ(v->frame(), (Rect{110, 95, 40, 20}));
  v->setTransform(Transform::rotation(M_PI / 2));
  // A quarter turn about the centre swaps the sides, so the 40 by 20 view gets a box 20 wide and
  // 40 high. The checks allow a tiny error because the sine and cosine of M_PI / 2 are not exact.
  Rect f = v->frame();  // the bounding box of the rotated view
  EXPECT_NEAR(f.size.width, 20, 1e-9);
  EXPECT_NEAR(f.size.height, 40, 1e-9);
  // Goes out to the root and back while the view is rotated, so the two conversions must undo each
  // other.
  Point corner = v->convertPointToView({0, 0}, root.get());
  Point back = v->convertPointFromView(corner, root.get());
  EXPECT_NEAR(back.x, 0, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
}

TEST(UiView, AutoresizingFollowsTheMask) {
  // In each case the parent grows from 200 to 300 both ways, and the flexible parts share the
  // extra 100. With both vertical margins flexible they share it in proportion to their sizes, 10
  // above and 140 below, so the top margin grows by 100 * 10 / 150, about 6.67.
  struct Case {
    unsigned mask;
    Rect expected;
  } cases[] = {
      {AutoresizingNone, {10, 10, 100, 50}},
      {AutoresizingFlexibleWidth, {10, 10, 200, 50}},
      {AutoresizingFlexibleWidth | AutoresizingFlexibleHeight, {10, 10, 200, 150}},
      {AutoresizingFlexibleLeftMargin, {110, 10, 100, 50}},
      {AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin, {10, 10 + 100.0 * 10 / 150, 100, 50}},
  };
  for (const auto& c : cases) {
    auto parent = std::make_shared<View>(Rect{0, 0, 200, 200});
    auto child = std::make_shared<View>(Rect{10, 10, 100, 50});
    // The mask has to be in place before the parent's frame changes, since that change is what
    // resizes the child. No layout pass is asked for here.
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    parent->setFrame({0, 0, 300, 300});
    Rect f = child->frame();
    EXPECT_NEAR(f.minX(), c.expected.minX(), 1e-9) << c.mask;
    EXPECT_NEAR(f.minY(), c.expected.minY(), 1e-9) << c.mask;
    EXPECT_NEAR(f.size.width, c.expected.size.width, 1e-9) << c.mask;
    EXPECT_NEAR(f.size.height, c.expected.size.height, 1e-9) << c.mask;
  }
}

TEST(UiView, LayoutPassRunsOncePerRequest) {
  struct Counting : View {
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto v = std::make_shared<Counting>();
  // A new view starts out needing layout, so the first call runs the pass and the second finds
  // nothing to do.
  v->layoutIfNeeded();
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->setNeedsLayout();
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);
}

TEST(UiView, HitTestingSkipsWhatCannotBeTouched) {
  UiTestDriver ui;
  struct Case {
    const char* name;
    // Runs once both views are in the window. Unchanged, the target covers y 40 to 60; moved down
    // by 30 it covers 70 to 90, so a touch at y 45 misses it and one at y 80 reaches it.
    std::function<void(View& target, View& parent)> setup;
    Point at;
    bool hitsTarget;
  } cases[] = {
      {"plain", [](View&, View&) {}, {60, 50}, true},
      {"hidden", [](View& t, View&) { t.setHidden(true); }, {60, 50}, false},
      {"alpha below 0.01", [](View& t, View&) { t.setAlpha(0.005); }, {60, 50}, false},
      {"alpha 0.01 still hit", [](View& t, View&) { t.setAlpha(0.01); }, {60, 50}, true},
      {"interaction off", [](View& t, View&) { t.setUserInteractionEnabled(false); }, {60, 50}, false},
      {"parent interaction off", [](View&, View& p) { p.setUserInteractionEnabled(false); }, {60, 50}, false},
      // The target sticks out of its 100x100 parent; the part outside is not hit, clipped or not.
      {"outside clipping parent", [](View&, View& p) { p.setClipsToBounds(true); }, {125, 60}, false},
      {"outside parent", [](View&, View&) {}, {125, 60}, false},
      {"moved by transform", [](View& t, View&) { t.setTransform(Transform::translation(0, 30)); }, {60, 45}, false},
      {"reached under transform", [](View& t, View&) { t.setTransform(Transform::translation(0, 30)); }, {60, 80}, true},
  };
  for (const auto& c : cases) {
    auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto target = std::make_shared<View>(Rect{50, 40, 100, 20});
    parent->addSubview(target);
    ui.window().addSubview(parent);
    c.setup(*target, *parent);
    View* hit = ui.app().hitTest(c.at);
    // Only the target matters: where it is not expected, the touch may land on the parent, the
    // window or nothing.
    EXPECT_EQ(hit == target.get(), c.hitsTarget) << c.name;
    // The cases share one window, so each takes its views out again before the next adds its own.
    parent->removeFromSuperview();
  }
}

TEST(UiView, CoveredButtonCannotBeTappedAndUncoveredOneRunsItsAction) {
  UiTestDriver ui;
  auto button = std::make_shared<Button>(Rect{20, 100, 120, 44});
  button->setTitle("Send");
  int taps = 0;
  button->addAction(TouchUpInside, [&](Control&) { ++taps; });
  ui.window().addSubview(button);
  // Spans y 90 to 170 and is added after the button, so it lies over the whole of the button's 100
  // to 144 and takes the touch.
  auto cover = std::make_shared<View>(Rect{0, 90, 320, 80});
  ui.window().addSubview(cover);
  EXPECT_FALSE(ui.tap(button.get()));
  cover->setHidden(true);
  EXPECT_TRUE(ui.tap(button.get()));
  EXPECT_EQ(taps, 1);
  button->setEnabled(false);
  // The result of tap() tells whether the touch reached the view, not whether an action ran; the
  // unchanged count shows that none did.
  EXPECT_TRUE(ui.tap(button.get()));  // a disabled button takes the touch and does nothing
  EXPECT_EQ(taps, 1);
}

TEST(UiView, UnhandledTouchesGoUpTheResponderChainToTheController) {
  struct Screen : ViewController {
    int ended = 0;
    // The inner view is a plain View that handles no touches, so the touch passes up through the
    // screen's view to this controller.
    void touchesEnded(const Touch&) override { ++ended; }
  };
  UiTestDriver ui;
  auto screen = std::make_shared<Screen>();
  ui.setRoot(screen);
  auto inner = std::make_shared<View>(Rect{10, 10, 50, 50});
  screen->view()->addSubview(inner);
  EXPECT_TRUE(ui.tap(inner.get()));
  EXPECT_EQ(screen->ended, 1);
}

TEST(UiView, LongPressFiresAfterHalfASecondAndCancelsTheTap) {
  UiTestDriver ui;
  auto button = std::make_shared<Button>(Rect{20, 100, 120, 44});
  int taps = 0, began = 0;
  button->addAction(TouchUpInside, [&](Control&) { ++taps; });
  auto press = std::make_shared<LongPressGestureRecognizer>();
  // Adds one only for calls in the Began state, so a call for another state would not disturb the
  // count.
  press->setHandler([&](GestureRecognizer& g) { began += g.state() == GestureState::Began; });
  button->addGestureRecognizer(press);
  ui.window().addSubview(button);
  // Released after 0.4 seconds, the press is too short for the recognizer and counts as an
  // ordinary tap.
  ASSERT_TRUE(ui.longPress(button.get(), 0.4));
  EXPECT_EQ(began, 0);
  EXPECT_EQ(taps, 1);
  // After 0.6 seconds the recognizer has begun, and the release no longer triggers the button's
  // action: taps stays at 1.
  ASSERT_TRUE(ui.longPress(button.get(), 0.6));
  EXPECT_EQ(began, 1);
  EXPECT_EQ(taps, 1);
}

TEST(UiViewDeathTest, ChangeFromAnotherThreadStopsTheProcess) {
  // In this style GoogleTest runs the test program afresh for the death test instead of only
  // forking, which suits a statement that starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so the stop does not end the other tests. The text is
  // matched against what the child writes to standard error.
  EXPECT_DEATH(
      {
        UiTestDriver ui;
        auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
        std::thread([&] { v->setFrame({0, 0, 20, 20}); }).join();
      },
      "setFrame called off the main thread");
}

TEST(UiView, SyncCallToTheMainLoopFromItselfRunsInline) {
  UiTestDriver ui;
  bool ran = false;
  // The outer block runs on the main loop, so the inner sync call is made from the loop it
  // targets. If it queued its block and waited, it would wait for itself forever.
  ui.dispatcher().main().async([&] {
    ui.dispatcher().main().sync([&] { ran = true; });
  });
  // Runs the queued block; nothing reads the flag before this.
  ui.settle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform::ui
