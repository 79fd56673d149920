/*
 * Checks the image helpers by the sizes they produce, and the lookup of picture resources by name
 * and type. The images are plain colours made in memory; the lookup test first points the
 * resources at a temporary folder and saves a picture there.
 */
#include "app/foundation/system/BWImage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/TempDir.h"
#include "platform/paths/Resources.h"

namespace {

using platform::Image;

// The scale is the larger of the two target-to-image ratios and never above 1. For 400x100 and a
// target of 200x20 the ratios are 0.5 and 0.2, so 0.5 gives 200x50: the width fits exactly and the
// height overhangs.
TEST(BWImage, FitSizeShrinksOnlyUntilTheImageCoversTheTarget) {
  Image image = Image::solid(400, 100, platform::Rgba{1, 2, 3, 255});
  struct Case {
    platform::Size target;
    int width, height;
  } cases[] = {
      {{200, 200}, 400, 100},  // height 200/100 > 1: unchanged
      {{200, 20}, 200, 50},    // ratios 0.5 and 0.2: the larger wins
      {{100, 10}, 100, 25},
      {{400, 100}, 400, 100},
  };
  for (const auto& c : cases) {
    Image fitted = BWImage::imageFitSize(image, c.target);
    EXPECT_EQ(fitted.width(), c.width) << c.target.width << "x" << c.target.height;
    EXPECT_EQ(fitted.height(), c.height) << c.target.width << "x" << c.target.height;
  }
  EXPECT_TRUE(BWImage::imageFitSize(image, {1000, 1000}).sameAs(image));
  EXPECT_TRUE(BWImage::imageFitSize(Image(), {10, 10}).empty());
}

TEST(BWImage, RadiansAndDegreesAgree) {
  Image image = Image::solid(30, 10, platform::Rgba{9, 9, 9, 255});
  // A quarter turn swaps the sides, 30x10 to 10x30.
  Image a = BWImage::imageRotatedByRadians(image, M_PI / 2);
  Image b = BWImage::imageRotatedByDegrees(image, 90);
  EXPECT_EQ(a.width(), 10);
  EXPECT_EQ(a.height(), 30);
  EXPECT_EQ(b.width(), 10);
  // The square takes the shorter side, 10.
  EXPECT_EQ(BWImage::imageSquare(image).width(), 10);
  EXPECT_EQ(BWImage::imageWithScale(image, 2).width(), 60);
  EXPECT_EQ(BWImage::imageInRect(image, {5, 0, 5, 5}).width(), 5);
}

TEST(BWImage, ResourcesAreFoundByNameAndTypeOnly) {
  testing_support::TempDir dir;
  platform::Resources::setDirectory(dir.path());
  std::filesystem::create_directories(dir.path() / "images");
  // Pictures are looked up in the "images" subfolder as name, dot, type.
  ASSERT_TRUE(Image::solid(4, 4, platform::Rgba{0, 0, 0, 255}).savePng(dir.path() / "images" / "btn.png"));
  auto found = BWImage::imageResourceNamed("btn", "png");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->width(), 4);
  EXPECT_FALSE(BWImage::imageResourceNamed("missing", "png"));
  EXPECT_FALSE(BWImage::imageResourceNamed("../outside", "png"));
  EXPECT_FALSE(BWImage::imageResourceNamed("..", ""));
}

}  // namespace
