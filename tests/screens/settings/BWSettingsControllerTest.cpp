// The settings screen: the avatar picker panel (an icon changes the avatar at once and leaves
// the panel open, the dimmed area closes it in a quarter second), the name stored on leaving
// (blank kept, leading spaces kept, controls and bidi characters dropped, cut to what presence
// carries), typing with the Done bar and the keyboard's announcements, the built-in cover
// again, clearing the history (cancel, success, failure), the switches, pictures picked for
// the avatar (reduced, unreadable), and the panel's size on a phone and a tablet.
#include "SettingsTestSupport.h"

#include <fstream>

#include "app/cloud/BWConfig.h"
#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/library/BWFileImporter.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/wire/UserPresenceMessage.h"
#include "core/common/JsonUtils.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/host/Keyboard.h"

namespace settings_test {
namespace {

// Each test gets a local user "Ann" with icon 1, then pushes a real settings controller and drives
// it with taps and simulated time. Results are checked on the controller, in the stored defaults
// and in the channel's local user, since a change has to reach all of them.
class Settings : public SettingsTest {
 protected:
  // The screen size has to be chosen here: the base builds its simulated window from it in the
  // constructor, and its SetUp takes the cover's width from that window.
  explicit Settings(ui::ScreenSpec screen = {}) : SettingsTest(screen) {}
  void SetUp() override {
    SettingsTest::SetUp();
    auto user = BWUserInfo::localUser();
    user->setUserName("Ann");
    // Differs from icon 3, which the first test picks, so that choice is a real change.
    user->setUserIcon(1);
    BWUserInfo::saveToLocalUserInfo(*user);
  }
  void TearDown() override {
    // The keyboard height is static and outlives the fixture; the typing test ends with it at
    // kPhoneHeight, which would carry over into the next test.
    ui::Keyboard::setHeight(0);
    SettingsTest::TearDown();
  }
  // Every call pushes a new controller. The returned pointer keeps it alive after Back has popped
  // it, so a test can still look at it.
  std::shared_ptr<BWSettingsController> open() {
    return push(std::make_shared<BWSettingsController>());
  }
  // The controller holds its picker weakly, so this is null once nothing owns the view. Callers
  // that dereference the result directly do so right after open().
  std::shared_ptr<BWAvatarPickerView> panel(BWSettingsController& s) {
    return s.avatarPicker.lock();
  }
  // Reads the defaults directly instead of through BWUserInfo, so a name held only in memory does
  // not pass for a stored one. A missing key reads as an empty string.
  std::string storedName() const {
    return platform::UserDefaults::standard().getString(BWUserInfo::kUserNameKey).value_or("");
  }
  // Toasts from earlier steps are included, so tests call Toast::hideAll() before a step whose
  // toasts they compare.
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> out;
    for (auto& t : ui.toasts()) out.push_back(t->text());
    return out;
  }
};

class SettingsTablet : public Settings {
 protected:
  SettingsTablet() : Settings(ui::ScreenSpec::tabletScreen()) {}
  void SetUp() override {
    Settings::SetUp();
    // The base's TearDown resets the screen profile, so the override ends with the test.
    BWScreenProfile::setPadOverride(1);
  }
};

TEST_F(Settings, IconChoiceChangesTheAvatarAndTheDimmedAreaClosesThePanel) {
  auto screen = open();
  auto picker = panel(*screen);
  ASSERT_TRUE(picker);
  // The picker exists as soon as the screen has loaded; opening and closing only change its hidden
  // flag.
  EXPECT_TRUE(picker->hidden());
  ui.tap("btnAvatar");
  ui.advance(0.3);
  EXPECT_FALSE(picker->hidden());
  EXPECT_EQ(picker->frame(), screen->avatarPickerOriginFrame());
  EXPECT_EQ(picker->frame().size.height, BWSettingsController::kPickerHeight);
  EXPECT_EQ(picker->frame().origin.y, screen->panelAvatar->frame().maxY());

  // Held from before the tap, so the later comparison shows that the button was given another
  // image.
  const auto before = screen->btnAvatar->imageForState(ui::StateNormal);
  // Items count from 0 and icons from 1: item 2 is the third icon, stored as 3.
  ASSERT_TRUE(ui.tapItem(*picker->collectionView.lock(), {0, 2}));
  EXPECT_EQ(screen->localUser()->userIcon(), 3);
  EXPECT_EQ(platform::UserDefaults::standard().getInt(BWUserInfo::kUserIconKey).value_or(0), 3);
  EXPECT_EQ(sdk::channel::LocalUserManager::getLocalUser().icon, 3) << "the next presence's";
  EXPECT_NE(screen->btnAvatar->imageForState(ui::StateNormal), before)
      << "the avatar changes at once";
  EXPECT_FALSE(picker->hidden()) << "the panel stays open for another try";

  // A touch on the dimmed area below the panel closes it over a quarter second.
  ui.tapAt({160, 540});
  // The two steps bracket the 0.25 seconds: after 0.2 the picker must still be visible, and after
  // 0.3 in total both it and the dimmed control are hidden. Hiding the picker when the animation
  // starts would fail the first check.
  ui.advance(0.2);
  EXPECT_FALSE(picker->hidden());
  ui.advance(0.1);
  EXPECT_TRUE(picker->hidden());
  EXPECT_TRUE(screen->fullScreenControl()->hidden());
}

TEST_F(Settings, NameIsStoredOnLeavingWithinWhatPresenceCarries) {
  // Online on a network: a presence carries the name only then.
  sdk::channel::LocalUserManager::onIpEvent("10.1.1.1", true, false);
  sdk::channel::LocalUserManager::setOnline(true);
  std::string accented;
  // Two bytes per character, so the 256-byte limit holds exactly 128 of them and the expected
  // substr(0, 256) does not split one.
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";  // é, 400 bytes
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
  };
  // The order matters, because each case starts from the name the previous one stored: both blank
  // cases expect the "Bob" of the first, and the controls-only case expects the "Zoe!" before it.
  // The literal with \x07 is split because a hex escape takes every hex digit that follows, so
  // "\x07e" would be the single character 0x7E.
  const std::vector<Case> cases = {
      {"plain", "Bob", "Bob"},
      {"spaces only keep the stored name", "   ", "Bob"},
      {"blank lines keep it too", "\n\t ", "Bob"},
      {"leading spaces are kept", "  Cleo", "  Cleo"},
      {"controls and bidi dropped",
       "Zo\x07"
       "e\xE2\x80\xAE!",
       "Zoe!"},
      {"only controls keep the stored name", "\x1b\x07", "Zoe!"},
      {"cut at a character within 256 bytes", accented, accented.substr(0, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = open();
    screen->txtUserName->setText(c.typed);
    ui.tap("btnBack");
    // Lets the screen finish sliding away. The root is a plain view controller, so the cast in
    // top() then gives null.
    ui.advance(1);
    EXPECT_EQ(top<BWSettingsController>(), nullptr);
    EXPECT_EQ(BWUserInfo::localUser()->userName(), c.stored);
    EXPECT_EQ(storedName(), c.stored);
    // The next presence carries the new name at once, not after a restart: the message built
    // now, as it goes on the wire.
    EXPECT_EQ(sdk::common::WStringToString(sdk::channel::LocalUserManager::getLocalUserName()),
              c.stored);
    sdk::common::JsonPtr written;
    sdk::channel::LocalUserManager::generatePresenceMessage()->write(written);
    ASSERT_TRUE(written);
    // The message carries the name under two keys, and both have to follow the change.
    EXPECT_EQ((*written)["user_name"].asString(), c.stored);
    EXPECT_EQ((*written)["nickname"].asString(), c.stored);
  }
}

TEST_F(Settings, TypedNameWithTheDoneBarAndTheKeyboardsAnnouncements) {
  // Declared before the observer handles, so it is destroyed after them; their callback writes
  // into it by reference.
  std::vector<std::pair<std::string, ui::Rect>> heard;
  auto& centre = platform::notify::NotificationCenter::defaultCenter();
  auto note = [&heard](const platform::notify::Notification& n) {
    const auto* frame = n.info<ui::Rect>(ui::kKeyboardFrameEndUserInfoKey);
    const auto* duration = n.info<double>(ui::kKeyboardAnimationDurationUserInfoKey);
    EXPECT_TRUE(duration && *duration > 0);
    // A notification without a frame is recorded as an empty rectangle, which fails the frame
    // checks below instead of crashing here.
    heard.emplace_back(n.name, frame ? *frame : ui::Rect{});
  };
  auto shown = centre.addObserver(ui::kKeyboardWillShowNotification, note);
  auto hidden = centre.addObserver(ui::kKeyboardWillHideNotification, note);

  // With height 0 no keyboard covers the window, yet both announcements are still expected. On the
  // 320 x 568 window the shown frame is then {0, 568, 320, 0}, and the Done bar ends at the
  // window's bottom edge.
  for (double keyboard : {0.0, ui::Keyboard::kPhoneHeight}) {
    SCOPED_TRACE(keyboard);
    ui::Keyboard::setHeight(keyboard);
    heard.clear();
    auto screen = open();
    ui.tap("txtUserName");
    ASSERT_TRUE(screen->txtUserName->isFirstResponder());
    // The Done bar sits just above the keyboard, across the window.
    auto* bar = ui.find("nameAccessory");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->frame().maxY(), 568 - keyboard);
    // Typing then replaces the name already in the field; without this the new text would be added
    // to it, "Ann" in the first turn.
    screen->txtUserName->selectAll();
    ui.typeText("Zo\xC3\xAB");
    ui.tap("btnDone");
    EXPECT_FALSE(screen->txtUserName->isFirstResponder());
    EXPECT_EQ(ui.find("nameAccessory"), nullptr);
    // One show and one hide per turn. This is an assertion because the lines below index both
    // entries.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].first, ui::kKeyboardWillShowNotification);
    EXPECT_EQ(heard[0].second, (ui::Rect{0, 568 - keyboard, 320, keyboard}));
    EXPECT_EQ(heard[1].first, ui::kKeyboardWillHideNotification);
    // The end frame of a hide starts at the window's bottom edge, just out of sight.
    EXPECT_EQ(heard[1].second.origin.y, 568);
    ui.tap("btnBack");
    ui.advance(1);
    EXPECT_EQ(storedName(), "Zo\xC3\xAB");
  }
}

TEST_F(Settings, BuiltInCoverAgain) {
  // A custom cover goes in first, so finding "main_image" later proves that the choice changed
  // something. Its 320 x 170 is the cover size the base sets for this phone.
  ASSERT_TRUE(BWUIUtils::coverImageSave(std::make_shared<ui::UiImage>(
      platform::Image::solid(320, 170, {200, 40, 40, 255}), "custom", 1)));
  ASSERT_NE(BWUIUtils::coverImage()->name(), "main_image");
  auto screen = open();
  EXPECT_NE(screen->imgCover->image()->name(), "main_image");
  ASSERT_TRUE(ui.tapRow(*screen->tableView, {0, 0}));
  // The sheet's choices change a picture and delete nothing: none is drawn as deleting.
  const auto& sheet = platform::ui::AlertCenter::shared().visible();
  ASSERT_TRUE(sheet);
  for (const auto& action : sheet->actions())
    EXPECT_NE(action.style, platform::ui::AlertActionStyle::Destructive) << action.title;
  ASSERT_TRUE(ui.pressAlertButton("Use the built-in cover"));
  ui.settle();
  EXPECT_EQ(screen->imgCover->image()->name(), "main_image");
  // The main screen reads the same cover when it shows again.
  EXPECT_EQ(BWUIUtils::coverImage()->name(), "main_image");
  // The fallback is true, so a key that was never written fails too: the choice must store an
  // explicit false.
  EXPECT_EQ(platform::UserDefaults::standard().getBool(BWUIUtils::kCoverKey).value_or(true), false);
}

TEST_F(Settings, ClearingTheHistoryReadsItsResult) {
  int calls = 0;
  std::function<void(bool)> pending;
  BWSettingsController::Services services;
  // Keeps the completion instead of calling it, which holds the deletion open while the test looks
  // at the indicator. The base's TearDown puts the standard services back.
  services.clearHistory = [&](std::function<void(bool)> done) {
    ++calls;
    pending = std::move(done);
  };
  BWSettingsController::setServices(services);
  auto screen = open();

  ASSERT_TRUE(ui.tapRow(*screen->tableView, {0, 3}));
  ASSERT_TRUE(ui.pressAlertButton("Cancel"));
  ui.settle();
  EXPECT_EQ(calls, 0) << "cancel deletes nothing";

  struct Case {
    bool ok;
    std::vector<std::string> toasts;
  };
  // Success is silent and failure shows one toast; in both cases the indicator must go away.
  for (const Case& c : {Case{true, {}}, Case{false, {"The history could not be cleared"}}}) {
    SCOPED_TRACE(c.ok);
    ui::Toast::hideAll();
    ASSERT_TRUE(ui.tapRow(*screen->tableView, {0, 3}));
    ASSERT_TRUE(ui.pressAlertButton("OK"));
    ui.settle();
    ASSERT_TRUE(pending);
    ASSERT_TRUE(screen->activity()) << "the indicator shows until the deletion ends";
    EXPECT_TRUE(screen->activity()->activityIndicator());
    // Empties pending before the call, so the next turn's check on it can pass only if the service
    // was asked again.
    auto done = std::exchange(pending, nullptr);
    done(c.ok);
    ui.settle();
    EXPECT_FALSE(screen->activity());
    EXPECT_EQ(toastTexts(), c.toasts);
  }
  // One call for each OK and none for the cancelled alert.
  EXPECT_EQ(calls, 2);
}

TEST_F(Settings, SwitchesWriteTheSettingsAndTheImporter) {
  auto config = BWConfig::defaultConfig();
  // The two switches start in opposite positions, so the taps below test one turning on and the
  // other turning off.
  config->setConfirmRecieve(false);
  config->setAutoImport(true);
  BWFileImporter::defaultImporter().setAutoImportPhoto(true);
  BWFileImporter::defaultImporter().setAutoImportVideo(true);
  auto screen = open();
  auto* confirm = ui.findAs<ui::Switch>("switchConfirmReceive");
  auto* import = ui.findAs<ui::Switch>("switchAutoImport");
  ASSERT_TRUE(confirm && import);
  EXPECT_FALSE(confirm->isOn());
  EXPECT_TRUE(import->isOn());
  ui.tap(confirm);
  // This one switch drives three values: the setting and the importer's separate photo and video
  // flags. They must change together, in both directions.
  ui.tap(import);
  ui.settle();
  EXPECT_TRUE(config->confirmRecieve());
  EXPECT_FALSE(config->autoImport());
  EXPECT_FALSE(BWFileImporter::defaultImporter().autoImportPhoto());
  EXPECT_FALSE(BWFileImporter::defaultImporter().autoImportVideo());
  ui.tap(import);
  ui.settle();
  EXPECT_TRUE(config->autoImport());
  EXPECT_TRUE(BWFileImporter::defaultImporter().autoImportPhoto());
  EXPECT_TRUE(BWFileImporter::defaultImporter().autoImportVideo());
}

// A picture picked for the avatar reaches the cropper reduced to cover 640 x 640 (never
// enlarged); the cropper's result becomes the avatar. A file that is no picture shows a toast
// and opens nothing.
TEST_F(Settings, PickedPicturesReachTheAvatarCropper) {
  // The expected scale is the larger of 640/width and 640/height, but at most 1. For 1280 x 960
  // that is 640/960, giving 853 x 640; 640 x 400 would need 1.6 to cover the square, so it stays
  // as it is.
  struct Case {
    int width, height;
    int cropperWidth, cropperHeight;
  };
  for (const Case& c :
       {Case{1280, 960, 853, 640}, Case{640, 400, 640, 400}, Case{300, 200, 300, 200}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto screen = open();
    auto picker =
        std::make_shared<BWImagePickerController>(BWImagePickerController::Source::PhotoLibrary);
    // Puts the controller into its album state first, as the panel's button would. The finish
    // callback is then called by hand with a picker made here, so no picker screen has to be
    // operated.
    screen->avatarPickerClickedAlbum(*panel(*screen));
    ui::Toast::hideAll();
    EXPECT_EQ(screen->pickerStatus(), BWSettingsController::PickAvatarAlbum);
    BWPickedMedia info;
    info.mediaType = kBWMediaTypeImage;
    info.image = coordinatePicture(c.width, c.height);
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(*picker, info);
    ui.settle();
    auto* cropper = top<BWCustomAvatarController>();
    ASSERT_TRUE(cropper);
    EXPECT_EQ(cropper->image().width(), c.cropperWidth);
    EXPECT_EQ(cropper->image().height(), c.cropperHeight);
    ui.tap("btnOk");
    ui.advance(1);
    EXPECT_EQ(top<BWSettingsController>(), screen.get());
    EXPECT_TRUE(screen->localUser()->avatarPath().has_value());
    // The user holds a relative path, which must be resolved before the file can be opened.
    const fs::path file = BWRelativePathAgent::absolutePath(*screen->localUser()->avatarPath());
    auto written = platform::Image::decodeFile(file);
    ASSERT_TRUE(written);
    // The saved avatar is 270 x 270 whatever was picked, even for 300 x 200, whose height is
    // smaller than that.
    EXPECT_EQ(written->width(), 270);
    EXPECT_EQ(written->height(), 270);
    if (c.width == 1280) {
      EXPECT_TRUE(render("settings_custom_avatar"));
      // The avatar shows the crop: its middle is the picture's (opaque), never transparent.
      auto shown = screen->btnAvatar->imageForState(ui::StateNormal);
      ASSERT_TRUE(shown);
      const platform::Image& face = shown->image();
      EXPECT_EQ(face.pixel(face.width() / 2, face.height() / 2).a, 255);
      // Pixel (1, 1) lies in the corner, outside the circle, so it must be fully transparent.
      EXPECT_EQ(face.pixel(1, 1).a, 0) << "the photo shows round";
    }
    // Returns to the plain root, so the next turn's screen and cropper do not pile up on this
    // one's.
    nav->popToRootViewController(false);
    ui.settle();
  }

  // A large photo from the library is read reduced (never at its full size) and reaches the
  // cropper covering 640 x 640.
  {
    auto screen = open();
    const fs::path big = mHome.path() / "big.jpg";
    ASSERT_TRUE(platform::Image::solid(5000, 4000, {90, 140, 200, 255}).saveJpeg(big, 80));
    screen->avatarPickerClickedAlbum(*panel(*screen));
    BWPickedMedia info;
    info.mediaType = kBWMediaTypeImage;
    // Only the path is given here, not a decoded image, so the controller has to read the file
    // itself.
    info.filePath = big;
    auto picker =
        std::make_shared<BWImagePickerController>(BWImagePickerController::Source::PhotoLibrary);
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(*picker, info);
    ui.settle();
    auto* cropper = top<BWCustomAvatarController>();
    ASSERT_TRUE(cropper);
    // 640/4000 is 0.16, which makes 5000 x 4000 into 800 x 640; the width may be off by a pixel
    // from rounding.
    EXPECT_NEAR(cropper->image().width(), 800, 1);
    EXPECT_EQ(cropper->image().height(), 640);
    nav->popToRootViewController(false);
    ui.settle();
  }

  auto screen = open();
  const fs::path junk = mHome.path() / "junk.jpg";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // controller reads it. The name ends in .jpg, so only the content can give the file away.
  std::ofstream(junk) << "not a picture at all";
  screen->avatarPickerClickedAlbum(*panel(*screen));
  ui::Toast::hideAll();
  BWPickedMedia info;
  info.mediaType = kBWMediaTypeImage;
  info.filePath = junk;
  auto picker =
      std::make_shared<BWImagePickerController>(BWImagePickerController::Source::PhotoLibrary);
  screen->imagePickerControllerDidFinishPickingMediaWithInfo(*picker, info);
  ui.settle();
  // No cropper was pushed: the settings screen is still on top.
  EXPECT_EQ(top<BWSettingsController>(), screen.get());
  ASSERT_FALSE(toastTexts().empty());
  EXPECT_EQ(toastTexts().back(), "This picture cannot be read");
}

TEST_F(SettingsTablet, PanelsAreLargerOnATablet) {
  auto screen = open();
  EXPECT_NEAR(screen->panelAvatar->frame().size.width, 72 * BWSettingsController::kPadAvatarScale,
              1e-9);
  EXPECT_EQ(screen->avatarPickerOriginFrame().size.height, BWSettingsController::kPickerHeightPad);
  // The same rule as on the phone: the picker starts where the avatar panel ends, so a larger
  // avatar moves it down.
  EXPECT_EQ(screen->avatarPickerOriginFrame().origin.y, screen->panelAvatar->frame().maxY());
  EXPECT_TRUE(panel(*screen)->isPadLayout());
}

}  // namespace
}  // namespace settings_test
