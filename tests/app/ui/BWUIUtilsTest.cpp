// The interface utilities: the library picker and the camera by what the device offers, the
// camera permission, the home cover and its storage, the return to the main screen, and the
// placeholder and tip views.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/base/BWNavigationController.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/menu/BWShellScenes.h"
#include "app/ui/views/BWNoDataView.h"
#include "app/ui/views/BWTipsLabel.h"
#include "fixtures/MediaFiles.h"
#include "platform/camera/Camera.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileOps.h"

namespace {

namespace fs = std::filesystem;
using platform::camera::AuthorizationStatus;
using platform::ui::Rect;
using platform::ui::Storyboard;

// Stands in for the device camera. Status and media types are plain public fields, so a case sets
// them before installing the object. capture() ignores both and returns a 64 by 48 picture, so any
// refusal a test sees comes from the code that opens the camera, not from this class.
class FakeCamera : public platform::camera::Camera {
 public:
  AuthorizationStatus status = AuthorizationStatus::Authorized;
  std::vector<std::string> types{kBWMediaTypeImage, kBWMediaTypeMovie};
  AuthorizationStatus authorizationStatus() const override { return status; }
  std::vector<std::string> mediaTypes() const override { return types; }
  std::optional<platform::Image> capture() override {
    return testing_support::splitPicture(64, 48);
  }
};

// An empty controller whose class name is chosen at construction, so a test can tell from
// className() which screen is on top. The returned pointer refers to mName's own buffer and holds
// as long as the screen lives; mName is not changed after construction.
class Screen : public BWViewController {
 public:
  explicit Screen(std::string name = "Screen") : mName(std::move(name)) {}
  const char* className() const override { return mName.c_str(); }

