// The display's scale from its sources in their order, with absurd values passed over, and
// where a window opens on displays of every size: whole, on the usable area, at its kept
// frame when that still fits.
#include "platform/ui/host/DisplayScale.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform::ui {
namespace {

TEST(DisplayScale, SourcesInTheirOrderAndAbsurdValuesPassedOver) {
  struct Case {
    ScaleSources in;
    double scale;
    const char* source;
    bool ignoredSomething;
  } cases[] = {
      {{}, 1, "default", false},
      {{"", 0, "", "96"}, 1, "Xft.dpi", false},
      {{"", 0, "", "192"}, 2, "Xft.dpi", false},
      {{"", 0, "", "120"}, 1.25, "Xft.dpi", false},
      {{"", 0, "", "144.0"}, 1.5, "Xft.dpi", false},
      {{"", 0, "", "110"}, 1.25, "Xft.dpi", false},  // to the nearest quarter
      // A monitor that reports nothing sensible: 0, absurd, not a number.
      {{"", 0, "", "0"}, 1, "default", true},
      {{"", 0, "", "100000"}, 1, "default", true},
      {{"", 0, "", "-96"}, 1, "default", true},
      {{"", 0, "", "dpi"}, 1, "default", true},
      {{"", 0, "", "nan"}, 1, "default", true},
      {{"", 0, "2", "96"}, 2, "GDK_SCALE", false},
      {{"", 0, "1.5", "144"}, 1.5, "Xft.dpi", true},  // GDK_SCALE is whole
      {{"", 0, "0", ""}, 1, "default", true},
      {{"", 1.5, "2", "192"}, 1.5, "wayland", false},
      {{"1.25", 2, "2", "192"}, 1.25, "override", false},
      {{"3", 0, "", ""}, 3, "override", false},
      {{"9", 0, "", ""}, 4, "override", false},    // at most 4
      {{"0.5", 0, "", ""}, 1, "override", false},  // at least 1
      {{"big", 0, "", "192"}, 2, "Xft.dpi", true},
      {{"1e999", 0, "", ""}, 1, "default", true},
      // The monitor's own DPI, only when nothing above gives a scale.
      {{"", 0, "", "", 96}, 1, "display DPI", false},
      {{"", 0, "", "", 100}, 1, "display DPI", false},  // an X server's made-up 100
      {{"", 0, "", "", 144}, 1.5, "display DPI", false},
      {{"", 0, "", "", 185}, 2, "display DPI", false},
      {{"", 0, "", "", 282}, 3, "display DPI", false},
      {{"", 0, "", "96", 192}, 1, "Xft.dpi", false},
      {{"", 0, "2", "", 96}, 2, "GDK_SCALE", false},
      {{"", 1.25, "", "", 192}, 1.25, "wayland", false},
      {{"1.5", 0, "", "", 192}, 1.5, "override", false},
      {{"", 0, "", "1000", 144}, 1.5, "display DPI", true},
      // 0 mm reported, absurd, negative, not a number: passed over.
      {{"", 0, "", "", 5000}, 1, "default", true},
      {{"", 0, "", "", 20}, 1, "default", true},
      {{"", 0, "", "", -96}, 1, "default", true},
      {{"", 0, "", "", std::numeric_limits<double>::infinity()}, 1, "default", true},
      {{"", 0, "", "", std::numeric_limits<double>::quiet_NaN()}, 1, "default", true},
  };
  for (const Case& c : cases) {
    const ScaleChoice got = chooseScale(c.in);
    const std::string what = "override \"" + c.in.override + "\" wayland " +
                             std::to_string(c.in.waylandOutput) + " GDK_SCALE \"" + c.in.gdkScale +
                             "\" Xft.dpi \"" + c.in.xftDpi + "\" display DPI " +
                             std::to_string(c.in.displayDpi);
    EXPECT_EQ(got.scale, c.scale) << what;
    EXPECT_EQ(got.source, c.source) << what;
    EXPECT_EQ(!got.ignored.empty(), c.ignoredSomething) << what << ": " << got.ignored;
  }
}

TEST(DisplayScale, XftDpiIsReadFromTheResourceDatabase) {
  EXPECT_EQ(xftDpiFromResources(""), "");
  EXPECT_EQ(xftDpiFromResources("Xft.dpi:\t192\n"), "192");
  EXPECT_EQ(xftDpiFromResources("*background: grey\nXft.antialias:\t1\nXft.dpi: 120 \n"), "120");
  EXPECT_EQ(xftDpiFromResources("Xft.dpi:\t96\nXft.dpi:\t144\n"), "144");  // the last wins
  EXPECT_EQ(xftDpiFromResources("Xft.dpix: 1\nXcursor.size: 24"), "");
}

// Every monitor of the issue and a few worse: the window opens whole on the usable area, at
// least at the minimum, at most the phone's size, and a kept frame comes back only where it
// still fits.
TEST(DisplayScale, TheWindowOpensWholeOnTheUsableArea) {
  const EdgeInsets frameOfWm{24, 1, 1, 1};
  struct Case {
    Rect usable;
    double scale;
    Size points;  // the window's size in points
  } cases[] = {
      {{0, 0, 1366, 768}, 1, {375, 667}},       {{0, 0, 1280, 1024}, 1, {375, 667}},
      {{0, 0, 1920, 1080}, 1, {375, 667}},      {{0, 0, 3840, 2160}, 2, {375, 667}},
      {{0, 0, 1366, 720}, 1, {375, 623}},        // a panel of 48 px: 90 % of 720, less the frame
      {{0, 32, 1280, 688}, 1.25, {375, 475.2}},  // below the minimum of 480 pt
      {{1920, 0, 1280, 1024}, 1, {375, 667}},    // the second monitor
  };
  for (const Case& c : cases) {
    const WindowPlacement p = placeWindow(c.usable, frameOfWm, c.scale, std::nullopt);
    EXPECT_FALSE(p.restored);
    const Size got{p.pixels.size.width / c.scale, p.pixels.size.height / c.scale};
    EXPECT_NEAR(got.width, std::max(kMinWindowWidth, c.points.width), 1) << c.usable.size.width;
    EXPECT_NEAR(got.height, std::max(kMinWindowHeight, c.points.height), 1)
        << c.usable.size.width << "x" << c.usable.size.height;
    // The title bar is on the area; where the window fits, all of it is.
    EXPECT_GE(p.pixels.minY() - frameOfWm.top, c.usable.minY());
    EXPECT_GE(p.pixels.minX() - frameOfWm.left, c.usable.minX());
    if (got.height > kMinWindowHeight) {
      EXPECT_LE(p.pixels.maxY() + frameOfWm.bottom, c.usable.maxY());
      EXPECT_LE(p.pixels.maxX() + frameOfWm.right, c.usable.maxX());
    }
  }
}

TEST(DisplayScale, AKeptFrameComesBackWhereItStillFits) {
  const Rect usable{0, 0, 1920, 1080};
  const EdgeInsets deco{24, 1, 1, 1};
  // Where it was, at its size.
  auto p = placeWindow(usable, deco, 1, Rect{100, 200, 500, 700});
  EXPECT_TRUE(p.restored);
  EXPECT_EQ(p.pixels, (Rect{100, 200, 500, 700}));
  // Points stay points at another scale: the same window is twice as many pixels at 2.
  p = placeWindow({0, 0, 3840, 2160}, deco, 2, Rect{100, 200, 500, 700});
  EXPECT_TRUE(p.restored);
  EXPECT_EQ(p.pixels, (Rect{100, 200, 1000, 1400}));
  // Off the display now (a monitor unplugged): the size stays, the place is the centre.
  p = placeWindow(usable, deco, 1, Rect{2500, 200, 500, 700});
  EXPECT_FALSE(p.restored);
  EXPECT_EQ(p.pixels.size, (Size{500, 700}));
  EXPECT_GE(p.pixels.minX(), 0);
  // Larger than the display, or below the minimum: the default.
  for (Rect kept : {Rect{0, 30, 2000, 700}, Rect{0, 30, 100, 100}, Rect{0, 30, 0, 0}}) {
    p = placeWindow(usable, deco, 1, kept);
    EXPECT_FALSE(p.restored);
    EXPECT_EQ(p.pixels.size, (Size{kDefaultWindowWidth, kDefaultWindowHeight}));
  }
}

}  // namespace
}  // namespace platform::ui
