// The avatar cropper: the user moves and zooms a picture behind a mask with a window, and OK
// hands the square of 270 by 270 points under the window to a callback as a picture of 270 by
// 270 pixels, whatever the screen's density.
//
// At zoom 1 the picture fills the scroll view (cut off on one axis). The smallest zoom lets
// the picture just cover the crop square, the largest shows one pixel of it per point; the
// content insets let every edge of the picture reach the edge of the square. A picture
// smaller than the view is shown enlarged to cover it (a factor of the geometry: the bitmap
// is never redrawn larger) and cannot zoom past 1.
//
// Cancel never calls back; OK calls back at most once and closes the screen in every case.
// Everything here runs on the main loop.
#pragma once

#include <memory>

#include "app/screens/settings/BWCropperController.h"

// The mask over the cropper: the dotted pattern everywhere but the window, which is clear so
// the picture shows through, with the window's frame picture over its edge.
class BWCustomAvatarMask : public platform::ui::View {
 public:
  // The window: 265 points wide, 270 high, centred.
  static constexpr double kWindowWidth = 265;
  static constexpr double kWindowHeight = 270;

  explicit BWCustomAvatarMask(platform::ui::Rect frame);
  const char* className() const override { return "BWCustomAvatarMask"; }
  bool drawsInOwnLayer() const override { return true; }
  void draw(platform::ui::Painter& painter, const platform::ui::Rect& bounds) override;

  std::weak_ptr<platform::ui::ImageView> imgFrame;
};

class BWCustomAvatarController : public BWCropperController {
 public:
  static constexpr const char* kSceneId = "customAvatar";
  // The side of the crop square, in points and in the result's pixels.
  static constexpr double kCropSide = 270;

  BWCustomAvatarController();
  const char* className() const override { return "BWCustomAvatarController"; }
  // Registers the scene and the transition "custom_avatar" from the settings screen.
  static void registerScene();

  // Adds the mask over the scroll view, below the bar.
  void viewDidLoad() override;
  void clickOk() override;

  // The crop square in the screen's view.
  platform::ui::Rect cropRect() const;

  std::weak_ptr<BWCustomAvatarMask> customAvatarMask;

 private:
  void fitPicture() override;
};
