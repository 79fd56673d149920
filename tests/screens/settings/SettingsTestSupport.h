// What the settings tests share: a fresh application home, English texts and the source
// tree's artwork, the settings scenes on a navigation stack without a bar, pictures whose
// pixels tell where they came from, and PNG renders into the build tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/settings/BWAvatarPickerView.h"
#include "app/screens/settings/BWCustomAvatarController.h"
#include "app/screens/settings/BWCustomCoverController.h"
#include "app/screens/settings/BWSettingsController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/base/BWScreenProfile.h"
#include "app/ui/base/BWUIUtils.h"
#include "platform/ui/view/Storyboard.h"

namespace settings_test {

namespace fs = std::filesystem;
namespace ui = platform::ui;

inline fs::path pngDir() {
  auto dir = fs::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "screens" / "settings";
  fs::create_directories(dir);
  return dir;
}

// A picture whose pixel (x, y) is (x mod 256, y mod 256, (x / 256) * 16 + y / 256): any pixel
// of a crop tells where in the picture it lay.
inline platform::Image coordinatePicture(int width, int height) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
      p[0] = std::uint8_t(x % 256);
      p[1] = std::uint8_t(y % 256);
      p[2] = std::uint8_t((x / 256) * 16 + y / 256);
    }
  }
  return platform::Image::fromRgb(rgb.data(), rgb.size(), width, height, std::size_t(width) * 3);
}

// Where a pixel of a coordinate picture came from.
inline ui::Point sourceOf(platform::Rgba c) {
  return {double(c.r + 256 * (c.b / 16)), double(c.g + 256 * (c.b % 16))};
}

class SettingsTest : public shell_test::ShellUiTest {
 protected:
  explicit SettingsTest(ui::ScreenSpec screen = {}) : ui(screen) {}
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    BWSettingsController::registerScene();
    // The main screen's header, which the cover takes: taller on a tablet.
    BWUIUtils::uiConfig().setCoverSize(
        {ui.window().bounds().size.width, BWScreenProfile::isPad() ? 300.0 : 170.0});
  }
  void TearDown() override {
    ui.setRoot(nullptr);
    ui.settle();
    BWSettingsController::setServices(BWSettingsController::Services::standard());
    BWScreenProfile::reset();
    shell_test::ShellUiTest::TearDown();
  }

  // A plain first screen on a navigation stack without a bar, as the application has.
  void showRoot() {
    root = std::make_shared<ui::ViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
    ui.settle();
  }
  template <class T>
  std::shared_ptr<T> push(std::shared_ptr<T> screen) {
    if (!nav) showRoot();
    // A screen closed just before slides away first.
    ui.advance(1);
    nav->pushViewController(screen, false);
    ui.settle();
    return screen;
  }
  // The screen on top of the stack, as its class.
  template <class T>
  T* top() const {
    auto stack = ui.stack();
    return stack.empty() ? nullptr : dynamic_cast<T*>(stack.back());
  }
  bool render(const std::string& name) {
    ui.settle();
    return ui.renderPng(pngDir() / (name + ".png"));
  }

  shell_test::ShellUi ui;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace settings_test
