// The gallery rendered to PNG files in the build tree: the size is points times scale, flat
// colours land exactly where they were put, every visible label leaves ink, and no glyph of
// the Latin or CJK texts is missing.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>

#include "GalleryScreens.h"
#include "platform/image/Image.h"
#include "platform/ui/controls/CircularProgressView.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ShapeView.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

std::filesystem::path outputDir() {
  auto dir = std::filesystem::path(BRINDLOW_BINARY_DIR) / "gallery-png";
  std::filesystem::create_directories(dir);
  return dir;
}

struct Labelled {
  const View* view;
  std::string text;
  Font font;
};

void collectTexts(const View& v, std::vector<Labelled>& out) {
  if (v.hidden() || v.alpha() < 0.01) return;
  if (auto* l = dynamic_cast<const Label*>(&v); l && !l->text().empty()) {
    out.push_back({l, l->text(), l->style().font});
  }
  for (auto& s : v.subviews()) collectTexts(*s, out);
}

TEST(UiRender, GalleryScreensRenderWithInkInEveryLabelAndEveryGlyph) {
  UiImage::setImagesFolder(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  for (const auto& name : gallery::screenNames()) {
    UiTestDriver ui;
    gallery::buildScreen(name, ui.window());
    ui.settle();
    const auto file = outputDir() / (name + ".png");
    ASSERT_TRUE(ui.renderPng(file)) << name;
    Renderer& r = ui.renderer();
    ASSERT_EQ(r.pixelWidth(), 640) << name;
    ASSERT_EQ(r.pixelHeight(), 1136) << name;

    std::set<std::uint32_t> colours;
    for (int y = 0; y < r.pixelHeight(); y += 7) {
      for (int x = 0; x < r.pixelWidth(); x += 7) colours.insert(r.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u) << name << ": blank or nearly";

    std::vector<Labelled> texts;
    for (Window* w : ui.app().windows()) collectTexts(*w, texts);
    ASSERT_FALSE(texts.empty()) << name;
    const Rect screen = ui.app().screenBounds();
    for (const auto& t : texts) {
      EXPECT_TRUE(allGlyphsAvailable(t.text, t.font)) << name << ": " << t.text;
      // Labels partly off screen (the centre beside an open side panel) may show no text.
      Rect rect = t.view->convertRectToView(t.view->bounds(), nullptr);
      if (!(rect.intersection(screen) == rect) || rect.size.width < 4 || rect.size.height < 4) continue;
      std::set<std::uint32_t> inside;
      for (int y = int(rect.minY() * 2); y < int(rect.maxY() * 2); ++y) {
        for (int x = int(rect.minX() * 2); x < int(rect.maxX() * 2); ++x) inside.insert(r.pixel(x, y));
      }
      EXPECT_GT(inside.size(), 2u) << name << ": no ink in \"" << t.text << "\"";
    }
  }
}

TEST(UiRender, FlatColoursAreExactAtKnownPoints) {
  struct Case {
    const char* screen;
    std::uint32_t expected;  // 0xAARRGGBB at the swatch
  } cases[] = {
      {"controls", 0xFFFF0000},
      {"alert", 0xFF990000},  // under the backdrop of 40 % black
  };
  for (const auto& c : cases) {
    UiTestDriver ui;
    gallery::buildScreen(c.screen, ui.window());
    ui.settle();
    ui.renderer().render();
    EXPECT_EQ(ui.renderer().pixel(int(gallery::kSwatchX * 2), int(gallery::kSwatchY * 2)), c.expected) << c.screen;
    // The window's white background in an empty corner.
    EXPECT_EQ(ui.renderer().pixel(630, 1130), c.expected == 0xFFFF0000 ? 0xFFFFFFFFu : 0xFF999999u) << c.screen;
  }
}

TEST(UiRender, TabletScreenDrawsAtScaleOne) {
  UiTestDriver ui(ScreenSpec::tabletScreen());
  auto v = std::make_shared<View>(Rect{100, 200, 10, 10});
  v->setBackgroundColor(Color::rgb(0, 0, 255));
  ui.window().addSubview(v);
  ui.renderer().render();
  EXPECT_EQ(ui.renderer().pixelWidth(), 768);
  EXPECT_EQ(ui.renderer().pixelHeight(), 1024);
  EXPECT_EQ(ui.renderer().pixel(105, 205), 0xFF0000FFu);
  EXPECT_EQ(ui.renderer().pixel(111, 205), 0xFFFFFFFFu);
}

// A pattern background repeats its picture at the picture's own size in points, from the
// view's top left corner, and stays inside the view.
TEST(UiRender, PatternBackgroundRepeatsAtThePicturesOwnSize) {
  // 4 x 4 pixels at scale 2 (2 x 2 points): the top left point red, the rest white.
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
  cairo_t* cr = cairo_create(tile);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::vector<std::uint8_t> png;
  cairo_surface_write_to_png_stream(
      tile,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(),
                                                             data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(tile);
  auto picture = platform::Image::decode(png);
  ASSERT_TRUE(picture);

  UiTestDriver ui;  // scale 2
  ui.window().setBackgroundColor(Color::rgb(0, 0, 255));
  auto v = std::make_shared<View>(Rect{10, 10, 20, 20});
  v->setBackgroundPattern(std::make_shared<UiImage>(*picture, "dot", 2));
  ui.window().addSubview(v);
  ui.renderer().render();
  const struct {
    int x, y;
    std::uint32_t expected;
  } cases[] = {
      {20, 20, 0xFFFF0000u}, {21, 21, 0xFFFF0000u},  // the first tile's red point
      {22, 20, 0xFFFFFFFFu}, {20, 22, 0xFFFFFFFFu},  // the rest of it
      {24, 20, 0xFFFF0000u}, {20, 24, 0xFFFF0000u},  // the next tiles, right and below
      {56, 56, 0xFFFF0000u}, {59, 59, 0xFFFFFFFFu},  // the last one, up to the view's edge
      {60, 60, 0xFF0000FFu}, {19, 19, 0xFF0000FFu},  // outside the view
  };
  for (const auto& c : cases) EXPECT_EQ(ui.renderer().pixel(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(UiRender, LinesAndCirclesAreDrawnWhereTheyAre) {
  UiTestDriver ui;
  auto line = std::make_shared<ShapeView>(ShapeView::Kind::Line, Rect{0, 100, 320, 10});
  line->lineWidth = 2;
  auto circle = std::make_shared<ShapeView>(ShapeView::Kind::Circle, Rect{100, 200, 40, 40});
  circle->fillColor = Color::rgb(0, 255, 0);
  circle->strokeColor = Color::rgb(0, 255, 0);
  ui.window().addSubview(line);
  ui.window().addSubview(circle);
  ui.renderer().render();
  EXPECT_EQ(ui.renderer().pixel(300, 210), 0xFF000000u);   // on the line (y 105 points)
  EXPECT_EQ(ui.renderer().pixel(300, 230), 0xFFFFFFFFu);   // below it
  EXPECT_EQ(ui.renderer().pixel(240, 440), 0xFF00FF00u);   // the circle's centre
  EXPECT_EQ(ui.renderer().pixel(202, 402), 0xFFFFFFFFu);   // its bounds' corner, outside it
}

// The ring's fill clockwise from the top, read at points along the middle of its line: the
// progress colour up to the fraction's angle, the track's after it. Set at once, animated to
// its end, and set while hidden (then shown at once, not swept from where it was).
TEST(UiRender, ProgressRingFillsClockwiseFromTheTop) {
  constexpr double kPi = 3.14159265358979323846;
  enum class How { AtOnce, Animated, WhileHidden };
  for (const How how : {How::AtOnce, How::Animated, How::WhileHidden}) {
    for (const float fraction : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(how)) + " at " + std::to_string(fraction));
      UiTestDriver ui;
      auto ring = std::make_shared<CircularProgressView>(Rect{100, 100, 100, 100});
      ring->lineWidth = 6;
      ui.window().addSubview(ring);
      if (how == How::WhileHidden) {
        ring->setProgress(0.9f, false);
        ring->setHidden(true);
        ring->setProgress(fraction, true);
        ring->setHidden(false);
      } else {
        ring->setProgress(fraction, how == How::Animated);
        if (how == How::Animated) ui.advance(CircularProgressView::kAnimationSeconds + 0.1);
      }
      ui.renderer().render();
      const double radius = 50 - ring->lineWidth;
      for (int degrees = 10; degrees < 360; degrees += 30) {
        const double a = degrees * kPi / 180;
        const int x = static_cast<int>(2 * (150 + radius * std::sin(a)));
        const int y = static_cast<int>(2 * (150 - radius * std::cos(a)));
        const std::uint32_t px = ui.renderer().pixel(x, y);
        const int red = static_cast<int>((px >> 16) & 0xFF);
        const bool filled = degrees < fraction * 360;
        // The progress colour has almost no red; the track and the white window have plenty.
        EXPECT_EQ(red < 110, filled) << degrees << " degrees, pixel " << std::hex << px;
        EXPECT_NE(px, 0xFFFFFFFFu) << degrees << " degrees: off the ring";
      }
    }
  }
  // The five side by side, to look at.
  UiTestDriver ui;
  for (int i = 0; i < 5; ++i) {
    auto ring = std::make_shared<CircularProgressView>(Rect{10.0 + 60 * i, 100, 50, 50});
    ui.window().addSubview(ring);
    ring->setProgress(0.25f * static_cast<float>(i), true);
  }
  ui.advance(CircularProgressView::kAnimationSeconds + 0.1);
  EXPECT_TRUE(ui.renderPng(outputDir() / "progress-rings.png"));
}

TEST(UiRender, UnchangedScreenAsksForNoFrame) {
  UiTestDriver ui;
  gallery::buildScreen("controls", ui.window());
  ui.settle();
  ui.renderer().render();
  EXPECT_FALSE(ui.app().needsDisplay());
  ui.advance(5);
  EXPECT_FALSE(ui.app().needsDisplay());
  ui.tap("sendButton");
  EXPECT_TRUE(ui.app().needsDisplay());
}

TEST(UiRender, HostileTextAndImagesDrawWithoutHarm) {
  UiTestDriver ui;
  auto l = std::make_shared<Label>(Rect{0, 0, 320, 40});
  std::string hostile = "\xff\xfe bad \x1b[2J \u202e evil";
  hostile += std::string(1 << 20, 'x');  // a megabyte from a peer
  l->setText(hostile);
  ui.window().addSubview(l);
  ui.renderer().render();
  EXPECT_EQ(UiImage::fromData({0x89, 'P', 'N', 'G', 0, 1, 2}), nullptr);
  auto missing = UiImage::named("../../etc/passwd");
  EXPECT_TRUE(missing->isPlaceholder());
}

}  // namespace
}  // namespace platform::ui
