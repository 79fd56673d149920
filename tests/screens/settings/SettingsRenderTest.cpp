// Renders of the settings screen with the avatar picker panel open, and of both croppers, on
// the small and the larger phone, a desktop window and a maximised one (PNG files in the build
// tree). At every size the list and the picker panel keep to the readable column.
#include "SettingsTestSupport.h"
#include "screens/WideWindowCheck.h"

#include <cmath>

namespace settings_test {
namespace {

struct RenderSize {
  const char* name;
  ui::ScreenSpec spec;
};

class SettingsRender : public SettingsTest, public ::testing::WithParamInterface<RenderSize> {
 protected:
  SettingsRender() : SettingsTest(GetParam().spec) {}
};

// A picture with shapes that show a crop or a zoom at a glance: sky, a sun and hills.
platform::Image scenery(int width, int height) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
      const double fx = double(x) / width, fy = double(y) / height;
      const double hill = 0.65 + 0.08 * std::sin(fx * 9);
      const double sun = std::hypot(fx - 0.3, fy - 0.3);
      if (fy > hill) {
        p[0] = 40, p[1] = std::uint8_t(120 + 60 * fy), p[2] = 50;
      } else if (sun < 0.1) {
        p[0] = 250, p[1] = 200, p[2] = 60;
      } else {
        p[0] = std::uint8_t(60 + 80 * fy), p[1] = std::uint8_t(140 + 60 * fy), p[2] = 230;
      }
    }
  }
  return platform::Image::fromRgb(rgb.data(), rgb.size(), width, height, std::size_t(width) * 3);
}

TEST_P(SettingsRender, ScreenWithThePanelOpenAndBothCroppers) {
  const RenderSize& s = GetParam();
  const std::string suffix = std::string("_") + s.name + ".png";
  const fs::path dir = pngDir();
  auto settings = push(std::make_shared<BWSettingsController>());
  EXPECT_TRUE(ui.renderPng(dir / ("settings" + suffix)));
  const double width = settings->view()->bounds().size.width;
  EXPECT_TRUE(screen_gallery::keepsToReadableColumn(settings->tableView.get(), width));
  ui.tap("btnAvatar");
  ui.advance(0.3);
  EXPECT_TRUE(ui.renderPng(dir / ("settings_icons" + suffix)));
  EXPECT_NE(ui.dump().find("BWAvatarPickerView"), std::string::npos);
  EXPECT_TRUE(screen_gallery::keepsToReadableColumn(settings->avatarPicker.lock().get(), width));

  auto avatar = std::make_shared<BWCustomAvatarController>();
  avatar->setImage(scenery(800, 600));
  push(avatar);
  EXPECT_TRUE(ui.renderPng(dir / ("avatar_cropper" + suffix)));
  nav->popViewController(false);
  ui.settle();

  auto cover = std::make_shared<BWCustomCoverController>();
  cover->setImage(scenery(1200, 800));
  cover->setWindowSize(settings->imgCover->bounds().size);
  push(cover);
  EXPECT_TRUE(ui.renderPng(dir / ("cover_cropper" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SettingsRender,
    ::testing::Values(RenderSize{"320x480", ui::ScreenSpec::desktop(320, 480, 2)},
                      RenderSize{"320x568", ui::ScreenSpec::phone()},
                      RenderSize{"375x667", ui::ScreenSpec::phone47()},
                      RenderSize{"desktop", ui::ScreenSpec::desktop(900, 640, 1)},
                      RenderSize{"1366x768", ui::ScreenSpec::desktop(1366, 768, 1)},
                      RenderSize{"1920x1080", ui::ScreenSpec::desktop(1920, 1080, 1)}),
    [](const ::testing::TestParamInfo<RenderSize>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace settings_test
