#include "app/screens/settings/BWCustomCoverController.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
constexpr const char* kSettingsClass = "BWSettingsController";
}  // namespace

BWCustomCoverController::BWCustomCoverController() { sceneId = kSceneId; }

void BWCustomCoverController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWCustomCoverController>(); });
  board.registerTransition(kSettingsClass, "custom_cover", kSceneId, ui::SegueKind::Push);
}

void BWCustomCoverController::loadView() {
  BWCropperController::loadView();
  // What lies below the window is dimmed, and a thin white line marks the window's lower edge.
  auto mask = std::make_shared<ui::View>(ui::Rect{});
  mask->setOutlet("maskView");
  mask->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.6));
  mask->setUserInteractionEnabled(false);
  view()->insertSubviewBelow(mask, mButtonBar.get());
  mLine = std::make_shared<ui::View>(ui::Rect{});
  mLine->setOutlet("windowEdge");
  mLine->setBackgroundColor(ui::Color::white());
  mLine->setUserInteractionEnabled(false);
  view()->insertSubviewBelow(mLine, mButtonBar.get());
  maskView = mask;
}

void BWCustomCoverController::fitPicture() {
  auto scroll = scrollView.lock();
  auto image = imageView.lock();
  auto mask = maskView.lock();
  if (!scroll || !image || !mask) return;
  const ui::Size size = scroll->bounds().size;
  mFittedSize = size;
  const double W = size.width, H = size.height;
  const double ww = mWindowSize.width, wh = mWindowSize.height;

  // The window's edge and the dim part below it, in the screen's coordinates.
  const double top = scroll->frame().origin.y;
  mask->setFrame({0, top + wh, W, std::max(0.0, H - wh)});
  if (mLine) mLine->setFrame({0, top + wh, W, 0.5});

  // Back to zoom 1 before the picture's frame is set again.
  resetZoom(*scroll);

  const double w = mImage.empty() ? 0 : mImage.width();
  const double h = mImage.empty() ? 0 : mImage.height();
  // A window or a view without size, or no picture, leaves nothing to crop; no division by
  // a zero size happens below.
  mCanCrop = w > 0 && h > 0 && ww > 0 && wh > 0 && W > 0 && H > 0 && std::isfinite(ww) &&
             std::isfinite(wh);
  if (!mCanCrop) {
    mRatio = 1;
    clearPicture(*scroll, *image);
    return;
  }
  double ratio = std::min(w / ww, h / wh);
  mEnlargement = 1;
  if (ratio < 1) {
    mEnlargement = 1 / ratio;
    ratio = 1;
  }
  mRatio = ratio;
  const ui::Size shown{w * mEnlargement / ratio, h * mEnlargement / ratio};
  image->setFrame({0, 0, shown.width, shown.height});
  image->setImage(std::make_shared<ui::UiImage>(mImage, "cover picture", 1));
  scroll->setContentSize(shown);
  scroll->setContentInset({0, 0, std::max(0.0, H - wh), 0});
  scroll->setContentOffset({0, 0});
  // At the maximum one point of the screen shows one pixel of the picture.
  scroll->maximumZoomScale = ratio > 1 ? ratio : 1;
}

platform::Rect BWCustomCoverController::cropRectInBitmap() const {
  auto scroll = scrollView.lock();
  if (!mCanCrop || !scroll) return {};
  const double zoom = scroll->zoomScale();
  // Pixels of the shown (enlarged) picture per point of the screen at the present zoom; never
  // below one, as the zoom never passes the maximum.
  const double k = zoom > 0 ? std::max(1.0, mRatio / zoom) : 1.0;
  const double shownW = mImage.width() * mEnlargement, shownH = mImage.height() * mEnlargement;
  const ui::Point offset = scroll->contentOffset();
  double cw = std::min(mWindowSize.width * k, shownW);
  double ch = std::min(mWindowSize.height * k, shownH);
  // Mid-bounce the offset may lie past an edge: the rectangle is kept inside the picture so
  // the crop never comes out shifted or short.
  double cx = std::clamp(offset.x * k, 0.0, shownW - cw);
  double cy = std::clamp(offset.y * k, 0.0, shownH - ch);
  return {cx / mEnlargement, cy / mEnlargement, cw / mEnlargement, ch / mEnlargement};
}

void BWCustomCoverController::clickOk() {
  auto keep = shared_from_this();
  auto scroll = scrollView.lock();
  if (mClipImageBlock && mCanCrop && scroll) {
    const platform::Rect r = cropRectInBitmap();
    const platform::Image cut = mImage.crop(r);
    const double zoom = scroll->zoomScale();
    const double k = zoom > 0 ? std::max(1.0, mRatio / zoom) : 1.0;
    // The crop comes out at the window's size: cut at full resolution at the maximum zoom,
    // redrawn smaller below it, redrawn larger for a picture smaller than the window.
    const int tw = std::max(1, int(std::lround(r.width * mEnlargement / k)));
    const int th = std::max(1, int(std::lround(r.height * mEnlargement / k)));
    platform::Image out;
    if (!cut.empty()) out = cut.width() == tw && cut.height() == th ? cut : cut.scaledTo(tw, th);
    if (!out.empty()) {
      ClipImageBlock block = mClipImageBlock;
      block(out);
    }
  }
  closeMe();
}
