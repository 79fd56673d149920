// The slider (values from touches, events on release when not continuous, highlighted while
// touched) and the toolbar (items laid out by their kinds, buttons acting for their items).
#include <gtest/gtest.h>

#include "platform/ui/Slider.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

TEST(UiSlider, FollowsTheTouchAndReportsByItsContinuity) {
  for (bool continuous : {false, true}) {
    SCOPED_TRACE(continuous ? "continuous" : "on release");
    UiTestDriver ui;
    // 220 wide: the thumb's centre runs from x 30 to x 230 in the window.
    auto slider = std::make_shared<Slider>(Rect{20, 100, 220, 50});
    slider->continuous = continuous;
    std::vector<float> changes;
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
    EXPECT_EQ(slider->value(), 1.0f);
    ui.app().touchMove({180, 125});
    ui.settle();
    EXPECT_EQ(slider->state(), StateHighlighted);
    ui.app().touchUp({180, 125});
    ui.settle();
    EXPECT_EQ(slider->state(), StateNormal);
    EXPECT_NEAR(slider->value(), 0.75, 0.01);
    if (continuous) {
      EXPECT_EQ(changes.size(), 4u);
    } else {
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_NEAR(changes[0], 0.75, 0.01);
    }
  }
}

TEST(UiSlider, ValuesOutsideTheRangeOrNotNumbersAreLimited) {
  Slider slider(Rect{0, 0, 100, 30});
  const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {-3, 0},       {7, 1},
                                           {NAN, 0},     {INFINITY, 0}, {-INFINITY, 0}};
  for (auto [given, kept] : cases) {
    slider.setValue(given);
    EXPECT_EQ(slider.value(), kept) << given;
  }
}

TEST(UiToolbar, SpacesShareTheRoomAndButtonsActForTheirItems) {
  UiTestDriver ui;
  auto bar = std::make_shared<Toolbar>(Rect{0, 518, 320, 50});
  ui.window().addSubview(bar);
  int plays = 0, rewinds = 0;
  bar->setItems({BarButtonItem::make(BarItemKind::FlexibleSpace),
                 BarButtonItem::make(
                     BarItemKind::Rewind, 0, [&] { ++rewinds; }, "rewind"),
                 BarButtonItem::make(BarItemKind::FixedSpace, 30),
                 BarButtonItem::make(
                     BarItemKind::Play, 50, [&] { ++plays; }, "play"),
                 BarButtonItem::make(BarItemKind::FixedSpace, 30),
                 BarButtonItem::make(BarItemKind::FastForward),
                 BarButtonItem::make(BarItemKind::FlexibleSpace)});
  ui.settle();
  const auto frames = bar->itemFrames();
  ASSERT_EQ(frames.size(), 7u);
  // 320 - 2 x 8 margins - (44 + 30 + 50 + 30 + 44) = 106, shared by the two flexible spaces.
  EXPECT_EQ(frames[0], (Rect{8, 0, 53, 50}));
  EXPECT_EQ(frames[3], (Rect{135, 0, 50, 50}));
  EXPECT_EQ(frames[6].maxX(), 312);
  EXPECT_EQ(ui.find("play")->frame(), frames[3]);
  ASSERT_TRUE(ui.tap("play"));
  ASSERT_TRUE(ui.tap("rewind"));
  EXPECT_EQ(plays, 1);
  EXPECT_EQ(rewinds, 1);

  // New items replace the buttons; a space gets none.
  bar->setItems({BarButtonItem::make(
      BarItemKind::Pause, 50, [&] { --plays; }, "pause")});
  ui.settle();
  EXPECT_EQ(ui.find("play"), nullptr);
  EXPECT_EQ(bar->subviews().size(), 1u);
  ASSERT_TRUE(ui.tap("pause"));
  EXPECT_EQ(plays, 0);
}

}  // namespace
}  // namespace platform::ui