 private:
  std::string mName;
};

// Records what the picker reports and dismisses the picker from inside both callbacks, without
// animation. The checks that nothing is presented afterwards depend on that dismissal.
class RecordingDelegate : public BWImagePickerDelegate {
 public:
  void imagePickerControllerDidFinishPickingMediaWithInfo(BWImagePickerController& picker,
                                                          const BWPickedMedia& info) override {
    // The media record is copied into the list before the dismissal, so the test can read it after
    // the picker has gone.
    picked.push_back(info);
    picker.dismissViewController(false);
  }
  void imagePickerControllerDidCancel(BWImagePickerController& picker) override {
    ++cancels;
    picker.dismissViewController(false);
  }
  std::vector<BWPickedMedia> picked;
  int cancels = 0;
};

class BWUIUtilsTest : public shell_test::ShellUiTest {
 protected:
  // The library override and the device camera are set through static or free functions, not on
  // the fixture, so they would carry over into the next test. They are reset here before the base
  // class takes its own state down.
  void TearDown() override {
    BWImagePickerController::setPhotoLibraryOverride(nullptr);
    platform::camera::setDeviceCamera(nullptr);
    ShellUiTest::TearDown();
  }
  // A library folder with the given photos and videos in its root.
  void makeLibrary(int photos, int videos, bool folder = true) {
    const fs::path root = mHome.path() / "Pictures";
    if (folder) fs::create_directories(root);
    // ASSERT_TRUE may only stand in a function returning void, so this helper has to keep that
    // return type. Replace mode matters because the old tablet test calls the helper once per case
    // on the same home: photo0.jpg is written over and the library still holds one photo.
    for (int i = 0; i < photos; ++i) {
      auto jpeg = testing_support::splitPicture(40, 30).encodeJpeg(80);
      ASSERT_TRUE(jpeg &&
                  platform::files::writeAtomically(root / ("photo" + std::to_string(i) + ".jpg"),
                                                   *jpeg, platform::files::WriteMode::Replace));
    }
    for (int i = 0; i < videos; ++i) {
      // The content is plain text, not a playable clip, so such a file serves for listing and not
      // for playback.
      ASSERT_TRUE(platform::files::writeAtomically(root / ("clip" + std::to_string(i) + ".mp4"),
                                                   std::string("not really"),
                                                   platform::files::WriteMode::Replace));
    }
    // The index sits beside the Pictures folder, not inside it, so it does not appear among the
    // files of the library.
    BWImagePickerController::setPhotoLibraryOverride(
        std::make_shared<platform::photos::PhotoLibrary>(root, mHome.path() / "index.db"));
  }
  // Returns the texts of all toasts in the order the test shell gives them. Comparing the whole
  // list with an expected one also catches a second toast that nobody asked for, and an empty list
  // means that no toast was shown.
  std::vector<std::string> toastTexts(shell_test::ShellUi& ui) {
    std::vector<std::string> texts;
    for (auto& t : ui.toasts()) texts.push_back(t->text());
    return texts;
  }
};

// Type 0 asks for photos and videos, 1 for photos, 2 for videos, and 7 stands for a value outside
// the known ones. What is asked for is cut down to what the library holds: type 0 over two photos
// and no video gives the image type alone, while type 2 over the same library leaves nothing and
// is refused.
TEST_F(BWUIUtilsTest, LibraryPickerByWhatTheLibraryOffers) {
  struct Case {
    const char* name;
    bool folder;
    int photos, videos, type;
    std::vector<std::string> types;  // empty: refused with "no_photo"
  } cases[] = {
      {"no library folder", false, 0, 0, 0, {}},
      {"empty library", true, 0, 0, 0, {}},
      {"photos only, all types", true, 2, 0, 0, {kBWMediaTypeImage}},
      {"photos only, photos", true, 2, 0, 1, {kBWMediaTypeImage}},
      {"photos only, videos", true, 2, 0, 2, {}},
      {"both, videos", true, 1, 1, 2, {kBWMediaTypeMovie}},
      {"both, all", true, 1, 1, 0, {kBWMediaTypeImage, kBWMediaTypeMovie}},
      {"unknown type", true, 1, 1, 7, {}},
  };
  for (const auto& c : cases) {
    // Each case gets a home of its own, so files and index of one row cannot change the counts of
    // the next. The folder is declared before the shell and is therefore destroyed after it.
    testing_support::TempDir home;
    platform::AppHome::setRoot(home.path());
    shell_test::ShellUi ui;
    const fs::path root = home.path() / "Pictures";
    // Without this the folder is missing altogether, which the first row tests apart from a folder
    // that exists but is empty.
    if (c.folder) fs::create_directories(root);
    for (int i = 0; i < c.photos; ++i) {
      auto jpeg = testing_support::splitPicture(40, 30).encodeJpeg(80);
      ASSERT_TRUE(jpeg && platform::files::writeAtomically(
                              root / ("p" + std::to_string(i) + ".jpg"), *jpeg));
    }
    // One letter is the whole content, so the expected video counts rely on the library listing
    // the file without being able to decode it.
    for (int i = 0; i < c.videos; ++i)
      platform::files::writeAtomically(root / ("v" + std::to_string(i) + ".mp4"), std::string("x"));
    BWImagePickerController::setPhotoLibraryOverride(
        std::make_shared<platform::photos::PhotoLibrary>(root, home.path() / "index.db"));
    auto screen = std::make_shared<Screen>();
    ui.setRoot(screen);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto picker = BWUIUtils::showPicker(c.type, *screen, delegate);
    ui.settle();
    // A refusal has three signs: a null picker, exactly one toast, and nothing presented on the
    // screen. The loop then moves on, because the checks below dereference the picker.
    if (c.types.empty()) {
      EXPECT_EQ(picker, nullptr) << c.name;
      EXPECT_EQ(toastTexts(ui), std::vector<std::string>{"No photos or videos to choose from"})
          << c.name;
      EXPECT_EQ(screen->presentedViewController(), nullptr) << c.name;
      continue;
    }
    ASSERT_NE(picker, nullptr) << c.name;
    EXPECT_EQ(picker->mediaTypes, c.types) << c.name;
    EXPECT_EQ(screen->presentedViewController(), picker) << c.name;
    // Photos count unless the type is 2, and videos count for types 0 and 2. With one of each,
    // type 2 gives 0 + 1 = 1 and type 0 gives 1 + 1 = 2; two photos with type 1 give 2 + 0 = 2.
    EXPECT_EQ(
        picker->shownAssets().size(),
        std::size_t((c.type == 2 ? 0 : c.photos) + (c.type == 0 || c.type == 2 ? c.videos : 0)))
        << c.name;
    EXPECT_TRUE(picker->prefersStatusBarHidden());
    EXPECT_FALSE(picker->allowsEditing);
  }
}

TEST_F(BWUIUtilsTest, PickingAnAssetOrCancellingReachesTheDelegate) {
  shell_test::ShellUi ui;
  makeLibrary(3, 0);
  auto screen = std::make_shared<Screen>();
  ui.setRoot(screen);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto picker = BWUIUtils::showPicker(BWUIUtils::kPickPhotos, *screen, delegate);
  ASSERT_TRUE(picker);
  ui.advance(1);
  // The view tag is the position in shownAssets(): tag 1 is the second of the three photos, which
  // the URL check below confirms with index 1.
  ASSERT_TRUE(ui.tap(picker->view()->viewWithTag(1)));
  ASSERT_EQ(delegate->picked.size(), 1u);
  EXPECT_EQ(delegate->picked[0].mediaType, kBWMediaTypeImage);
  // The delegate has already dismissed the picker here. Its asset list can still be read because
  // the local shared pointer keeps the picker alive.
  EXPECT_EQ(delegate->picked[0].assetURL, picker->shownAssets()[1].url());
  EXPECT_TRUE(fs::exists(delegate->picked[0].filePath));
  ui.advance(1);
  EXPECT_EQ(screen->presentedViewController(), nullptr);

  // The second round uses the same delegate. Its cancel count is still 0 at this point, so exactly
  // one call is expected from the back button.
  picker = BWUIUtils::showPicker(BWUIUtils::kPickAll, *screen, delegate);
  ui.advance(1);
  ASSERT_TRUE(ui.tap("btnBack"));
  EXPECT_EQ(delegate->cancels, 1);
}

// On a tablet screen the system version decides the form: 6.1 puts the picker into a 400 by 400
// panel, while 7.0 and 8.0 show it without one.
TEST_F(BWUIUtilsTest, OldTabletShowsThePickerInAPanel) {
  struct Case {
    const char* version;
    bool panel;
  } cases[] = {{"6.1", true}, {"7.0", false}, {"8.0", false}};
  for (const auto& c : cases) {
    shell_test::ShellUi ui(platform::ui::ScreenSpec::tabletScreen());
    makeLibrary(1, 0);
    // The version has to be in place before showPicker is called, since the form of the picker is
    // chosen by it.
    BWScreenProfile::setSystemVersion(c.version);
    auto screen = std::make_shared<Screen>();
    ui.setRoot(screen);
    // An empty delegate is enough, as nothing is picked or cancelled in this test.
    auto picker = BWUIUtils::showPicker(0, *screen, {});
    ASSERT_TRUE(picker) << c.version;
    ui.advance(1);
    auto* panel = picker->view()->viewWithOutlet("popover");
    EXPECT_EQ(panel != nullptr, c.panel) << c.version;
    if (panel) {
      EXPECT_EQ(panel->frame().size, (platform::ui::Size{400, 400}));
    }
  }
}

// Each row ends in one of three ways: the camera is shown with no message, a toast says there is
// no camera, or an alert explains the permission. No row expects both a toast and an alert. A
// camera that cannot record video counts as no camera when type 2 is asked for, and on 6.1 even a
// denied status does not stop the camera.
TEST_F(BWUIUtilsTest, CameraByDeviceAndPermission) {
  struct Case {
    const char* name;
    bool camera;
    AuthorizationStatus status;
    const char* version;
    std::vector<std::string> types;
    int type;
    bool shown;
    const char* toast;  // or null
    const char* alert;  // or null
  } cases[] = {
      {"no camera",
       false,
       AuthorizationStatus::Authorized,
       "8.0",
       {},
       0,
       false,
       "This device has no camera",
       nullptr},
      {"allowed",
       true,
       AuthorizationStatus::Authorized,
       "8.0",
       {kBWMediaTypeImage},
       1,
       true,
       nullptr,
       nullptr},
      {"not yet asked",
       true,
       AuthorizationStatus::NotDetermined,
       "8.0",
       {kBWMediaTypeImage},
       0,
       true,
       nullptr,
       nullptr},
      {"denied",
       true,
       AuthorizationStatus::Denied,
       "8.0",
       {kBWMediaTypeImage},
       0,
       false,
       nullptr,
       "Brindlow may not use the camera. Allow it in the system settings."},
      {"restricted",
       true,
       AuthorizationStatus::Restricted,
       "8.0",
       {kBWMediaTypeImage},
       0,
       false,
       nullptr,
       "The camera is restricted on this device"},
      {"older system never asks",
       true,
       AuthorizationStatus::Denied,
       "6.1",
       {kBWMediaTypeImage},
       0,
       true,
       nullptr,
       nullptr},
      {"no video recording",
       true,
       AuthorizationStatus::Authorized,
       "8.0",
       {kBWMediaTypeImage},
       2,
       false,
       "This device has no camera",
       nullptr},
  };
  for (const auto& c : cases) {
    shell_test::ShellUi ui;
    BWScreenProfile::setSystemVersion(c.version);
    if (c.camera) {
      // Status and types are filled in before the camera is installed, so the code under test
      // never meets the defaults of the fake, which offer movies as well.
      auto camera = std::make_shared<FakeCamera>();
      camera->status = c.status;
      camera->types = c.types;
      platform::camera::setDeviceCamera(camera);
    } else {
      // Clearing the camera explicitly keeps this row independent of its place in the table; a
      // camera left by an earlier row would otherwise still be installed.
      platform::camera::setDeviceCamera(nullptr);
    }
    auto screen = std::make_shared<Screen>();
    ui.setRoot(screen);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto picker = BWUIUtils::showCameraType(c.type, *screen, delegate);
    ui.settle();
    EXPECT_EQ(picker != nullptr, c.shown) << c.name;
    EXPECT_EQ(toastTexts(ui),
              c.toast ? std::vector<std::string>{c.toast} : std::vector<std::string>{})
        << c.name;
    const auto alerts = ui.alerts();
    ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u) << c.name;
    if (c.alert) {
      EXPECT_EQ(alerts[0]->message(), c.alert);
      EXPECT_EQ(alerts[0]->title(), "Brindlow");
      // Pressing the button by its title also proves that the alert has one with that text.
      EXPECT_TRUE(ui.pressAlertButton("Got it"));
    }
    // For the rows that show a camera, one shot has to reach the delegate as a single image. The
    // delegate is new for each row, so the count starts at 0.
    if (picker) {
      ui.advance(1);
      ASSERT_TRUE(ui.tap("btnShoot")) << c.name;
      ASSERT_EQ(delegate->picked.size(), 1u);
      EXPECT_TRUE(delegate->picked[0].image.has_value());
      EXPECT_EQ(delegate->picked[0].mediaType, kBWMediaTypeImage);
    }
  }
}

