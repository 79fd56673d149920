// What the screen tests of the shell share: a fresh application home (the usage log and the
// user defaults live there), English texts and the source tree's artwork, the default screen
// profile, and a headless window on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud/BWAnalysiser.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/base/BWScreenProfile.h"
#include "core/common/JsonUtils.h"
#include "fixtures/TempDir.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/Storyboard.h"

namespace shell_test {

inline std::filesystem::path pngDir() {
  auto dir = std::filesystem::path(BRINDLOW_BINARY_DIR) / "gallery-png" / "shell";
  std::filesystem::create_directories(dir);
  return dir;
}

// A headless window whose dispatcher is the process's while it lives, so what the screens
// post to the main queue runs on the driver's virtual clock.
class ShellUi : public platform::ui::testing::UiTestDriver {
 public:
  explicit ShellUi(platform::ui::ScreenSpec screen = {}) : UiTestDriver(screen) {
    mPrevious = platform::dispatch::Dispatcher::setShared(sharedDispatcher());
  }
  ~ShellUi() { platform::dispatch::Dispatcher::setShared(mPrevious); }

 private:
  std::shared_ptr<platform::dispatch::Dispatcher> mPrevious;
};

// The screen pushed (without animation) on a stack without a bar, over a first screen of no
// interest, as the application's centre stack holds a screen; the stack, shown and settled.
inline std::shared_ptr<platform::ui::NavigationController> showPushed(
    ShellUi& shell, std::shared_ptr<platform::ui::ViewController> screen) {
  struct First : platform::ui::ViewController {
    const char* className() const override { return "FirstScreen"; }
  };
  auto nav = std::make_shared<platform::ui::NavigationController>(std::make_shared<First>());
  nav->setNavigationBarHidden(true);
  shell.setRoot(nav);
  shell.settle();
  nav->pushViewController(std::move(screen), false);
  shell.advance(1);
  return nav;
}

class ShellUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppHome::setRoot(mHome.path());
    BWAnalysiser::setStatisticsPageSink([](const std::string&) {});
    BWSetStringsFolder(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
    BWSetStringsLanguage("en");
    platform::ui::UiImage::setImagesFolder(std::filesystem::path(BRINDLOW_SOURCE_DIR) /
                                           "resources" / "images");
    platform::Resources::setDirectory(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources");
    BWScreenProfile::reset();
  }
  void TearDown() override {
    platform::ui::Storyboard::shared().clear();
    BWScreenProfile::reset();
    BWSetStringsLanguage("");
    BWAnalysiser::setStatisticsPageSink(nullptr);
  }

  // The page records of the usage log, as "begin Page" and "end Page", in order.
  std::vector<std::string> pageRecords() const {
    std::vector<std::string> out;
    std::ifstream in(BWAnalysiser::logFile());
    for (std::string line; std::getline(in, line);) {
      auto value = std::make_shared<Json::Value>();
      if (!parseJson(line, value)) continue;
      const std::string kind = (*value)["kind"].asString();
      if (kind == "page_begin") out.push_back("begin " + (*value)["page"].asString());
      if (kind == "page_end") out.push_back("end " + (*value)["page"].asString());
    }
    return out;
  }

  testing_support::TempDir mHome;
};

}  // namespace shell_test
