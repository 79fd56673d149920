/*
 * Gates and presents the image pickers, keeps the home cover and unwinds the interface to its main
 * screen. Both picker calls take the same path: source available, media types chosen, picker built
 * and presented, with null returned at the first check that fails. The cover lives in two places,
 * a flag in the user defaults and a JPEG file, and coverImage() looks at the file only while the
 * flag is on. resetViewController() finds the root panel through the application's windows, so it
 * needs no screen passed in.
 */
#include "app/ui/base/BWUIUtils.h"

#include "app/cloud/BWAnalysiser.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/base/BWScreenProfile.h"
#include "core/common/Log.h"
#include "platform/camera/Camera.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileOps.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

using platform::ui::Size;
using platform::ui::ViewController;

// Copies the size out under the lock, so a reader cannot get the width of one setCoverSize() call
// with the height of another.
Size BWUIConfig::coverSize() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCoverSize;
}

void BWUIConfig::setCoverSize(Size size) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCoverSize = size;
}

namespace {

constexpr const char* kTag = "UI";
// A cover larger than this is not a cover this program wrote; it is not read whole.
constexpr std::uint64_t kMaxCoverBytes = 32ull * 1024 * 1024;

// The media types for the picker's type among those the source offers; empty when none fits.
std::vector<std::string> chooseMediaTypes(int type, const std::vector<std::string>& offered) {
  auto has = [&](const char* t) {
    return std::find(offered.begin(), offered.end(), t) != offered.end();
  };
  // With only images offered, kPickVideos gives an empty list, which both callers treat as nothing
  // to pick. An unknown type ends the same way.
  switch (type) {
    case BWUIUtils::kPickAll:
      return offered;
    case BWUIUtils::kPickPhotos:
      return has(kBWMediaTypeImage) ? std::vector<std::string>{kBWMediaTypeImage}
                                    : std::vector<std::string>{};
    case BWUIUtils::kPickVideos:
      return has(kBWMediaTypeMovie) ? std::vector<std::string>{kBWMediaTypeMovie}
                                    : std::vector<std::string>{};
    default:
      return {};
  }
}

void toast(ViewController& controller, const std::string& key) {
  platform::ui::Toast::show(controller.view().get(), BWLocalizedString(key));
}

}  // namespace

bool BWUIUtils::authorization() {
  if (!BWScreenProfile::systemVersionAtLeast("7.0")) return true;
  auto camera = platform::camera::deviceCamera();
  // Having no camera counts as not determined, so the switch below answers true; showCameraType()
  // has checked for the camera before it asks.
  const auto status =
      camera ? camera->authorizationStatus() : platform::camera::AuthorizationStatus::NotDetermined;
  switch (status) {
    case platform::camera::AuthorizationStatus::Restricted:
      BWUtils::alert(BWLocalizedString("cam_unauth"));
      return false;
    case platform::camera::AuthorizationStatus::Denied:
      BWUtils::alert(BWLocalizedString("cam_denied"));
      return false;
    case platform::camera::AuthorizationStatus::NotDetermined:
    case platform::camera::AuthorizationStatus::Authorized:
      return true;
  }
  return true;
}

std::shared_ptr<BWImagePickerController> BWUIUtils::showPicker(
    int type, ViewController& controller, std::weak_ptr<BWImagePickerDelegate> delegate) {
  using Source = BWImagePickerController::Source;
  if (!BWImagePickerController::isSourceTypeAvailable(Source::PhotoLibrary)) {
    toast(controller, "no_photo");
    return nullptr;
  }
  auto types =
      chooseMediaTypes(type, BWImagePickerController::availableMediaTypes(Source::PhotoLibrary));
  if (types.empty()) {
    toast(controller, "no_photo");
    return nullptr;
  }
  auto picker = std::make_shared<BWImagePickerController>(Source::PhotoLibrary);
  picker->mediaTypes = std::move(types);
  picker->allowsEditing = false;
  // The picker gets a weak reference, so the caller must keep the delegate alive to hear the
  // result.
  picker->delegate = std::move(delegate);
  // Both conditions must hold. At the default version "8.0" the size is left alone even on a
  // tablet.
  if (BWScreenProfile::isPad() && !BWScreenProfile::systemVersionAtLeast("7.0")) {
    // The older tablet look: the picker in a 400 x 400 panel over the screen.
    picker->preferredContentSize = {400, 400};
  }
  controller.presentViewController(picker, true);
  return picker;
}

