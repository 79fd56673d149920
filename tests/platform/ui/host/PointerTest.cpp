// The pointer as a desktop user moves it: hover and the cursor's shape, pressed and disabled
// looks for buttons given no art of their own, the right button as a long press, and scroll
// indicators that show while the content moves and can be dragged.
#include <gtest/gtest.h>

#include "platform/ui/controls/Gesture.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/NumberedRows.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/TableView.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

TEST(Pointer, HoverAndTheCursorFollowThePointer) {
  UiTestDriver ui;
  auto button = std::make_shared<Button>(Rect{10, 10, 100, 40});
  button->setTitle("Send");
  auto field = std::make_shared<TextField>(Rect{10, 60, 200, 36});
  auto label = std::make_shared<Label>(Rect{10, 110, 200, 20});
  label->setText("Just text");
  auto disabled = std::make_shared<Button>(Rect{10, 140, 100, 40});
  disabled->setEnabled(false);
  for (auto v : std::vector<std::shared_ptr<View>>{button, field, label, disabled})
    ui.window().addSubview(v);
  ui.settle();
  struct Case {
    Point at;
    Cursor cursor;
    const View* hovered;
  } cases[] = {{{50, 30}, Cursor::Hand, button.get()},
               {{50, 78}, Cursor::IBeam, field.get()},
               {{50, 120}, Cursor::Arrow, label.get()},
               {{50, 160}, Cursor::Arrow, disabled.get()},
               {{300, 500}, Cursor::Arrow, nullptr}};
  for (const Case& c : cases) {
    ui.hover(c.at);
    EXPECT_EQ(ui.app().currentCursor(), c.cursor) << c.at.y;
    for (View* v : {static_cast<View*>(button.get()), static_cast<View*>(field.get()),
                    static_cast<View*>(label.get()), static_cast<View*>(disabled.get())}) {
      EXPECT_EQ(v->hovered(), v == c.hovered) << c.at.y;
    }
    // The window holds whatever is hovered: it hovers too.
    EXPECT_TRUE(ui.window().hovered());
  }
  ui.app().pointerLeft();
  EXPECT_FALSE(ui.window().hovered());
}

// The average brightness of a rectangle of the last frame (window points).
double brightness(UiTestDriver& ui, Rect r) {
  const double scale = ui.app().screen().scale;
  double sum = 0;
  int n = 0;
  for (int y = int(r.minY() * scale); y < int(r.maxY() * scale); ++y) {
    for (int x = int(r.minX() * scale); x < int(r.maxX() * scale); ++x) {
      const std::uint32_t p = ui.renderer().pixel(x, y);
      sum += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
      ++n;
    }
  }
  return n ? sum / n / 3 : 0;
}

TEST(Pointer, ButtonsLookPressedHoveredAndDisabledWithoutArtOfTheirOwn) {
  UiTestDriver ui;
  auto button = std::make_shared<Button>(Rect{10, 10, 200, 44});
  button->setBackgroundImage(UiImage::solid({20, 20}, Color::rgb(90, 160, 230)));
  ui.window().addSubview(button);
  ui.settle();
  const Rect inside{20, 20, 180, 24};
  ui.renderer().render();
  const double normal = brightness(ui, inside);
  ui.hover({100, 30});
  ui.renderer().render();
  const double hovered = brightness(ui, inside);
  ui.app().touchDown({100, 30});
  ui.settle();
  ui.renderer().render();
  const double pressed = brightness(ui, inside);
  ui.app().touchUp({100, 30});
  button->setEnabled(false);
  ui.hover({300, 500});
  ui.renderer().render();
  const double disabled = brightness(ui, inside);
  EXPECT_LT(hovered, normal - 3);
  EXPECT_LT(pressed, hovered - 10);
  EXPECT_GT(disabled, normal + 20);  // faded towards the white window
  // Art of its own for pressed is used as it is.
  button->setEnabled(true);
  button->setBackgroundImage(UiImage::solid({20, 20}, Color::rgb(90, 160, 230)), StateHighlighted);
  ui.app().touchDown({100, 30});
  ui.settle();
  ui.renderer().render();
  EXPECT_NEAR(brightness(ui, inside), normal, 1);
  ui.app().touchUp({100, 30});
}

TEST(Pointer, TheRightButtonIsALongPressAndNoTap) {
  UiTestDriver ui;
  auto row = std::make_shared<Button>(Rect{10, 10, 200, 44});
  std::vector<std::string> log;
  row->addAction(TouchUpInside, [&](Control&) { log.push_back("tap"); });
  auto press = std::make_shared<LongPressGestureRecognizer>();
  press->setHandler([&](GestureRecognizer& g) {
    if (g.state() == GestureState::Began) log.push_back("long press began");
    if (g.state() == GestureState::Ended) log.push_back("long press ended");
  });
  row->addGestureRecognizer(press);
  ui.window().addSubview(row);
  auto plain = std::make_shared<Button>(Rect{10, 100, 200, 44});
  ui.window().addSubview(plain);
  ui.settle();
  EXPECT_TRUE(ui.rightClick(row.get()));
  EXPECT_EQ(log, (std::vector<std::string>{"long press began", "long press ended"}));
  EXPECT_FALSE(ui.rightClick(plain.get()));  // nothing to show there
  // The context-menu key does the same for the focused view.
  log.clear();
  ui.pressKey(Key::Tab);
  ASSERT_EQ(ui.app().focusedView(), row.get());
  ui.pressKey(Key::Menu);
  EXPECT_EQ(log, (std::vector<std::string>{"long press began", "long press ended"}));
}

TEST(Pointer, ScrollIndicatorsShowWhileTheContentMovesAndCanBeDragged) {
  UiTestDriver ui;
  auto rows = std::make_shared<testing::NumberedRows>(200);
  auto table = std::make_shared<TableView>(Rect{0, 0, 320, 440});
  table->setDataSource(rows);
  table->setTableDelegate(rows);
  ui.window().addSubview(table);
  ui.settle();
  EXPECT_FALSE(table->indicatorsShown());
  // A press at the right edge while they are hidden is a press on the row.
  ui.tapAt({315, 20});
  EXPECT_EQ(rows->selected, std::vector<int>{0});
  ui.app().wheel({100, 100}, 0, 120);
  EXPECT_TRUE(table->indicatorsShown());
  EXPECT_GT(table->verticalThumb().minY(), table->bounds().minY());
  ui.advance(1.1);
  EXPECT_FALSE(table->indicatorsShown());  // gone a second after the last move
  // Over the table they show; the thumb dragged to the bottom brings the last rows.
  ui.hover({100, 100});
  EXPECT_TRUE(table->indicatorsShown());
  const Rect thumb = table->convertRectToView(table->verticalThumb(), nullptr);
  ui.drag(thumb.center(), {thumb.midX(), 600}, 0.3, 10);
  EXPECT_EQ(table->contentOffset().y, table->maxOffset().y);
  EXPECT_EQ(rows->selected, std::vector<int>{0});  // no row was pressed on the way
  // A press on the track above the thumb moves there at once.
  ui.tapAt({table->verticalThumb().midX(), 10});
  EXPECT_LT(table->contentOffset().y, table->maxOffset().y / 10);
  // Hovering keeps them; leaving lets them go.
  ui.advance(2);
  EXPECT_TRUE(table->indicatorsShown());
  ui.hover({300, 500});
  ui.advance(1.1);
  EXPECT_FALSE(table->indicatorsShown());
}

}  // namespace
}  // namespace platform::ui