// The cover depends on two things, the file and the BWKeyCover flag. The test saves a cover, goes
// back to the built-in one, damages the file in three ways, and finally compares the logged events
// with the saves made on the way.
TEST_F(BWUIUtilsTest, CoverFollowsItsFlagAndFile) {
  shell_test::ShellUi ui;
  auto& defaults = platform::UserDefaults::standard();
  const fs::path cover = BWUIUtils::coverFilePath();
  EXPECT_EQ(cover, platform::AppHome::documents() / "cover.jpg");
  EXPECT_EQ(BWUIUtils::coverImage()->name(), "main_image");  // never set

  auto picture =
      std::make_shared<platform::ui::UiImage>(testing_support::splitPicture(120, 60), "custom");
  ASSERT_TRUE(BWUIUtils::coverImageSave(picture));
  EXPECT_TRUE(fs::exists(cover));
  EXPECT_EQ(defaults.getBool("BWKeyCover"), true);
  // The picture was saved under the name "custom", so getting "cover.jpg" back shows that the
  // image was read from the file and is not the object handed in.
  auto shown = BWUIUtils::coverImage();
  EXPECT_EQ(shown->name(), "cover.jpg");
  EXPECT_EQ(shown->image().width(), 120);

  // Back to the built-in cover: the file stays, the flag decides.
  EXPECT_TRUE(BWUIUtils::coverImageSave(nullptr));
  EXPECT_TRUE(fs::exists(cover));
  EXPECT_EQ(BWUIUtils::coverImage()->name(), "main_image");

  // The order of the rows matters. Each round starts with a successful save, which can replace a
  // corrupt file or a missing one, but not a folder. The folder row has to stay last: it leaves
  // the folder in place, and the save after the loop fails because of it.
  struct Broken {
    const char* name;
    std::function<void()> damage;
  } broken[] = {
      {"corrupt file",
       [&] {
         platform::files::writeAtomically(cover, std::string("not a JPEG"),
                                          platform::files::WriteMode::Replace);
       }},
      {"missing file", [&] { fs::remove(cover); }},
      {"a folder in its place",
       [&] {
         fs::remove(cover);
         fs::create_directory(cover);
       }},
  };
  for (const auto& b : broken) {
    ASSERT_TRUE(BWUIUtils::coverImageSave(picture))
        << b.name << " " << int(fs::status(cover).type());
    defaults.setBool("BWKeyCover", true);
    b.damage();
    // Asking for the cover is what notices the damage: it returns the built-in image and also
    // turns the flag off. The flag must therefore be read after this call and not before it.
    EXPECT_EQ(BWUIUtils::coverImage()->name(), "main_image") << b.name;
    EXPECT_EQ(defaults.getBool("BWKeyCover"), false) << b.name;
  }
  // A cover that cannot be written changes nothing.
  EXPECT_FALSE(BWUIUtils::coverImageSave(picture));
  // The flag was already off after the last damaged cover, and the failed save must not turn it
  // on.
  EXPECT_EQ(defaults.getBool("BWKeyCover"), false);

  std::vector<std::string> events;
  std::ifstream in(BWAnalysiser::logFile());
  for (std::string line; std::getline(in, line);) {
    if (line.find("CoverCustom") != std::string::npos) events.push_back("CoverCustom");
    if (line.find("CoverFactory") != std::string::npos) events.push_back("CoverFactory");
  }
  // Five events in order: the first save, the return to the built-in cover, then one save for each
  // of the three damage rounds. The failed save at the end adds none.
  EXPECT_EQ(events, (std::vector<std::string>{"CoverCustom", "CoverFactory", "CoverCustom",
                                              "CoverCustom", "CoverCustom"}));
}

