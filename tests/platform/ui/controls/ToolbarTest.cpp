// The toolbar: items laid out by their kinds, buttons acting for their items.
#include <gtest/gtest.h>

#include "platform/ui/controls/Toolbar.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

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
