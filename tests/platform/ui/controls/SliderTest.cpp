// The slider: its range keeps the value inside, a click on the track puts the knob there, a drag
// moves it along wherever the touch goes, highlighted while touched, and ValueChanged comes at
// every move or once at the end by `continuous`.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/controls/Slider.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

TEST(UiSlider, TheRangeKeepsTheValueInside) {
  Slider s(Rect{0, 0, 200, 30});
  s.setMaximumValue(10);
  s.setValue(4);
  struct Case {
    double min, max, set, expected;
  };
  for (const Case& c : {Case{0, 1, 0.5, 0.5}, Case{0, 1, 7, 1}, Case{0, 10, 12, 10},
                        Case{0, 10, -1, 0}, Case{0, 10, NAN, 0}, Case{2, 10, NAN, 2},
                        // An infinity is no place on the track either: the minimum.
                        Case{0, 10, INFINITY, 0}, Case{2, 10, -INFINITY, 2},
                        Case{5, 3, 4, 5} /* a maximum below the minimum: an empty range */}) {
    s.setMinimumValue(c.min);
    s.setMaximumValue(c.max);
    s.setValue(c.set);
    EXPECT_EQ(s.value(), c.expected) << c.min << " " << c.max << " " << c.set;
    EXPECT_GE(s.maximumValue(), s.minimumValue());
  }
  // Shrinking the range pulls the value in.
  s.setMinimumValue(0);
  s.setMaximumValue(100);
  s.setValue(80);
  s.setMaximumValue(50);
  EXPECT_EQ(s.value(), 50);
}

struct OnScreen {
  UiTestDriver ui;
  std::shared_ptr<Slider> slider = std::make_shared<Slider>(Rect{20, 200, 222, 30});
  std::vector<double> sent;
  explicit OnScreen(bool continuous) {
    slider->setMaximumValue(100);
    slider->setContinuous(continuous);
    slider->addAction(ValueChanged, [this](Control&) { sent.push_back(slider->value()); });
    ui.window().addSubview(slider);
    ui.settle();
  }
  // The window point of a value (the knob's centre there).
  Point at(double value) {
    const double v = slider->value();
    slider->setValue(value);
    const double x = slider->thumbCenterX();
    slider->setValue(v);
    return slider->convertPointToView({x, 15}, nullptr);
  }
};

TEST(UiSlider, AClickOnTheTrackPutsTheKnobThereAndTellsOnce) {
  for (bool continuous : {true, false}) {
    SCOPED_TRACE(continuous);
    OnScreen s(continuous);
    s.ui.tapAt(s.at(75));
    EXPECT_NEAR(s.slider->value(), 75, 0.5);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_FALSE(s.slider->tracking());
    // A click where the knob already is changes nothing and tells nothing.
    s.ui.tapAt(s.at(s.slider->value()));
    EXPECT_EQ(s.sent.size(), 1u);
  }
}

TEST(UiSlider, ADragMovesTheKnobAndTellsByContinuity) {
  for (bool continuous : {true, false}) {
    SCOPED_TRACE(continuous);
    OnScreen s(continuous);
    s.ui.drag(s.at(0), s.at(60), 0.2, 10, 0.1);
    s.ui.settle();
    EXPECT_NEAR(s.slider->value(), 60, 0.5);
    EXPECT_FALSE(s.slider->tracking());
    ASSERT_FALSE(s.sent.empty());
    EXPECT_NEAR(s.sent.back(), 60, 0.5);
    if (continuous) {
      EXPECT_GT(s.sent.size(), 3u);
    } else {
      EXPECT_EQ(s.sent.size(), 1u);
    }
    // Past the end the knob stops at the maximum.
    s.ui.drag(s.at(60), {s.at(100).x + 80, s.at(100).y}, 0.2, 10, 0.1);
    EXPECT_EQ(s.slider->value(), 100);
  }
}

TEST(UiSlider, FollowsTheTouchHighlightedAndReportsByItsContinuity) {
  for (bool continuous : {false, true}) {
    SCOPED_TRACE(continuous ? "continuous" : "on release");
    UiTestDriver ui;
    // 220 wide, the default range 0 .. 1: the knob's centre runs from x 31 to x 229 in the window.
    auto slider = std::make_shared<Slider>(Rect{20, 100, 220, 50});
    slider->setContinuous(continuous);
    std::vector<double> changes;
    slider->addAction(ValueChanged,
                      [&](Control& c) { changes.push_back(static_cast<Slider&>(c).value()); });
    ui.window().addSubview(slider);
    ui.settle();

    ui.app().touchDown({80, 125});
    ui.settle();
    EXPECT_EQ(slider->state(), StateHighlighted) << "touched";
    EXPECT_NEAR(slider->value(), 0.25, 0.01);
    // Beyond the end and out of the bar: still the slider's touch, the value stops at 1.
    ui.app().touchMove({400, 300});
    ui.settle();
    EXPECT_EQ(slider->value(), 1.0);
    EXPECT_EQ(slider->state(), StateHighlighted);
    ui.app().touchMove({180, 125});
    ui.settle();
    EXPECT_EQ(slider->state(), StateHighlighted);
    ui.app().touchUp({180, 125});
    ui.settle();
    EXPECT_EQ(slider->state(), StateNormal);
    EXPECT_NEAR(slider->value(), 0.75, 0.01);
    if (continuous) {
      // The landing, the two moves; lifting where the knob already is tells nothing more.
      EXPECT_EQ(changes.size(), 3u);
    } else {
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_NEAR(changes[0], 0.75, 0.01);
    }
  }
}

TEST(UiSlider, ADisabledSliderIgnoresTouches) {
  OnScreen s(true);
  s.slider->setEnabled(false);
  s.ui.tapAt(s.at(50));
  s.ui.drag(s.at(0), s.at(50));
  EXPECT_EQ(s.slider->value(), 0);
  EXPECT_TRUE(s.sent.empty());
}

}  // namespace
}  // namespace platform::ui
