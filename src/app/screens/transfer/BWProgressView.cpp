/*
 * Draws a bar as a stretched fill over a stretched track. setProgress stores the raw fraction and
 * sizes the fill from shareOf; layoutSubviews calls it again, so a resized bar keeps its
 * proportion.
 */
#include "app/screens/transfer/BWProgressView.h"

#include <algorithm>
#include <cmath>

namespace ui = platform::ui;

BWProgressView::BWProgressView() : View(ui::Rect{0, 0, 200, 8}) {
  setOutlet("progressView");
  setUserInteractionEnabled(false);
  trackImageView = std::make_shared<ui::ImageView>();
  trackImageView->setAutoresizingMask(ui::AutoresizingFlexibleWidth |
                                      ui::AutoresizingFlexibleHeight);
  addSubview(trackImageView);
  progressImageView = std::make_shared<ui::ImageView>();
  progressImageView->setOutlet("progressFill");
  progressImageView->setHidden(true);
  addSubview(progressImageView);
  setTrackImage(ui::UiImage::named("blue_progress_bg")->stretchable(4, 4));
  setProgressImage(ui::UiImage::named("blue_progress")->stretchable(4, 4));
}

float BWProgressView::progressLLByFull(uint64_t done, uint64_t full) {
  return static_cast<float>(static_cast<double>(done) / static_cast<double>(full));
}

double BWProgressView::shareOf(float fraction) {
  // NaN needs its own test: it fails the comparison with 0, and std::min would then return it.
  if (std::isnan(fraction) || fraction <= 0) return 0;
  return std::min(static_cast<double>(fraction), 1.0);
}

int BWProgressView::percentOf(float fraction) {
  if (std::isnan(fraction)) return 0;
  if (std::isinf(fraction)) return fraction > 0 ? 100 : 0;
  // Truncated, not rounded: 0.999 shows 99. NaN was turned away above because clamp would pass it
  // on and its conversion to int is undefined.
  const double percent = std::trunc(static_cast<double>(fraction) * 100.0);
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

void BWProgressView::setTrackImage(std::shared_ptr<ui::UiImage> image) {
  mTrackImage = std::move(image);
  trackImageView->setImage(mTrackImage);
}

void BWProgressView::setProgressImage(std::shared_ptr<ui::UiImage> image) {
  mProgressImage = std::move(image);
  progressImageView->setImage(mProgressImage);
}

void BWProgressView::setProgress(float fraction) {
  mProgress = fraction;
  const double share = shareOf(fraction);
  if (share <= 0) {
    progressImageView->setHidden(true);
    return;
  }
  const ui::Rect b = bounds();
  // On a bar 200 wide, 0.25 gives a fill of 50 from the left edge; a share of 0 hides the fill
  // instead.
  progressImageView->setFrame({0, 0, share * b.size.width, b.size.height});
  progressImageView->setImage(mProgressImage);
  progressImageView->setHidden(false);
}

void BWProgressView::layoutSubviews() {
  trackImageView->setFrame(bounds());
  setProgress(mProgress);
}
