#include "app/screens/settings/BWCustomAvatarController.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/system/BWImage.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kSettingsClass = "BWSettingsController";
}  // namespace

// ------------------------------------------------------------------------------ the mask

BWCustomAvatarMask::BWCustomAvatarMask(ui::Rect frame) : View(frame) {
  const double W = frame.size.width, H = frame.size.height;
  setBackgroundPattern(ui::UiImage::named("bg_custom_avatar"));
  auto window = std::make_shared<ui::ImageView>(
      ui::Rect{(W - kWindowWidth) / 2, (H - kWindowHeight) / 2, kWindowWidth, kWindowHeight});
  window->setOutlet("imgFrame");
  window->setImage(ui::UiImage::named("bg_custom_avatar_frame"));
  window->setUserInteractionEnabled(false);
  window->setAutoresizingMask(
      ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin |
      ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleBottomMargin);
  addSubview(window);
  imgFrame = window;
}

void BWCustomAvatarMask::draw(ui::Painter& p, const ui::Rect& bounds) {
  View::draw(p, bounds);
  auto window = imgFrame.lock();
  if (!window) return;
  // The pattern was drawn on this view's own layer: clearing the window there lets the
  // picture below show through it.
  const ui::Rect r = window->frame();
  p.setBlend(ui::Blend::Clear);
  p.addRect(r);
  p.fill();
}

// -------------------------------------------------------------------------- the cropper

BWCustomAvatarController::BWCustomAvatarController() { sceneId = kSceneId; }

void BWCustomAvatarController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWCustomAvatarController>(); });
  board.registerTransition(kSettingsClass, "custom_avatar", kSceneId, ui::SegueKind::Push);
}

void BWCustomAvatarController::viewDidLoad() {
  auto scroll = scrollView.lock();
  if (!scroll) return BWCropperController::viewDidLoad();
  // The mask lies over the scroll view, below the buttons, and lets every touch through.
  auto mask = std::make_shared<BWCustomAvatarMask>(scroll->frame());
  mask->setOutlet("customAvatarMask");
  mask->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  mask->setUserInteractionEnabled(false);
  view()->insertSubviewBelow(mask, mButtonBar.get());
  customAvatarMask = mask;
  BWCropperController::viewDidLoad();
}

void BWCustomAvatarController::fitPicture() {
  auto scroll = scrollView.lock();
  auto image = imageView.lock();
  if (!scroll || !image) return;
  const ui::Size size = scroll->bounds().size;
  mFittedSize = size;
  const double W = size.width, H = size.height;
  resetZoom(*scroll);

  const double w = mImage.empty() ? 0 : mImage.width();
  const double h = mImage.empty() ? 0 : mImage.height();
  // No picture or a view without size leaves nothing to crop (and nothing to divide by).
  mCanCrop = w > 0 && h > 0 && W > 0 && H > 0;
  if (!mCanCrop) {
    clearPicture(*scroll, *image);
    return;
  }
  double fill = std::min(w / W, h / H);
  mEnlargement = 1;
  if (fill < 1) {
    mEnlargement = 1 / fill;
    fill = 1;
  }
  // At zoom 1 the picture fills the scroll view.
  const ui::Size shown{w * mEnlargement / fill, h * mEnlargement / fill};
  image->setFrame({0, 0, shown.width, shown.height});
  image->setImage(std::make_shared<ui::UiImage>(mImage, "avatar picture", 1));
  // The smallest zoom covers the crop square on both axes (the square, not the narrower
  // window, so no band of background can enter the crop); never above 1.
  const double minimum = std::min(1.0, std::max(kCropSide / shown.height, kCropSide / shown.width));
  scroll->setContentSize(shown);
  const double insetY = std::max(0.0, (H - kCropSide) / 2);
  const double insetX = std::max(0.0, (W - kCropSide) / 2);
  scroll->setContentInset({insetY, insetX, insetY, insetX});
  scroll->setContentOffset({(shown.width - W) / 2, (shown.height - H) / 2});
  scroll->minimumZoomScale = minimum;
  // At the maximum one point shows one pixel of the picture.
  scroll->maximumZoomScale = std::max(minimum, fill);
}

ui::Rect BWCustomAvatarController::cropRect() const {
  auto scroll = scrollView.lock();
  if (!scroll) return {};
  const ui::Rect f = scroll->frame();
  return {f.origin.x + (f.size.width - kCropSide) / 2, f.origin.y + (f.size.height - kCropSide) / 2,
          kCropSide, kCropSide};
}

void BWCustomAvatarController::clickOk() {
  auto keep = shared_from_this();
  auto scroll = scrollView.lock();
  if (mClipImageBlock && mCanCrop && scroll) {
    // A zoom or a drag still bouncing may have taken the picture off part of the square: it
    // is brought back inside first, so the crop is all picture and not shifted.
    const double zoom =
        std::clamp(scroll->zoomScale(), scroll->minimumZoomScale, scroll->maximumZoomScale);
    if (zoom != scroll->zoomScale()) scroll->setZoomScale(zoom);
    const ui::Point lo = scroll->minOffset(), hi = scroll->maxOffset();
    const ui::Point offset = scroll->contentOffset();
    scroll->setContentOffset({std::clamp(offset.x, lo.x, hi.x), std::clamp(offset.y, lo.y, hi.y)});
    auto mask = customAvatarMask.lock();
    if (mask) mask->setHidden(true);
    if (mButtonBar) mButtonBar->setHidden(true);
    const platform::Image crop = BWImage::imageWithViewWithRect(*view(), cropRect());
    if (mask) mask->setHidden(false);
    if (mButtonBar) mButtonBar->setHidden(false);
    if (!crop.empty()) {
      ClipImageBlock block = mClipImageBlock;
      block(crop);
    }
  }
  closeMe();
}
