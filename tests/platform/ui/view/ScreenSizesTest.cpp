// The gallery at the window sizes a desktop user gives it (the phone's, a taller and a wider
// window, a tablet's): drawn to PNG (gallery-png/sizes), no control overlaps another or leaves
// the window, every label's text fits or ends in "…".
#include <gtest/gtest.h>

#include <filesystem>

#include "GalleryScreens.h"
#include "fixtures/LayoutCheck.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

TEST(ScreenSizes, TheGalleryFitsEveryWindowSize) {
  UiImage::setImagesFolder(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  const auto dir = std::filesystem::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "sizes";
  std::filesystem::create_directories(dir);
  const Size sizes[] = {{320, 568}, {375, 667}, {500, 700}, {768, 1024}};
  for (const std::string& name : gallery::screenNames()) {
    for (Size s : sizes) {
      testing::UiTestDriver ui(ScreenSpec::desktop(s.width, s.height, s.width >= 768 ? 1 : 2));
      gallery::buildScreen(name, ui.window());
      ui.settle();
      const std::string what =
          name + "-" + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height));
      ASSERT_TRUE(ui.renderPng(dir / (what + ".png"))) << what;
      for (const std::string& p : testing_support::layoutProblems(ui.app()))
        ADD_FAILURE() << what << ": " << p;
    }
  }
}

}  // namespace
}  // namespace platform::ui