std::shared_ptr<BWImagePickerController> BWUIUtils::showCameraType(
    int type, ViewController& controller, std::weak_ptr<BWImagePickerDelegate> delegate) {
  using Source = BWImagePickerController::Source;
  if (!BWImagePickerController::isSourceTypeAvailable(Source::Camera)) {
    toast(controller, "no_cam");
    return nullptr;
  }
  // Comes after the availability check, so a machine without a camera gets the toast and not a
  // permission alert. A refusal has already shown its own alert, so no toast is added.
  if (!authorization()) return nullptr;
  auto types = chooseMediaTypes(type, BWImagePickerController::availableMediaTypes(Source::Camera));
  if (types.empty()) {
    toast(controller, "no_cam");
    return nullptr;
  }
  auto picker = std::make_shared<BWImagePickerController>(Source::Camera);
  picker->mediaTypes = std::move(types);
  picker->delegate = std::move(delegate);
  controller.presentViewController(picker, true);
  return picker;
}

std::string BWUIUtils::coverFilePath() {
  return BWUtils::absolutePath(BWUtils::dirOfRoot() + "/" + kCoverFileName);
}

// Any failure on the way (file missing, unreadable or not a picture) falls through to the end,
// which turns the flag off. The next call then skips the file and goes straight to the built-in
// picture, until a new cover is saved.
std::shared_ptr<platform::ui::UiImage> BWUIUtils::coverImage() {
  auto& defaults = platform::UserDefaults::standard();
  if (defaults.getBool(kCoverKey).value_or(false)) {
    const std::string path = coverFilePath();
    std::error_code ec;
    // The error_code overload reports a file system error as false instead of throwing.
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
      if (auto bytes = platform::files::readFile(path, kMaxCoverBytes)) {
        if (auto image = platform::ui::UiImage::fromData(*bytes, kCoverFileName)) return image;
      }
    }
    LogMgr::warn(kTag, "the home cover cannot be read; the built-in cover is used");
  }
  defaults.setBool(kCoverKey, false);
  return platform::ui::UiImage::named("main_image");
}

// The flag goes on only after the file is completely written. A failed encode or write returns
// before touching it, so an earlier choice stays in force.
bool BWUIUtils::coverImageSave(const std::shared_ptr<platform::ui::UiImage>& image) {
  auto& defaults = platform::UserDefaults::standard();
  if (!image) {
    defaults.setBool(kCoverKey, false);
    BWAnalysiser::event("CoverFactory");
    return true;
  }
  auto jpeg = image->image().encodeJpeg(90);
  const std::string path = coverFilePath();
  std::error_code ec;
  // An error while making the directory is left to show up as a failed write below.
  if (!path.empty())
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (!jpeg || path.empty() ||
      !platform::files::writeAtomically(path, *jpeg, platform::files::WriteMode::Replace)) {
    LogMgr::warn(kTag, "cannot store the home cover");
    return false;
  }
  defaults.setBool(kCoverKey, true);
  BWAnalysiser::event("CoverCustom");
  return true;
}

BWUIConfig& BWUIUtils::uiConfig() {
  static BWUIConfig* config = new BWUIConfig();  // made once, thread-safely; never destroyed
  return *config;
}

namespace {

BWRootController* mainRoot() {
  auto* app = platform::ui::Application::current();
  if (!app) return nullptr;
  for (auto* w : app->windows()) {
    if (auto* root = dynamic_cast<BWRootController*>(w->rootViewController().get())) return root;
  }
  return nullptr;
}

// Goes by the name the screen reports, so a subclass counts only if it reports the same one.
bool isMainScreen(const ViewController* c) {
  return c && std::string(c->className()) == "BWMainController";
}

}  // namespace

void BWUIUtils::resetViewController() {
  BWRootController* root = mainRoot();
  if (!root) return;
  if (root->state() == 2) {
    if (auto menu = root->leftPanel(); menu && menu->presentedViewController())
      menu->dismissViewController(false);
    root->showCenterPanel(false);
    // Then on as from the centre: whatever covers it goes too, so a document opened now
    // finds the main screen on top.
  } else if (root->state() != 1) {
    // In any state other than centre or left menu, nothing is dismissed or popped.
    return;
  }
  auto* nav = dynamic_cast<platform::ui::NavigationController*>(root->centerPanel().get());
  if (!nav) return;
  ViewController* top = nav->topViewController();
  // With the main screen already on top there is nothing to pop; only what it presented has to go.
  if (isMainScreen(top)) {
    if (top->presentedViewController()) top->dismissViewController(false);
    return;
  }
  // Presented screens go before the pop, while the top controller is still in the stack to dismiss
  // them.
  if (top && top->presentedViewController()) top->dismissViewController(false);
  if (nav->presentedViewController()) nav->dismissViewController(false);
  nav->popToRootViewController(false);
}
