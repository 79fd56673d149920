// The cover cropper: the user pans and zooms a picture behind a fixed window (the band at the
// top of the scroll view, as wide as the view and `windowSize` high) and OK hands the part of
// the picture inside the window to the caller as a new picture of the window's size.
//
// At zoom 1 the picture covers the window exactly in its tighter direction; zoom runs up to
// the scale at which one point of the screen shows one pixel of the picture, so a picture no
// larger than the window cannot zoom. A picture smaller than the window is shown enlarged to
// cover it: the enlargement is only a factor of the geometry (the bitmap is never redrawn
// larger), so a long thin picture cannot make an enormous one.
//
// The caller sets the picture, the window size and the callback before the screen loads.
// Cancel never calls back; OK calls back at most once and only with a picture, and closes
// the screen in every case. Everything here runs on the main loop.
#pragma once

#include <memory>

#include "app/screens/settings/BWCropperController.h"

class BWCustomCoverController : public BWCropperController {
 public:
  static constexpr const char* kSceneId = "customCover";

  BWCustomCoverController();
  const char* className() const override { return "BWCustomCoverController"; }
  // Registers the scene and the transition "custom_cover" from the settings screen.
  static void registerScene();

  platform::ui::Size windowSize() const { return mWindowSize; }
  void setWindowSize(platform::ui::Size size) { mWindowSize = size; }

  // Adds the dimmed part below the window and the line along its lower edge.
  void loadView() override;
  void clickOk() override;

  // The picture is shown enlarged when it is smaller than the window; nothing can be cropped
  // without a picture, with an empty one, or with a window or view without size.
  // The rectangle of the bitmap that OK would cut now (pixels), inside the bitmap.
  platform::Rect cropRectInBitmap() const;

  std::weak_ptr<platform::ui::View> maskView;

 private:
  void fitPicture() override;

  platform::ui::Size mWindowSize;
  // Bitmap pixels per image-view point at zoom 1 (the maximum zoom scale).
  double mRatio = 1;
  std::shared_ptr<platform::ui::View> mLine;
};
