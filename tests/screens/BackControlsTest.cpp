// One form of the back control on every screen: each registered screen, shown on the
// application's navigation stack, goes back with "‹ Back" in words and no picture: no bare
// chevron, no arrow picture, no other words. A screen that leads back has exactly one.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/screens/BWScreens.h"
#include "app/screens/main/BWMainController.h"
#include "app/ui/ShellTestSupport.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/menu/BWShellScenes.h"
#include "fixtures/TempDir.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/view/Controller.h"

namespace {

namespace ui = platform::ui;

bool shown(const ui::View& v) {
  for (const ui::View* p = &v; p; p = p->superview()) {
    if (p->hidden() || p->alpha() <= 0) return false;
  }
  return true;
}

bool startsWithChevron(const std::string& title) {
  for (const char* chevron : {"\u2039", "<", "\u276e", "\u3008", "\u00ab", "\u2190"}) {
    if (title.rfind(chevron, 0) == 0) return true;
  }
  return false;
}

std::string lowered(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The controls of the tree that go back by how they look or are named: a chevron, an arrow
// picture, or a "back" control in the bar across the top of the screen.
void collectBackControls(const ui::View& v, std::vector<const ui::Button*>& out) {
  if (!shown(v)) return;
  if (const auto* button = dynamic_cast<const ui::Button*>(&v)) {
    const ui::Rect r = button->convertRectToView(button->bounds(), nullptr);
    const bool picture = lowered(button->imageName()).find("back") != std::string::npos;
    const bool named = lowered(button->outlet()).find("back") != std::string::npos;
    if (picture || startsWithChevron(button->currentTitle()) || (named && r.minY() < 100))
      out.push_back(button);
  }
  for (const auto& sub : v.subviews()) collectBackControls(*sub, out);
}

// "‹ Back" in words, no picture, on the bar it sits on: no backing of its own (a pill, a frame)
// that would make it another kind of control.
void expectTheOneForm(const ui::Button& back, const std::string& expected) {
  EXPECT_EQ(back.currentTitle(), expected) << back.outlet();
  EXPECT_EQ(back.imageForState(ui::StateNormal), nullptr) << back.outlet();
  EXPECT_TRUE(back.backgroundColor().isClear()) << back.outlet();
  EXPECT_EQ(back.cornerRadius(), 0) << back.outlet();
  EXPECT_EQ(back.titleColorForState(ui::StateNormal), ui::Color::white()) << back.outlet();
}

class Destination : public ui::ViewController {
 public:
  const char* className() const override { return "Destination"; }
};

class BackControls : public shell_test::ShellUiTest {};

TEST_F(BackControls, EveryScreenGoesBackWithTheOneForm) {
  shell_test::ShellUi shell;
  BWMainController::Sharing quiet;
  quiet.start = [](bool) {};
  quiet.stop = [] {};
  BWMainController::setSharing(quiet);
  BWRegisterShellScenes();
  BWRegisterScreens();
  auto& board = ui::Storyboard::shared();
  const std::string expected = "\u2039 " + BWLocalizedString("back");
  // The shell's own scenes and the first screens have nothing to go back to.
  const std::set<std::string> firstScreens = {"rootController", "leftNavigateController",
                                              "navigationController", "mainController",
                                              "disclaimerController"};
  // Screens left by another action: the croppers end with Cancel or OK.
  const std::set<std::string> leftOtherwise = {"customAvatar", "customCover"};
  std::size_t checked = 0;
  for (const std::string& id : board.sceneIds()) {
    if (firstScreens.count(id)) continue;
    SCOPED_TRACE(id);
    auto screen = board.instantiate(id);
    ASSERT_TRUE(screen);
    shell_test::showPushed(shell, screen);
    std::vector<const ui::Button*> backs;
    for (const auto& window : shell.app().windows()) collectBackControls(*window, backs);
    EXPECT_EQ(backs.size(), leftOtherwise.count(id) ? 0u : 1u) << ui::dumpViewTree(shell.app());
    for (const ui::Button* back : backs) expectTheOneForm(*back, expected);
    ++checked;
    shell.closePresented();
    shell.setRoot(nullptr);
    shell.settle();
  }
  EXPECT_GE(checked, 15u) << "every screen of the application is registered";
  BWMainController::setSharing(BWMainController::Sharing::standard());
}

// The photo library's picker (the avatar's and the cover's) goes back as the screens do.
TEST_F(BackControls, ThePhotoLibraryGoesBackWithTheOneForm) {
  shell_test::ShellUi shell;
  testing_support::TempDir library;
  BWImagePickerController::setPhotoLibraryOverride(std::make_shared<platform::photos::PhotoLibrary>(
      library.path() / "Pictures", library.path() / "index.db"));
  std::filesystem::create_directories(library.path() / "Pictures");
  auto screen = std::make_shared<Destination>();
  shell.setRoot(screen);
  shell.settle();
  struct Cancels : BWImagePickerDelegate {
    int cancels = 0;
    void imagePickerControllerDidFinishPickingMediaWithInfo(BWImagePickerController&,
                                                            const BWPickedMedia&) override {}
    void imagePickerControllerDidCancel(BWImagePickerController& picker) override {
      ++cancels;
      picker.dismissViewController(false);
    }
  };
  auto delegate = std::make_shared<Cancels>();
  auto picker =
      std::make_shared<BWImagePickerController>(BWImagePickerController::Source::PhotoLibrary);
  picker->delegate = delegate;
  screen->presentViewController(picker, false);
  shell.advance(1);
  std::vector<const ui::Button*> backs;
  for (const auto& window : shell.app().windows()) collectBackControls(*window, backs);
  ASSERT_EQ(backs.size(), 1u) << ui::dumpViewTree(shell.app());
  expectTheOneForm(*backs[0], "\u2039 " + BWLocalizedString("back"));
  EXPECT_EQ(shell.findByText(BWLocalizedString("cancel")), nullptr) << "no other way back";
  ASSERT_TRUE(shell.tap(backs[0]));
  EXPECT_EQ(delegate->cancels, 1);
  BWImagePickerController::setPhotoLibraryOverride(nullptr);
  shell.setRoot(nullptr);
}

}  // namespace
