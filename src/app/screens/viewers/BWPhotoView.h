// One page of the photo viewer: a picture fitted into the page, that zooms from 1 to 4 times
// by pinching, Ctrl+wheel and double taps (twice the zoom about the tap, and from 4 back to 1).
// A picture smaller than the page stays in its middle at every zoom.
//
// The viewer moves pictures between its pages and loads them off the main loop: a page also
// carries which photo it is to show (photoIndex) and, while that picture is on its way, a
// spinning indicator.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls/TapGesture.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/ZoomingScrollView.h"

class BWPhotoView : public platform::ui::View, public platform::ui::ZoomingScrollViewDelegate {
 public:
  static constexpr double kMinimumZoomScale = 1.0;
  static constexpr double kMaximumZoomScale = 4.0;

  static std::shared_ptr<BWPhotoView> initWithFrame(const platform::ui::Rect& frame);
  explicit BWPhotoView(const platform::ui::Rect& frame);
  const char* className() const override { return "BWPhotoView"; }

  // Shows the picture fitted into the page and centred (never enlarged); null shows nothing.
  void setImage(std::shared_ptr<platform::ui::UiImage> image);
  const std::shared_ptr<platform::ui::UiImage>& image() const { return mImage; }
  // Back to zoom 1.
  void resetSize() { resetSizeWithAnimated(true); }
  void resetSizeWithAnimated(bool animated);
  void handleDoubleTap(platform::ui::GestureRecognizer& recognizer);
  // The rectangle (in the picture view's coordinates) that fills the page at the scale, about
  // the centre.
  platform::ui::Rect zoomRectForScaleWithCenter(float scale, platform::ui::Point center) const;

  // Which photo the page shows, or is waiting for (-1: none), and whether it waits.
  std::int64_t photoIndex() const { return mPhotoIndex; }
  void setPhotoIndex(std::int64_t index) { mPhotoIndex = index; }
  bool loading() const { return mLoading; }
  void setLoading(bool loading);

  void layoutSubviews() override;
  platform::ui::View* viewForZoomingInScrollView(platform::ui::ScrollView&) override;
  void scrollViewDidZoom(platform::ui::ScrollView&) override;
  void scrollViewDidEndZoomingWithViewAtScale(platform::ui::ScrollView&, platform::ui::View* view,
                                              double scale) override;

  const std::shared_ptr<platform::ui::ZoomingScrollView>& scrollView() const { return _scrollView; }
  const std::shared_ptr<platform::ui::ImageView>& imageView() const { return _imageView; }
  platform::ui::Size realContentSize() const { return _realContentSize; }

 private:
  void build();
  // The picture view's frame for the fitted size, centred in the inner scroll view.
  void placeImage();

  std::shared_ptr<platform::ui::ZoomingScrollView> _scrollView;
  std::shared_ptr<platform::ui::ImageView> _imageView;
  platform::ui::Size _realContentSize;
  std::shared_ptr<platform::ui::UiImage> mImage;
  std::shared_ptr<platform::ui::TapGestureRecognizer> mDoubleTap;
  std::shared_ptr<platform::ui::ActivityIndicator> mSpinner;
  std::int64_t mPhotoIndex = -1;
  bool mLoading = false;
};
