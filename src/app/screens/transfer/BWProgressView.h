// The progress bar of the send and receive rows: a track image over the whole bar and a fill
// image over the done share, both stretched between their caps.
//
// The fraction a row shows is done / full in double precision; a total of 0 bytes gives "not a
// number" with nothing done and infinity with bytes done. Those are settled before anything
// becomes an integer: not a number and anything below 0 show as empty (0 %), infinity and
// anything above 1 as full (100 %).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/view/ImageView.h"

class BWProgressView : public platform::ui::View {
 public:
  BWProgressView();
  const char* className() const override { return "BWProgressView"; }

  // done / full in double precision (NaN for 0 / 0, infinity for n / 0).
  static float progressLLByFull(uint64_t done, uint64_t full);
  // The whole percentage shown for a fraction: truncated, 0 to 100; NaN 0, infinity 100.
  static int percentOf(float fraction);
  // The fill's share of the bar, 0 to 1; NaN and negative values 0, infinity 1.
  static double shareOf(float fraction);

  float progress() const { return mProgress; }
  void setProgress(float fraction);
  void setTrackImage(std::shared_ptr<platform::ui::UiImage> image);
  void setProgressImage(std::shared_ptr<platform::ui::UiImage> image);
  const std::shared_ptr<platform::ui::UiImage>& trackImage() const { return mTrackImage; }
  const std::shared_ptr<platform::ui::UiImage>& progressImage() const { return mProgressImage; }
  bool fillShown() const { return !progressImageView->hidden(); }

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::ImageView> trackImageView, progressImageView;

 private:
  float mProgress = 0;
  std::shared_ptr<platform::ui::UiImage> mTrackImage, mProgressImage;
};