TEST_F(BWUIUtilsTest, UiConfigIsOneSharedObject) {
  EXPECT_EQ(&BWUIUtils::uiConfig(), &BWUIUtils::uiConfig());
  // The size is set through one call and read through another, so a copy handed out by uiConfig()
  // would fail here.
  BWUIUtils::uiConfig().setCoverSize({320, 170});
  EXPECT_EQ(BWUIUtils::uiConfig().coverSize(), (platform::ui::Size{320, 170}));
}

// Every row has to end the same way, whatever was open. In the third one the stack holds the main
// screen and History, the menu is open and presents a page; after the reset the page is gone, the
// menu is closed and the stack holds the main screen alone.
TEST_F(BWUIUtilsTest, ResetBringsTheMainScreenBack) {
  struct Case {
    const char* name;
    bool menuOpen;
    bool menuPresents;
    bool pushHistory;
    bool mainPresents;
  } cases[] = {
      {"main shows a composer", false, false, false, true},
      {"history on top", false, false, true, false},
      {"menu open over history, menu presents a page", true, true, true, false},
      {"menu open over main", true, false, false, false},
  };
  for (const auto& c : cases) {
    shell_test::ShellUi ui;
    Storyboard::shared().clear();
    BWRegisterShellScenes();
    // These two come after the shell's own scenes so that plain screens take the places of the
    // main screen and the menu.
    Storyboard::shared().registerScene("mainController",
                                       [] { return std::make_shared<Screen>("BWMainController"); });
    Storyboard::shared().registerScene("leftNavigateController",
                                       [] { return std::make_shared<Screen>("Menu"); });
    auto root = std::dynamic_pointer_cast<BWRootController>(
        Storyboard::shared().instantiate("rootController"));
    ui.setRoot(root);
    auto* nav = dynamic_cast<platform::ui::NavigationController*>(root->centerPanel().get());
    ASSERT_TRUE(nav);
    // Taken before History is pushed, while the main screen is still the top one. The stack keeps
    // the screen alive, so the raw pointer stays valid for presenting the composer.
    auto* main = nav->topViewController();
    if (c.pushHistory) nav->pushViewController(std::make_shared<Screen>("History"), false);
    if (c.mainPresents) main->presentViewController(std::make_shared<Screen>("Composer"), false);
    if (c.menuOpen) root->showLeftPanel(false);
    if (c.menuPresents)
      root->leftPanel()->presentViewController(std::make_shared<Screen>("Page"), false);
    ui.advance(1);

    BWUIUtils::resetViewController();
    ui.settle();
    // State 1 means that the main screen is in front; opening the menu makes it 2.
    EXPECT_EQ(root->state(), 1) << c.name;
    EXPECT_EQ(root->leftPanel()->presentedViewController(), nullptr) << c.name;
    ASSERT_EQ(nav->viewControllers().size(), 1u) << c.name;
    EXPECT_STREQ(nav->topViewController()->className(), "BWMainController") << c.name;
    EXPECT_EQ(nav->topViewController()->presentedViewController(), nullptr) << c.name;
  }
}

