// Snapshots of views, whole and in part, and a pair of views swapping on screen.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/values/BWPair.h"

namespace {

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;

// Two separate things are checked on real views. Snapshots are taken of a two-coloured view and
// read back pixel by pixel, so that both size and position are known. A BWPair of views is then
// switched back and forth, which must move and fade the views and later restore them.
class BWViewSnapshotTest : public shell_test::ShellUiTest {};

// A 40 x 20 view: red left half, blue right half, at (100, 50) in a parent.
std::shared_ptr<View> splitView(View& parent) {
  // The offset in the parent must not shift the drawing: snapshots use the view's own coordinates,
  // so pixel (5, 10) is red although the view sits at (100, 50).
  auto v = std::make_shared<View>(Rect{100, 50, 40, 20});
  auto left = std::make_shared<View>(Rect{0, 0, 20, 20});
  left->setBackgroundColor(Color::rgb(255, 0, 0));
  auto right = std::make_shared<View>(Rect{20, 0, 20, 20});
  right->setBackgroundColor(Color::rgb(0, 0, 255));
  v->addSubview(left);
  v->addSubview(right);
  parent.addSubview(v);
  return v;
}

TEST_F(BWViewSnapshotTest, WholeViewAndOneRectangle) {
  shell_test::ShellUi ui;
  auto v = splitView(ui.window());
  struct Case {
    const char* name;
    std::optional<Rect> rect;
    int width, height;
    int x, y;
    platform::Rgba expected;
  } cases[] = {
      {"whole, left half", std::nullopt, 40, 20, 5, 10, {255, 0, 0, 255}},
      {"whole, right half", std::nullopt, 40, 20, 35, 10, {0, 0, 255, 255}},
      {"right part starts blue", Rect{20, 0, 20, 20}, 20, 20, 0, 0, {0, 0, 255, 255}},
      {"part reaching past the view", Rect{30, 0, 20, 20}, 20, 20, 15, 5, {0, 0, 0, 0}},
  };
  // In the last case the rectangle spans x 30 to 50 but the view ends at 40. Pixel 15 stands for x
  // 45, where nothing is drawn, so it is transparent while the image keeps its full 20 x 20 size.
  for (const auto& c : cases) {
    const platform::Image image =
        c.rect ? BWImage::imageWithViewWithRect(*v, *c.rect) : BWImage::imageWithView(*v);
    // The size is asserted first, because the pixel read next must lie inside the image.
    ASSERT_EQ(image.width(), c.width) << c.name;
    ASSERT_EQ(image.height(), c.height) << c.name;
    EXPECT_EQ(image.pixel(c.x, c.y), c.expected) << c.name;
  }
}

TEST_F(BWViewSnapshotTest, PairOfViewsSwapsAndComesBack) {
  shell_test::ShellUi ui;
  auto parent = std::make_shared<View>(Rect{0, 0, 300, 200});
  auto left = std::make_shared<View>(Rect{10, 10, 50, 50});
  auto right = std::make_shared<View>(Rect{200, 120, 60, 40});
  parent->addSubview(left);
  parent->addSubview(right);
  BWPair<std::shared_ptr<View>, std::shared_ptr<View>> pair(left, right);
  pair.setHideLeft(true);
  EXPECT_EQ(left->alpha(), 0);
  // With the left view hidden, the right one moves to the middle of its 300 x 200 parent.
  EXPECT_EQ(right->center(), (platform::ui::Point{150, 100}));
  pair.setHideLeft(false);
  EXPECT_EQ(left->alpha(), 1);
  // The old centre is back: 200 + 60 / 2 = 230 and 120 + 40 / 2 = 140.
  EXPECT_EQ(right->center(), (platform::ui::Point{230, 140}));
  // Plain values stay a plain pair.
  BWPair<int, std::string> plain(3, "x");
  EXPECT_EQ(plain.description(), "{left=3, right=x}");
}

}  // namespace
