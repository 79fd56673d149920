// Every view and screen of the shell drawn to a PNG file in the build tree (gallery-png/shell):
// each is drawn at the screen's pixel size, is not blank, and leaves ink in its texts.
#include <gtest/gtest.h>

#include <set>

#include "ShellTestSupport.h"
#include "app/cloud/BWCloudConfig.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "app/ui/dialogs/AlertView.h"
#include "app/ui/menu/BWLeftNavigateController.h"
#include "app/ui/menu/BWShellScenes.h"
#include "app/ui/views/BWNoDataView.h"
#include "app/ui/views/BWTipsLabel.h"
#include "app/ui/views/BWUserInfoView.h"
#include "app/ui/views/BWUsernameEditView.h"
#include "fixtures/MediaFiles.h"
#include "platform/camera/Camera.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileOps.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::Storyboard;

// A sample screen holding the shell's views stands in for the application's own screens, and each
// test puts it, or a root controller built around it, into a headless window. The tests then open
// a menu, dialog, editor or picker over it and call render(), which lets the clock run, writes the
// PNG and samples the result. The photo library, the camera and the cloud switch are process-wide
// overrides, so they are undone in TearDown. Each picture depends on what is open at that moment,
// which is why the dialogs and pickers are closed between renders.
class Home : public BWViewController {
 public:
  const char* className() const override { return "Home"; }
  void viewDidLoad() override {
    BWViewController::viewDidLoad();
    view()->setBackgroundColor(Color::rgb(246, 247, 249));
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
    showIOS7StatusBar();
    auto header = BWUtils::loadNibNamed("BWUserInfoView", nullptr);
    // The width follows the screen and the height stays as loaded, so the same code fits phone and
    // tablet. The header starts at 20, leaving the top of the screen to the status strip.
    header->setFrame(Rect{0, 20, view()->bounds().size.width, header->frame().size.height});
    auto* info = static_cast<BWUserInfoView*>(header.get());
    info->setBackgroundImage(BWUIUtils::coverImage());
    info->updateInfo();
    view()->addSubview(header);
    auto noData =
        std::static_pointer_cast<BWNoDataView>(BWUtils::loadNibNamed("BWNoDataView", nullptr));
    // This view and the ones below are placed from the header's lower edge, so a taller header
    // pushes them down instead of covering them.
    noData->setCenter({view()->bounds().size.width / 2, header->frame().maxY() + 90});
    noData->setText("Nothing received yet");
    view()->addSubview(noData);
    auto tip = std::make_shared<BWTipsLabel>(Rect{60, header->frame().maxY() + 180, 200, 30});
    tip->setText("Tap Send to share");
    view()->addSubview(tip);
    auto button =
        std::make_shared<platform::ui::Button>(Rect{60, header->frame().maxY() + 230, 200, 44});
    BWUtils::setupButton(*button);
    button->setTitle("Button");
    button->setTitleColor(Color::white());
    view()->addSubview(button);
  }
};

// Reports permission and still pictures only, and never delivers one, so the camera screen opens
// and is drawn without a device.
class FakeCamera : public platform::camera::Camera {
 public:
  platform::camera::AuthorizationStatus authorizationStatus() const override {
    return platform::camera::AuthorizationStatus::Authorized;
  }
  std::vector<std::string> mediaTypes() const override { return {kBWMediaTypeImage}; }
  std::optional<platform::Image> capture() override { return std::nullopt; }
};

class ShellRenderTest : public shell_test::ShellUiTest {
 protected:
  void SetUp() override {
    ShellUiTest::SetUp();
    BWRegisterShellScenes();
    Storyboard::shared().registerScene("mainController", [] { return std::make_shared<Home>(); });
    // The menu's entries lead to the sample screen too, so opening one does not need its real
    // screen.
    for (const auto& e : BWLeftNavigateController::entries()) {
      Storyboard::shared().registerScene(e.scene, [] { return std::make_shared<Home>(); });
    }
    // Gives the header a total other than zero: 3 files and 3145728 bytes, written into the home
    // of this test.
    BWUserDefaultUtils::increaseSendWithCountWithSize(3, 3 * 1024 * 1024);
  }
  void TearDown() override {
    // These settings outlive the test's objects, so a later test in the same process would
    // otherwise see this one's station, pictures or camera.
    BWCloudConfig::defaultInstance().setScEnable(false);
    BWImagePickerController::setPhotoLibraryOverride(nullptr);
    platform::camera::setDeviceCamera(nullptr);
    ShellUiTest::TearDown();
  }

  // Draws what the window shows into the named file and checks it.
  void render(shell_test::ShellUi& ui, const std::string& name) {
    // A second of virtual time lets transitions and posted work finish, so that the picture shows
    // the final state.
    ui.advance(1);
    const fs::path file = shell_test::pngDir() / (name + ".png");
    // A failed ASSERT leaves only this helper; the test that called it goes on with its next
    // picture.
    ASSERT_TRUE(ui.renderPng(file)) << name;
    auto& r = ui.renderer();
    // The size is in pixels, that is the screen's width in points times its scale.
    EXPECT_EQ(r.pixelWidth(), int(ui.app().screen().width * ui.app().screen().scale)) << name;
    // Every fifth pixel in both directions is sampled. Flat areas add one colour each, so passing
    // 12 takes the shades of text edges and images, which a blank picture lacks.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < r.pixelHeight(); y += 5) {
      for (int x = 0; x < r.pixelWidth(); x += 5) colours.insert(r.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 12u) << name << ": blank or nearly";
  }
};

