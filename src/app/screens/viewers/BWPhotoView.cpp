/*
 * Shows one zoomable picture by placing an image view of the fitted size inside a scroll view.
 * setImage and layoutSubviews both return to zoom 1, work out _realContentSize and call
 * placeImage. Double taps turn into a rectangle for the scroll view to zoom to. The scroll view
 * calls back through its delegate to learn which view to scale and to have the picture centred
 * again while zooming.
 */
#include "app/screens/viewers/BWPhotoView.h"

#include <algorithm>

#include "app/foundation/utils/BWUtils.h"

namespace ui = platform::ui;

std::shared_ptr<BWPhotoView> BWPhotoView::initWithFrame(const ui::Rect& frame) {
  // build runs after make_shared because it calls shared_from_this, which throws inside a
  // constructor. A page made with the constructor alone has no scroll view, and setImage would
  // dereference null.
  auto page = std::make_shared<BWPhotoView>(frame);
  page->build();
  return page;
}

BWPhotoView::BWPhotoView(const ui::Rect& frame) : View(frame) {}

void BWPhotoView::build() {
  const ui::Rect b = bounds();
  _scrollView =
      std::make_shared<ui::ZoomingScrollView>(ui::Rect{0, 0, b.size.width, b.size.height});
  _scrollView->setOutlet("photoScrollView");
  _scrollView->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  _scrollView->minimumZoomScale = kMinimumZoomScale;
  _scrollView->maximumZoomScale = kMaximumZoomScale;
  auto self = std::static_pointer_cast<BWPhotoView>(shared_from_this());
  _scrollView->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(self));

  _imageView = std::make_shared<ui::ImageView>(_scrollView->bounds());
  _imageView->setOutlet("imageView");
  _imageView->setContentMode(ui::ContentMode::AspectFit);
  _imageView->setUserInteractionEnabled(true);
  mDoubleTap = std::make_shared<ui::TapGestureRecognizer>();
  mDoubleTap->numberOfTapsRequired = 2;
  // The page owns the scroll view, which leads through the picture view and recognizer to this
  // handler. A strong pointer here would close that ring and the page would never be freed.
  std::weak_ptr<View> weak = self;
  mDoubleTap->setHandler([weak](ui::GestureRecognizer& recognizer) {
    if (auto page = std::static_pointer_cast<BWPhotoView>(weak.lock()))
      page->handleDoubleTap(recognizer);
  });
  _imageView->addGestureRecognizer(mDoubleTap);
  _scrollView->addSubview(_imageView);
  addSubview(_scrollView);

  mSpinner = std::make_shared<ui::ActivityIndicator>();
  mSpinner->setOutlet("photoLoading");
  mSpinner->color = ui::Color::rgb(160, 160, 160);
  // The spinner is added last and lies over the picture, so it takes no input of its own and
  // leaves double taps to the picture view.
  mSpinner->setUserInteractionEnabled(false);
  addSubview(mSpinner);
}

void BWPhotoView::setImage(std::shared_ptr<ui::UiImage> image) {
  mImage = std::move(image);
  // A zoomed page takes its new picture at zoom 1: the picture view's frame is only its own
  // at that zoom.
  if (_scrollView->zoomScale() != 1.0) _scrollView->setZoomScale(1.0, false);
  const ui::Size size = mImage ? mImage->size() : ui::Size{};
  _realContentSize = BWUtils::fixSizeToFrame(size, _scrollView->bounds().size);
  placeImage();
  _imageView->setImage(mImage);
  _scrollView->setContentSize(_realContentSize);
}

void BWPhotoView::placeImage() {
  const ui::Size b = _scrollView->bounds().size;
  // Half of the space left over goes on each side: a 400 by 300 picture in a 400 by 600 page gets
  // its origin at 0, 150.
  _imageView->setFrame({(b.width - _realContentSize.width) * 0.5,
                        (b.height - _realContentSize.height) * 0.5, _realContentSize.width,
                        _realContentSize.height});
}

void BWPhotoView::resetSizeWithAnimated(bool animated) { _scrollView->setZoomScale(1.0, animated); }

void BWPhotoView::setLoading(bool loading) {
  mLoading = loading;
  if (loading) {
    mSpinner->startAnimating();
  } else {
    mSpinner->stopAnimating();
  }
}

void BWPhotoView::layoutSubviews() {
  // Laid out afresh (a new size): back to zoom 1 at once, the picture fitted to the new size.
  // Done without animation: an animated zoom would run over the geometry being replaced.
  _scrollView->setZoomScale(1.0, false);
  const ui::Size size = mImage ? mImage->size() : ui::Size{};
  _realContentSize = BWUtils::fixSizeToFrame(size, _scrollView->bounds().size);
  placeImage();
  _scrollView->setContentSize(_scrollView->bounds().size);
  _scrollView->setZoomScale(1.0, false);
  const ui::Rect b = bounds();
  mSpinner->setFrame({b.midX() - 15, b.midY() - 15, 30, 30});
}

void BWPhotoView::handleDoubleTap(ui::GestureRecognizer& recognizer) {
  if (recognizer.state() != ui::GestureState::Ended) return;
  const double scale = _scrollView->zoomScale();
  ui::Rect rect;
  // Double taps go from 1 to 2 to 4, and the next one back to 1. After a pinch to 3 the rectangle
  // is the one for scale 6, so keeping within 4 rests on the maximumZoomScale set in build.
  if (scale >= kMaximumZoomScale) {
    rect = zoomRectForScaleWithCenter(1.0f, center());
  } else {
    rect =
        zoomRectForScaleWithCenter(float(scale * 2), recognizer.locationInView(recognizer.view()));
  }
  _scrollView->zoomToRect(rect, true);
}

ui::Rect BWPhotoView::zoomRectForScaleWithCenter(float scale, ui::Point center) const {
  const ui::Rect frame = _scrollView->frame();
  // The higher the scale, the smaller the part of the picture that fills the page. For a 400 by
  // 600 page, scale 2 about the point 100, 200 gives a 200 by 300 rectangle at 0, 50. The scale
  // divides, so it must not be 0.
  const double width = frame.size.width / scale;
  const double height = frame.size.height / scale;
  return {center.x - width / 2, center.y - height / 2, width, height};
}

ui::View* BWPhotoView::viewForZoomingInScrollView(ui::ScrollView&) { return _imageView.get(); }

void BWPhotoView::scrollViewDidZoom(ui::ScrollView&) {
  const ui::Rect frame = _scrollView->frame();
  const ui::Size content = _scrollView->contentSize();
  // On each axis the larger of page and content decides the centre. With a 400 by 600 page and
  // content of 800 by 500, the centre is 400, 300: the middle of the content across, and the
  // middle of the page down.
  _imageView->setCenter({std::max(frame.size.width, content.width) / 2,
                         std::max(frame.size.height, content.height) / 2});
}

void BWPhotoView::scrollViewDidEndZoomingWithViewAtScale(ui::ScrollView&, ui::View*, double scale) {
  // The zoom steps up by 0.1 and back without animation, for example 2 to 2.1 to 2, so the page is
  // left at the scale the gesture ended with.
  _scrollView->setZoomScale(scale + 0.1, false);
  _scrollView->setZoomScale(scale, false);
}
