// Interface operations several screens share: the camera permission check, presenting the
// photo-library picker and the camera, the home cover with its storage, the shared interface
// configuration, and bringing the whole interface back to the main screen.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Controller.h"

class BWImagePickerController;
class BWImagePickerDelegate;

// The size of the main screen's header (where the cover shows); zero until the main screen
// sets it. The settings screen crops a custom cover to it.
class BWUIConfig {
 public:
  platform::ui::Size coverSize() const;
  void setCoverSize(platform::ui::Size size);

 private:
  mutable std::mutex mMutex;
  platform::ui::Size mCoverSize;
};

class BWUIUtils {
 public:
  // Picker types: 0 every media type the source offers, 1 photos only, 2 videos only.
  static constexpr int kPickAll = 0;
  static constexpr int kPickPhotos = 1;
  static constexpr int kPickVideos = 2;
  static constexpr const char* kCoverKey = "BWKeyCover";
  static constexpr const char* kCoverFileName = "cover.jpg";

  // YES below system version 7.0; else by the camera's permission: restricted or denied show
  // an alert ("cam_unauth", "cam_denied") and answer NO; not yet asked and allowed answer YES.
  static bool authorization();
  // Presents the photo-library picker for the type over the controller, or shows the toast
  // "no_photo" and answers null when the library offers nothing of the type. On a tablet
  // below 7.0 the picker shows in a 400 x 400 popover.
  static std::shared_ptr<BWImagePickerController> showPicker(
      int type, platform::ui::ViewController& controller,
      std::weak_ptr<BWImagePickerDelegate> delegate);
  // The camera; null with the toast "no_cam" without one (or without the type), null after
  // the permission alert when it is refused.
  static std::shared_ptr<BWImagePickerController> showCameraType(
      int type, platform::ui::ViewController& controller,
      std::weak_ptr<BWImagePickerDelegate> delegate);

  // The custom cover while "BWKeyCover" is on and "cover.jpg" in Documents reads as a
  // picture; otherwise "BWKeyCover" goes off and the built-in "main_image" is answered.
  static std::shared_ptr<platform::ui::UiImage> coverImage();
  // With a picture: "cover.jpg" (JPEG, quality 0.9, written atomically), "BWKeyCover" on,
  // usage event "CoverCustom"; false (and nothing changed) when it cannot be written. With
  // none: "BWKeyCover" off (the file stays), usage event "CoverFactory".
  static bool coverImageSave(const std::shared_ptr<platform::ui::UiImage>& image);
  static std::string coverFilePath();

  static BWUIConfig& uiConfig();

  // Back to the main screen without animation, on the main thread: whatever covers the menu
  // or the main screen is dismissed, the centre panel shown and its stack popped to its first
  // screen.
  static void resetViewController();
};