TEST_F(ShellRenderTest, MenuAndHome) {
  struct Case {
    const char* name;
    const char* language;
    bool station;
    bool menuOpen;
  } cases[] = {{"menu-en", "en", false, true},
               {"menu-zh-Hans-station", "zh-Hans", true, true},
               {"home", "en", false, false}};
  for (const auto& c : cases) {
    testing_support::TempDir home;
    platform::AppHome::setRoot(home.path());
    // The case has its own home, where the totals written by SetUp do not exist, so they are
    // written again.
    BWUserDefaultUtils::increaseSendWithCountWithSize(3, 3 * 1024 * 1024);
    platform::UserDefaults::standard().setStringList("AppleLanguages", {c.language});
    BWSetStringsLanguage(c.language);
    // Language and station are set before the controllers are built, so the menu is made with them
    // already in place.
    BWCloudConfig::defaultInstance().setScEnable(c.station);
    shell_test::ShellUi ui;
    auto root = std::dynamic_pointer_cast<BWRootController>(
        Storyboard::shared().instantiate("rootController"));
    ui.setRoot(root);
    // Opened without animation, and only after the root is in the window.
    if (c.menuOpen) root->showLeftPanel(false);
    render(ui, c.name);
  }
  BWSetStringsLanguage("en");
}

TEST_F(ShellRenderTest, TabletHeader) {
  shell_test::ShellUi ui(platform::ui::ScreenSpec::tabletScreen());
  auto root = std::dynamic_pointer_cast<BWRootController>(
      Storyboard::shared().instantiate("rootController"));
  ui.setRoot(root);
  render(ui, "home-tablet");
}

TEST_F(ShellRenderTest, AlertSheetEditorPickers) {
  {
    // Each block has a window of its own. It ends with the block and gives the shared dispatcher
    // back before the next ShellUi takes it.
    shell_test::ShellUi ui;
    ui.setRoot(std::make_shared<Home>());
    auto alert =
        AlertView::initWithTitle("Delete the record?", "The received files stay where they are.",
                                 "Cancel", nullptr, {}, {{"Delete", nullptr, {}}});
    alert->show();
    render(ui, "alert");
    // The alert has to go first, or it would still be in the picture of the sheet.
    ui.pressKey(platform::ui::Key::Escape);
    auto sheet = ActionSheet::initWithTitle("Invite", "Cancel", nullptr, {}, "", nullptr, {},
                                            {{"Message", nullptr, {}}, {"Mail", nullptr, {}}});
    sheet->showInView(nullptr);
    render(ui, "action-sheet");
    ui.pressKey(platform::ui::Key::Escape);
  }
  {
    shell_test::ShellUi ui;
    auto screen = std::make_shared<Home>();
    ui.setRoot(screen);
    auto editor = BWUsernameEditView::make(Rect{20, 220, 280, 120});
    screen->view()->addSubview(editor);
    // Places the dimming control under the editor, so the picture shows the screen darkened behind
    // it.
    screen->fullScreenControlBelowSubview(*editor);
    editor->txtUsername.lock()->setText("Ann's laptop");
    render(ui, "name-editor");
  }
  {
    shell_test::ShellUi ui;
    const fs::path root = mHome.path() / "Pictures";
    fs::create_directories(root);
    for (int i = 0; i < 7; ++i) {
      // Widths run from 80 to 140 at a height of 60, so the picker has to fit pictures of
      // different shapes into its grid.
      auto jpeg = testing_support::splitPicture(80 + i * 10, 60).encodeJpeg(85);
      ASSERT_TRUE(jpeg && platform::files::writeAtomically(
                              root / ("p" + std::to_string(i) + ".jpg"), *jpeg));
    }
    // The clip holds a single letter, so it is a video by its name only and has no frame that
    // could be decoded.
    platform::files::writeAtomically(root / "clip.mp4", std::string("x"));
    // The index lies beside the Pictures folder and not in it, so it is not among the files of the
    // library.
    BWImagePickerController::setPhotoLibraryOverride(
        std::make_shared<platform::photos::PhotoLibrary>(root, mHome.path() / "index.db"));
    auto screen = std::make_shared<Home>();
    ui.setRoot(screen);
    ASSERT_TRUE(BWUIUtils::showPicker(BWUIUtils::kPickAll, *screen, {}));
    render(ui, "photo-picker");
    // The picker is closed without animation so that the screen is free to present the camera
    // next.
    screen->dismissViewController(false);
    platform::camera::setDeviceCamera(std::make_shared<FakeCamera>());
    ASSERT_TRUE(BWUIUtils::showCameraType(BWUIUtils::kPickPhotos, *screen, {}));
    render(ui, "camera");
    screen->dismissViewController(false);
    // The kind is a number past kPickVideos, and unlike the calls above the answer is not
    // asserted; only the resulting picture is checked.
    BWUIUtils::showPicker(BWUIUtils::kPickVideos + 5, *screen, {});
    render(ui, "no-photo-toast");
  }
}

}  // namespace
