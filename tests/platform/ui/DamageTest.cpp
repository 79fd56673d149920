// A frame redraws only what changed, and what it shows is what a whole redraw shows: after each
// kind of change the image drawn piece by piece equals one drawn from nothing. A blinking caret
// redraws a sliver of the window; an idle window redraws nothing; a label lays its text out
// once until the text, font or room changes.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/Alert.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toast.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

struct Rows : TableViewDataSource {
  int tableViewNumberOfRowsInSection(TableView&, int) override { return 60; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t,
                                                                IndexPath ip) override {
    auto cell = t.dequeueReusableCell("row");
    if (!cell) cell = std::make_shared<TableViewCell>("row");
    cell->textLabel()->setText("Row " + std::to_string(ip.row));
    return cell;
  }
};

// The number of pixels where the driver's image differs from one drawn whole.
int differences(UiTestDriver& ui) {
  ui.renderer().render();
  Renderer whole(ui.app());
  whole.render();
  int diff = 0;
  for (int y = 0; y < whole.pixelHeight(); ++y) {
    for (int x = 0; x < whole.pixelWidth(); ++x) {
      if (whole.pixel(x, y) != ui.renderer().pixel(x, y)) ++diff;
    }
  }
  return diff;
}

TEST(Damage, EveryKindOfChangeDrawnPieceByPieceEqualsAWholeRedraw) {
  UiTestDriver ui;
  auto rows = std::make_shared<Rows>();
  auto label = std::make_shared<Label>(Rect{10, 10, 200, 24});
  label->setText("A label");
  auto box = std::make_shared<View>(Rect{20, 50, 80, 40});
  box->setBackgroundColor(Color::rgb(200, 60, 60));
  auto inner = std::make_shared<View>(Rect{60, 20, 60, 30});  // reaches out of its parent
  inner->setBackgroundColor(Color::rgb(60, 60, 200));
  box->addSubview(inner);
  auto button = std::make_shared<Button>(Rect{10, 110, 140, 40});
  button->setTitle("Press");
  button->setBackgroundColor(Color::rgb(230, 230, 230));
  auto field = std::make_shared<TextField>(Rect{10, 160, 300, 36});
  field->setBorder(Color::rgb(180, 180, 180), 1);
  auto table = std::make_shared<TableView>(Rect{0, 210, 320, 300});
  table->setDataSource(rows);
  for (auto v : std::vector<std::shared_ptr<View>>{label, box, button, field, table}) {
    ui.window().addSubview(v);
  }
  ui.settle();
  ASSERT_EQ(differences(ui), 0);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"text", [&] { label->setText("Another, longer label"); }},
      {"move",
       [&] {
         box->setFrame({150, 60, 80, 40});
       }},
      {"resize",
       [&] {
         box->setFrame({150, 60, 120, 60});
       }},
      {"colour", [&] { inner->setBackgroundColor(Color::rgb(20, 160, 20)); }},
      {"alpha", [&] { box->setAlpha(0.5); }},
      {"hide", [&] { box->setHidden(true); }},
      {"show", [&] { box->setHidden(false); }},
      {"transform", [&] { box->setTransform(Transform::rotation(0.3)); }},
      {"to back", [&] { ui.window().sendSubviewToBack(box.get()); }},
      {"to front", [&] { ui.window().bringSubviewToFront(box.get()); }},
      {"remove", [&] { box->removeFromSuperview(); }},
      {"add", [&] { ui.window().addSubview(box); }},
      {"press",
       [&] {
         ui.app().touchDown({50, 130});
       }},
      {"release",
       [&] {
         ui.app().touchUp({50, 130});
       }},
      {"hover",
       [&] {
         ui.hover({50, 130});
       }},
      {"type",
       [&] {
         field->becomeFirstResponder();
         ui.typeText("hello");
       }},
      {"select", [&] { ui.pressKey(Key::Left, ModShift); }},
      {"focus ring", [&] { ui.pressKey(Key::Tab); }},
      {"ring moves", [&] { ui.pressKey(Key::Tab); }},
      {"wheel",
       [&] {
         ui.app().wheel({100, 300}, 0, 90);
       }},
      {"indicator gone", [&] { ui.advance(1.5); }},
      {"toast", [&] { Toast::show(nullptr, "A toast", 1); }},
      {"toast gone", [&] { ui.advance(1.5); }},
      {"alert",
       [&] {
         auto a = std::make_shared<Alert>("Title", "Message");
         a->addAction({"OK", AlertActionStyle::Default, {}});
         a->show();
       }},
      {"alert gone", [&] { ui.pressKey(Key::Return); }},
      {"window resized",
       [&] {
         ui.app().setScreenSize({360, 600});
       }},
  };
  for (const auto& [what, change] : changes) {
    change();
    ui.settle();
    EXPECT_EQ(differences(ui), 0) << what;
  }
}

TEST(Damage, ABlinkingCaretRedrawsASliverAndAnIdleWindowNothing) {
  UiTestDriver ui(ScreenSpec::phone47());
  auto field = std::make_shared<TextField>(Rect{10, 100, 300, 36});
  ui.window().addSubview(field);
  ui.settle();
  field->becomeFirstResponder();
  ui.typeText("some text");
  ui.renderer().render();
  const double windowPixels = ui.renderer().pixelWidth() * double(ui.renderer().pixelHeight());
  for (int i = 0; i < 6; ++i) {
    ui.advance(0.55);  // a little more than half a blink
    ui.renderer().render();
    EXPECT_GT(ui.renderer().pixelsRedrawn(), 0u) << i;
    EXPECT_LE(ui.renderer().pixelsRedrawn(), windowPixels / 100) << i;
  }
  // Ten seconds after the last key it stops: no frame is asked for, none draws anything.
  ui.advance(11);
  ui.renderer().render();
  ui.advance(2);
  EXPECT_FALSE(ui.app().needsDisplay());
  const std::size_t frames = ui.renderer().framesDrawn();
  ui.renderer().render();
  EXPECT_EQ(ui.renderer().pixelsRedrawn(), 0u);
  EXPECT_EQ(ui.renderer().framesDrawn(), frames);
}

TEST(Damage, ALabelLaysItsTextOutOnceUntilItChanges) {
  UiTestDriver ui;
  auto label = std::make_shared<Label>(Rect{10, 10, 200, 24});
  label->setText("Laid out once");
  ui.window().addSubview(label);
  ui.settle();
  for (int i = 0; i < 5; ++i) {
    label->setNeedsDisplay();  // drawn again, not laid out again
    ui.renderer().render();
  }
  EXPECT_EQ(label->layoutsMade(), 1u);
  label->setText("Changed");
  ui.renderer().render();
  EXPECT_EQ(label->layoutsMade(), 2u);
  label->setFrame({10, 10, 120, 24});
  ui.renderer().render();
  EXPECT_EQ(label->layoutsMade(), 3u);
  label->setTextColor(Color::rgb(200, 0, 0));  // a colour is not a layout
  ui.renderer().render();
  EXPECT_EQ(label->layoutsMade(), 3u);
}

}  // namespace
}  // namespace platform::ui
