/*
 * Builds the screen the croppers share and decides when the picture is fitted, leaving the fitting
 * itself to the subclass. loadView makes the views and fills the outlets, then viewDidLoad
 * attaches the scroll view's delegate and calls fitPicture. Later layouts go through layoutScreen,
 * which compares the scroll view's size with mFittedSize and fits again only on a difference. An
 * override of fitPicture therefore has to record the size it fitted.
 */
#include "app/screens/settings/BWCropperController.h"

#include <algorithm>

#include "app/foundation/utils/BWLocalized.h"
#include "platform/ui/controls/Control.h"

namespace ui = platform::ui;

namespace {

// The bar across the bottom of a view of the given size, staying there when it is resized.
std::shared_ptr<ui::View> makeBar(ui::Size in, std::function<void()> cancel,
                                  std::function<void()> ok) {
  const double h = BWCropperController::kBarHeight;
  auto bar = std::make_shared<ui::View>(ui::Rect{0, in.height - h, in.width, h});
  bar->setOutlet("cropperBar");
  bar->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleTopMargin);
  bar->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.55));
  auto button = [&](const char* outlet, const char* key, ui::Rect frame, unsigned mask,
                    std::function<void()> action) {
    auto b = std::make_shared<ui::Button>(frame);
    b->setOutlet(outlet);
    b->setTitle(BWLocalizedString(key));
    b->setTitleColor(ui::Color::white());
    b->setFont(platform::Font{"Sans", 17, std::string(outlet) == "btnOk"});
    b->setAutoresizingMask(mask);
    b->addAction(ui::TouchUpInside, [action](ui::Control&) { action(); });
    bar->addSubview(b);
  };
  // The buttons are h - 12 = 44 high, 6 points clear of the bar's top and bottom.
  button("btnCancel", "cancel", {8, 6, 96, h - 12}, ui::AutoresizingFlexibleRightMargin,
         std::move(cancel));
  button("btnOk", "ok", {in.width - 104, 6, 96, h - 12}, ui::AutoresizingFlexibleLeftMargin,
         std::move(ok));
  return bar;
}

}  // namespace

void BWCropperController::loadView() {
  auto root = makeRootView(&BWCropperController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::black());
  // The controller owns the bar, and the bar's buttons own these callbacks, so they hold the
  // controller weakly to avoid a cycle.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  setView(root);

  const double top = statusBarHeight();
  const ui::Size size = root->bounds().size;
  auto scroll = std::make_shared<ui::ZoomingScrollView>(
      ui::Rect{0, top, size.width, std::max(0.0, size.height - top)});
  scroll->setOutlet("scrollView");
  scroll->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  scroll->alwaysBounceVertical = true;
  scroll->alwaysBounceHorizontal = true;
  root->addSubview(scroll);
  // Has no frame yet: fitPicture sizes it from the picture and the scroll view.
  auto image = std::make_shared<ui::ImageView>(ui::Rect{});
  image->setOutlet("imageView");
  image->setContentMode(ui::ContentMode::ScaleToFill);
  scroll->addSubview(image);
  scrollView = scroll;
  imageView = image;

  mButtonBar = makeBar(
      size,
      [weak] {
        if (auto self = weak.lock()) static_cast<BWCropperController&>(*self).clickCancel();
      },
      [weak] {
        if (auto self = weak.lock()) static_cast<BWCropperController&>(*self).clickOk();
      });
  // Added after the scroll view so that it lies on top and gets the touches there. A subclass may
  // slip views in just below it, as BWCustomAvatarController does with its mask.
  root->addSubview(mButtonBar);
}

void BWCropperController::viewDidLoad() {
  BWViewController::viewDidLoad();
  if (auto scroll = scrollView.lock()) {
    scroll->setDelegate(std::static_pointer_cast<BWCropperController>(shared_from_this()));
  }
  fitPicture();
}

// Fitting puts the zoom back to 1, so doing it on every layout would throw away the user's zoom
// and position. mFittedSize starts at -1 by -1, which no real size equals, so the first comparison
// always leads to a fit.
void BWCropperController::layoutScreen() {
  auto scroll = scrollView.lock();
  if (!scroll) return;
  const ui::Size size = scroll->bounds().size;
  if (size.width != mFittedSize.width || size.height != mFittedSize.height) fitPicture();
}

// The limits go first, so that 1 is within them when the scale is set. The subclass widens them
// again after fitting.
void BWCropperController::resetZoom(ui::ZoomingScrollView& scroll) {
  scroll.minimumZoomScale = 1;
  scroll.maximumZoomScale = 1;
  scroll.setZoomScale(1);
}

// Leaves the zoom and mCanCrop alone; the caller resets the one and clears the other before this.
void BWCropperController::clearPicture(ui::ZoomingScrollView& scroll, ui::ImageView& image) {
  mEnlargement = 1;
  image.setImage(nullptr);
  image.setFrame({});
  scroll.setContentSize({});
}

ui::View* BWCropperController::viewForZoomingInScrollView(ui::ScrollView&) {
  // A borrowed pointer, null once the image view is gone; the view tree keeps the view alive, not
  // this call.
  return imageView.lock().get();
}

void BWCropperController::clickCancel() { closeMe(); }

bool BWCropperController::backAction() {
  clickCancel();
  return true;
}
