// The gallery rendered to PNG files in the build tree: the size is points times scale, flat
// colours land exactly where they were put, every visible label leaves ink, and no glyph of
// the Latin or CJK texts is missing.
#include <gtest/gtest.h>

#include <cairo.h>
#include <filesystem>
#include <functional>
#include <set>

#include "GalleryScreens.h"
#include "platform/image/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/ShapeView.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"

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
