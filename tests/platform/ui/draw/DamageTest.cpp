// A frame redraws only what changed, and what it shows is what a whole redraw shows: after each
// kind of change the image drawn piece by piece equals one drawn from nothing. A blinking caret
// redraws a sliver of the window; an idle window redraws nothing; a turning disc redraws its
// circle from the picture it keeps; a label lays its text out once until the text, font or
// room changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/NumberedRows.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

// An arrow no quarter turn or mirror leaves as it was, on a view that counts its drawings.
class Arrow : public View {
 public:
  using View::View;
  void draw(Painter& p, const Rect& b) override {
    ++draws;
    p.setColor({0.9, 0.5, 0.1, 1});
    p.moveTo(b.minX(), b.minY());
    p.lineTo(b.maxX(), b.midY());
    p.lineTo(b.midX(), b.maxY());
    p.closePath();
    p.fill();
  }
  int draws = 0;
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
  auto rows = std::make_shared<testing::NumberedRows>(60);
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
  // Square: turned a quarter or mirrored, its bounding box stays where it was. Apart from the
  // others (its slanted edges are redrawn whole, never cut by another view's damage).
  auto arrow = std::make_shared<Arrow>(Rect{262, 512, 50, 50});
  for (auto v : std::vector<std::shared_ptr<View>>{label, box, button, field, table, arrow}) {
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
      {"quarter turn",
       [&] {
         arrow->setTransform({0, 1, -1, 0, 0, 0});
       }},
      {"mirrored", [&] { arrow->setTransform(Transform::scale(-1, 1)); }},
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

// Rows of text with a picture each: what a scrolled table moves holds antialiased glyphs and
// a picture with hard edges. The picture has the pixels of the place it is drawn in, so that it
// is drawn unscaled (a scaled picture is resampled from where each redraw's clip starts).
struct PictureRows : testing::NumberedRows {
  explicit PictureRows(double scale) : NumberedRows(60) {
    const int side = int(std::lround(36 * scale));  // a 44-point row less its margins
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const bool disc = (x - side / 2) * (x - side / 2) + (y - side / 2) * (y - side / 2) <
                          side * side / 5;
        rgb.push_back(std::uint8_t(disc ? 58 : 250));
        rgb.push_back(std::uint8_t(disc ? 123 : (120 + y * 3) % 256));
        rgb.push_back(std::uint8_t(disc ? 213 : x * 5 % 256));
      }
    }
    picture = std::make_shared<UiImage>(
        platform::Image::fromRgb(rgb.data(), rgb.size(), side, side, std::size_t(side) * 3), "dot",
        scale);
  }
  std::shared_ptr<UiImage> picture;
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t,
                                                                IndexPath ip) override {
    auto cell = NumberedRows::tableViewCellForRowAtIndexPath(t, ip);
    cell->imageView()->setImage(picture);
    return cell;
  }
};

TEST(Damage, AScrolledTableMovesItsPixelsAndShowsWhatAWholeRedrawShows) {
  for (const double scale : {1.0, 2.0, 1.25}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    UiTestDriver ui(ScreenSpec{320, 568, scale, false});
    auto rows = std::make_shared<PictureRows>(scale);
    auto table = std::make_shared<TableView>(Rect{0, 64, 320, 440});
    table->setBackgroundColor(Color::rgb(255, 255, 255));
    table->setDataSource(rows);
    // A banner whose lower part lies over the table, half see-through: it must neither move
    // with the rows nor leave copies of itself among them.
    auto banner = std::make_shared<Label>(Rect{0, 30, 320, 50});
    banner->setText("A banner over the rows");
    banner->setBackgroundColor(Color::rgb(40, 40, 40, 0.6));
    ui.window().addSubview(table);
    ui.window().addSubview(banner);
    ui.settle();
    ui.renderer().render();
    const double tablePixels = 320 * 440 * scale * scale;
    struct Step {
      const char* what;
      std::function<void()> change;
      bool moves;  // the frame moves pixels instead of drawing the table again
    };
    const std::vector<Step> steps = {
        {"indicators show", [&] { ui.wheel({160, 300}, 0, 40); }, false},
        {"down a line", [&] { ui.wheel({160, 300}, 0, 40); }, true},
        {"down a little", [&] { ui.wheel({160, 300}, 0, 3); }, true},
        {"a fraction of a pixel", [&] { table->setContentOffset({0, 97.3}); }, true},
        {"up", [&] { ui.wheel({160, 300}, 0, -25); }, true},
        {"a toast over the rows", [&] { Toast::show(nullptr, "Saved", 5); }, false},
        {"down under the toast", [&] { ui.wheel({160, 300}, 0, 60); }, true},
        {"further under the toast", [&] { ui.wheel({160, 300}, 0, 33.5); }, true},
        {"a row changes while scrolling",
         [&] {
           rows->picture = UiImage::solid({36, 36}, Color::rgb(200, 30, 30), scale);
           table->reloadData();
           ui.wheel({160, 300}, 0, 20);
         },
         false},
        {"a jump of more than a screen", [&] { table->setContentOffset({0, 1500}); }, false},
        {"back to the top", [&] { ui.wheel({160, 300}, 0, -2000); }, false},
    };
    for (const Step& step : steps) {
      step.change();
      ui.settle();
      ui.renderer().render();
      if (step.moves) {
        EXPECT_GT(ui.renderer().pixelsMoved(), tablePixels / 2) << step.what;
        EXPECT_LT(ui.renderer().pixelsRedrawn(), tablePixels / 2) << step.what;
      }
      EXPECT_EQ(differences(ui), 0) << step.what;
    }
  }
}

// A round view that keeps its picture while turned (a spinning disc): each step redraws the
// circle's square alone, draws nothing of the view again, and shows what a whole redraw shows.
TEST(Damage, ATurningRoundPictureIsDrawnOnceAndRedrawsOnlyItsCircle) {
  UiTestDriver ui;  // 2 pixels a point
  auto disc = std::make_shared<Arrow>(Rect{60, 100, 200, 200});
  disc->setBackgroundColor(Color::rgb(30, 30, 60));
  disc->setCornerRadius(100);
  disc->setClipsToBounds(true);
  disc->setRasterizesWhenTurned(true);
  ui.window().addSubview(disc);
  ui.settle();
  ui.renderer().render();
  EXPECT_EQ(disc->draws, 1);  // upright, drawn as any view
  // The circle's square at 2 pixels a point, with the margin for antialiased edges.
  const double square = std::pow((200 + 2 * 2) * 2 + 2, 2);
  auto turn = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      disc->setTransform(disc->transform().concat(Transform::rotation(0.02)));
      ui.settle();
      ui.renderer().render();
      EXPECT_GT(ui.renderer().pixelsRedrawn(), 0u) << i;
      EXPECT_LE(ui.renderer().pixelsRedrawn(), square) << i;
      EXPECT_EQ(differences(ui), 0) << i;
    }
  };
  turn(40);
  EXPECT_EQ(disc->draws, 2);  // once more, into its picture
  EXPECT_EQ(disc->picturesMade(), 1u);
  // What it shows changed: the picture is made again, once.
  disc->setBackgroundColor(Color::rgb(60, 30, 30));
  turn(5);
  EXPECT_EQ(disc->draws, 3);
  EXPECT_EQ(disc->picturesMade(), 2u);
  // Faded, it is the same picture shown fainter.
  disc->setAlpha(0.5);
  turn(3);
  EXPECT_EQ(disc->picturesMade(), 2u);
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
