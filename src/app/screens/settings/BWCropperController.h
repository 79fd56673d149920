// What both croppers share: a black screen with a zooming scroll view holding the picture,
// and a bar at the foot with Cancel on the left and OK on the right. The picture is fitted
// again whenever the scroll view's size changes. Cancel (and going back) never calls back;
// OK calls back at most once and only with a picture, and closes the screen in every case.
// Everything here runs on the main loop.
#pragma once

#include <functional>
#include <memory>

#include "app/ui/base/BWViewController.h"
#include "platform/image/Image.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/ZoomingScrollView.h"

class BWCropperController : public BWViewController,
                            public platform::ui::ZoomingScrollViewDelegate {
 public:
  using ClipImageBlock = std::function<void(const platform::Image&)>;
  // The height of the bar (outlet "cropperBar", buttons "btnCancel" and "btnOk").
  static constexpr double kBarHeight = 56;

  const platform::Image& image() const { return mImage; }
  void setImage(platform::Image image) { mImage = std::move(image); }
  const ClipImageBlock& clipImageBlock() const { return mClipImageBlock; }
  void setClipImageBlock(ClipImageBlock block) { mClipImageBlock = std::move(block); }

  // The root, the scroll view below the status bar with the image view, and the bar on top.
  void loadView() override;
  // Becomes the scroll view's delegate and fits the picture.
  void viewDidLoad() override;
  bool backAction() override;

  virtual void clickOk() = 0;
  void clickCancel();
  platform::ui::View* viewForZoomingInScrollView(platform::ui::ScrollView&) override;

  // How many times larger than its bitmap the picture is shown at zoom 1 (1 unless it is
  // smaller than what it must cover); false while nothing can be cropped.
  double enlargement() const { return mEnlargement; }
  bool canCrop() const { return mCanCrop; }

  std::weak_ptr<platform::ui::ZoomingScrollView> scrollView;
  std::weak_ptr<platform::ui::ImageView> imageView;

 protected:
  // Fits the picture to the scroll view's present size; sets mCanCrop and mEnlargement.
  virtual void fitPicture() = 0;
  // The scroll view back at zoom 1 with both bounds at 1, as fitting starts from there; and
  // with no picture, no frame and no content when there is nothing to crop.
  void resetZoom(platform::ui::ZoomingScrollView& scroll);
  void clearPicture(platform::ui::ZoomingScrollView& scroll, platform::ui::ImageView& image);

  platform::Image mImage;
  ClipImageBlock mClipImageBlock;
  double mEnlargement = 1;
  bool mCanCrop = false;
  platform::ui::Size mFittedSize{-1, -1};
  std::shared_ptr<platform::ui::View> mButtonBar;

 private:
  void layoutScreen();
};
