// Every screen lays out for the window's size as it is now: a screen shown at one size and
// then resized (the user drags the window's edge, maximises it, restores it) looks as the same
// screen opened at the new size, view for view and frame for frame. A screen that placed its
// views once, for the size it was made at, keeps a phone's column at the left of a maximised
// window or runs off a restored one.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/screens/BWScreens.h"
#include "app/screens/main/BWMainController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/menu/BWShellScenes.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/view/Controller.h"

namespace {

namespace ui = platform::ui;

class ResizedScreens : public shell_test::ShellUiTest {
 protected:
  void SetUp() override {
    shell_test::ShellUiTest::SetUp();
    BWMainController::Sharing quiet;
    quiet.start = [](bool) {};
    quiet.stop = [] {};
    BWMainController::setSharing(quiet);
  }
  void TearDown() override {
    BWMainController::setSharing(BWMainController::Sharing::standard());
    shell_test::ShellUiTest::TearDown();
  }

  // The tree of the scene shown on a stack in a window of `made`, once the window is `now`.
  static std::string shown(const std::string& id, ui::Size made, ui::Size now) {
    shell_test::ShellUi shell(ui::ScreenSpec::desktop(made.width, made.height, 1));
    BWRegisterShellScenes();
    BWRegisterScreens();
    auto& board = ui::Storyboard::shared();
    shell_test::showPushed(shell, board.instantiate(id));
    shell.settle();
    // As long either way: what turns or moves by itself (the scan's radar) is where it would be.
    shell.app().setScreenSize(now);
    shell.advance(1);
    shell.settle();
    // How often a list was loaded again is no part of where things are.
    std::string tree =
        std::regex_replace(ui::dumpViewTree(shell.app()), std::regex(" reloads=[0-9]+"), "");
    shell.closePresented();
    shell.setRoot(nullptr);
    shell.settle();
    board.clear();
    return tree;
  }
};

TEST_F(ResizedScreens, EveryScreenLaysOutForTheSizeItHasNow) {
  std::vector<std::string> ids;
  {
    shell_test::ShellUi shell;
    BWRegisterShellScenes();
    BWRegisterScreens();
    ids = ui::Storyboard::shared().sceneIds();
    ui::Storyboard::shared().clear();
  }
  // The shell's own scenes are not screens of a stack.
  // Nor is the history compared: its records arrive from the database's own thread, which
  // settling does not wait for, so two runs may catch it at different points of its loading
  // (its resizes are covered by its renders at every size).
  const std::vector<std::string> notScreens = {"rootController", "leftNavigateController",
                                               "navigationController", "historyController"};
  struct Resize {
    ui::Size from, to;
  } resizes[] = {{{375, 667}, {1920, 1080}}, {{1366, 768}, {375, 667}}, {{1920, 1080}, {320, 480}}};
  std::size_t checked = 0;
  for (const std::string& id : ids) {
    if (std::find(notScreens.begin(), notScreens.end(), id) != notScreens.end()) continue;
    for (const Resize& r : resizes) {
      SCOPED_TRACE(id + " from " + std::to_string(int(r.from.width)) + "x" +
                   std::to_string(int(r.from.height)) + " to " + std::to_string(int(r.to.width)) +
                   "x" + std::to_string(int(r.to.height)));
      const std::string resized = shown(id, r.from, r.to);
      const std::string opened = shown(id, r.to, r.to);
      if (resized != opened) {
        // The first line that differs says which view was left where it was.
        std::istringstream a(resized), b(opened);
        std::string la, lb;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
        }
        ADD_FAILURE() << "resized:  " << la << "\nopened:   " << lb;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 15u) << "every screen of the application is registered";
}

}  // namespace