TEST_F(BWUIUtilsTest, PlaceholderShowsNoTextUntilSetAndTipLooksRound) {
  shell_test::ShellUi ui;
  BWRegisterShellScenes();
  auto view =
      std::dynamic_pointer_cast<BWNoDataView>(BWUtils::loadNibNamed("BWNoDataView", nullptr));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text(), "");
  view->setText("Nothing here yet");
  EXPECT_EQ(view->lblDetail.lock()->text(), "Nothing here yet");
  // An unknown name gives null instead of an error, so callers have to check the result.
  EXPECT_EQ(BWUtils::loadNibNamed("NoSuchFile", nullptr), nullptr);

  // The corner radius is half the height, which makes the ends round: 24 / 2 = 12 at first, and 40
  // / 2 = 20 once the frame has grown and a layout pass has run.
  BWTipsLabel tip(Rect{0, 0, 120, 24});
  EXPECT_EQ(tip.backgroundColor(), platform::ui::Color::rgb(247, 131, 95));
  EXPECT_EQ(tip.borderColor(), platform::ui::Color::white());
  EXPECT_EQ(tip.borderWidth(), 2.0);
  EXPECT_EQ(tip.cornerRadius(), 12.0);
  tip.setFrame(Rect{0, 0, 120, 40});
  tip.layoutIfNeeded();
  EXPECT_EQ(tip.cornerRadius(), 20.0);
}

}  // namespace
