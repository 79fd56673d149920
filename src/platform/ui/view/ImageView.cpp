/*
 * Draws an image placed by its content mode, and a spinner that turns by the clock. setImageUrl
 * shows the placeholder and starts a fetch; the answer is taken only while the view's request
 * number and address are still those of that fetch. setImage and a later setImageUrl raise the
 * number, which makes earlier answers stale. An accepted picture asks for a redraw, and draw
 * prefers the highlighted image when the view is highlighted and has one.
 */
#include "platform/ui/view/ImageView.h"

#include <cmath>

#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {

ImageView::ImageView(std::shared_ptr<UiImage> image) {
  Size s = image ? image->size() : Size{};
  setFrame({0, 0, s.width, s.height});
  mImage = std::move(image);
}

void ImageView::setImage(std::shared_ptr<UiImage> image) {
  checkUiThread("ImageView::setImage");
  mImage = std::move(image);
  mUrl.clear();
  ++mRequest;  // a picture still on its way is no longer wanted
  setNeedsDisplay();
}

void ImageView::setImageUrl(const std::string& url, std::shared_ptr<UiImage> placeholder) {
  checkUiThread("ImageView::setImageUrl");
  mImage = std::move(placeholder);
  mUrl = url;
  // The number tells apart two requests for the same address, which the address alone could not.
  const std::uint64_t request = ++mRequest;
  setNeedsDisplay();
  const ImageFetch& fetch = imageFetch();
  if (!fetch || url.empty()) return;
  std::weak_ptr<View> weak = weak_from_this();
  fetch(url, [weak, request, url](std::shared_ptr<UiImage> img) {
    auto self = std::static_pointer_cast<ImageView>(weak.lock());
    if (!self || self->mRequest != request || self->mUrl != url || !img) return;
    self->mImage = std::move(img);
    self->setNeedsDisplay();
  });
}

Size ImageView::sizeThatFits(Size) const { return mImage ? mImage->size() : Size{}; }

std::string ImageView::imageName() const {
  auto img = mHighlighted && mHighlightedImage ? mHighlightedImage : mImage;
  return img ? img->name() : "";
}

void ImageView::draw(Painter& p, const Rect& b) {
  auto img = mHighlighted && mHighlightedImage ? mHighlightedImage : mImage;
  if (!img) return;
  Size s = img->size();
  Rect r = b;
  if (s.width > 0 && s.height > 0 && mMode != ContentMode::ScaleToFill) {
    double k = 1;
    // A 100 by 50 image in 200 by 200 bounds: fit takes min(2, 4) = 2 and gives 200 by 100, fill
    // takes max(2, 4) = 4 and gives 400 by 200, both centred.
    if (mMode == ContentMode::AspectFit) k = std::min(b.size.width / s.width, b.size.height / s.height);
    if (mMode == ContentMode::AspectFill) k = std::max(b.size.width / s.width, b.size.height / s.height);
    r = {b.midX() - s.width * k / 2, b.midY() - s.height * k / 2, s.width * k, s.height * k};
  }
  // An image in a mode other than ScaleToFill can reach past the bounds; the clip cuts that off,
  // and restore lifts the clip again.
  p.save();
  p.addRect(b);
  p.clip();
  img->draw(p, r);
  p.restore();
}

void ActivityIndicator::startAnimating() {
  mAnimating = true;
  setHidden(false);
  setNeedsDisplay();
}

void ActivityIndicator::stopAnimating() {
  mAnimating = false;
  if (hidesWhenStopped) setHidden(true);
  setNeedsDisplay();
}

void ActivityIndicator::draw(Painter& p, const Rect& b) {
  // Twelve spokes; the phase follows the clock, so a running indicator asks for frames.
  double phase = 0;
  // The clock gives a whole step from 0 to 11: at 2.3 seconds, 27.6 wraps to 3.6 and floors to 3.
  if (auto* app = Application::current()) phase = std::floor(std::fmod(app->now() * 12, 12));
  double r = std::min(b.size.width, b.size.height) / 2;
  p.setLineCap(LineCap::Round);
  p.setLineWidth(std::max(1.0, r / 5));
  for (int i = 0; i < 12; ++i) {
    double a = i * M_PI / 6;
    // Adding 12 keeps the argument of fmod positive. The spoke at the phase gets fade 0 and alpha
    // 0.25; the one just before it gets 11 / 12 and alpha of about 0.94.
    double fade = std::fmod(i - phase + 12, 12) / 12.0;
    p.setColor({color.r, color.g, color.b, 0.25 + 0.75 * fade});
    p.moveTo(b.midX() + std::cos(a) * r * 0.5, b.midY() + std::sin(a) * r * 0.5);
    p.lineTo(b.midX() + std::cos(a) * r * 0.95, b.midY() + std::sin(a) * r * 0.95);
    p.stroke();
  }
  if (mAnimating) setNeedsDisplay();  // the next frame turns it on
}

}  // namespace platform::ui
