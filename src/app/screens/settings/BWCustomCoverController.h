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

#include <functional>
#include <memory>

#include "app/ui/BWViewController.h"
#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ZoomingScrollView.h"

class BWCustomCoverController : public BWViewController,
                                public platform::ui::ZoomingScrollViewDelegate {
 public:
  static constexpr const char* kSceneId = "customCover";
  using ClipImageBlock = std::function<void(const platform::Image&)>;

  BWCustomCoverController();
  const char* className() const override { return "BWCustomCoverController"; }
  // Registers the scene and the transition "custom_cover" from the settings screen.
  static void registerScene();

  const platform::Image& image() const { return mImage; }
  void setImage(platform::Image image) { mImage = std::move(image); }
  platform::ui::Size windowSize() const { return mWindowSize; }
  void setWindowSize(platform::ui::Size size) { mWindowSize = size; }
  const ClipImageBlock& clipImageBlock() const { return mClipImageBlock; }
  void setClipImageBlock(ClipImageBlock block) { mClipImageBlock = std::move(block); }

  void loadView() override;
  void viewDidLoad() override;
  bool backAction() override;

  void clickOk();
  void clickCancel();
  platform::ui::View* viewForZoomingInScrollView(platform::ui::ScrollView&) override;

  // How many times larger than its bitmap the picture is shown at zoom 1 and below the
  // maximum (1 unless it is smaller than the window); false while nothing can be cropped (no
  // picture, an empty one, or a window or view without size).
  double enlargement() const { return mEnlargement; }
  bool canCrop() const { return mCanCrop; }
  // The rectangle of the bitmap that OK would cut now (pixels), inside the bitmap.
  platform::Rect cropRectInBitmap() const;

  std::weak_ptr<platform::ui::ZoomingScrollView> scrollView;
  std::weak_ptr<platform::ui::ImageView> imageView;
  std::weak_ptr<platform::ui::View> maskView;

 private:
  // Fits the picture to the scroll view's present size (again when that size changes).
  void layoutScreen();
  void fitPicture();

  platform::Image mImage;
  platform::ui::Size mWindowSize;
  ClipImageBlock mClipImageBlock;
  double mEnlargement = 1;
  // Bitmap pixels per image-view point at zoom 1 (the maximum zoom scale).
  double mRatio = 1;
  bool mCanCrop = false;
  platform::ui::Size mFittedSize{-1, -1};
  std::shared_ptr<platform::ui::View> mLine, mButtonBar;
};
