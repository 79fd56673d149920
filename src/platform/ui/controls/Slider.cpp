#include "platform/ui/controls/Slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {
namespace {
constexpr double kPlainThumb = 22;  // the knob's diameter without an image
constexpr double kPlainTrack = 4;   // the bar's height without images
}  // namespace

void Slider::setMinimumValue(double v) {
  mMin = v;
  mMax = std::max(mMax, mMin);
  setValue(mValue);
}

void Slider::setMaximumValue(double v) {
  mMax = std::max(v, mMin);
  setValue(mValue);
}

void Slider::setValue(double v) {
  // NaN or an infinity (an unknown or empty duration, say) would poison every later comparison
  // and place: it counts as the minimum.
  if (!std::isfinite(v)) v = mMin;
  mValue = std::clamp(v, mMin, mMax);
  setNeedsDisplay();
}

void Slider::setMinimumTrackImage(std::shared_ptr<UiImage> image) {
  mMinTrack = std::move(image);
  setNeedsDisplay();
}
void Slider::setMaximumTrackImage(std::shared_ptr<UiImage> image) {
  mMaxTrack = std::move(image);
  setNeedsDisplay();
}
void Slider::setThumbImage(std::shared_ptr<UiImage> image) {
  mThumb = std::move(image);
  setNeedsDisplay();
}

double Slider::thumbWidth() const { return mThumb ? mThumb->size().width : kPlainThumb; }

double Slider::thumbCenterX() const {
  const double half = thumbWidth() / 2;
  const double span = std::max(0.0, bounds().size.width - 2 * half);
  const double fraction = mMax > mMin ? (mValue - mMin) / (mMax - mMin) : 0;
  return bounds().minX() + half + fraction * span;
}

double Slider::valueForX(double x) const {
  const double half = thumbWidth() / 2;
  const double span = bounds().size.width - 2 * half;
  if (span <= 0 || mMax <= mMin) return mMin;
  const double fraction = std::clamp((x - bounds().minX() - half) / span, 0.0, 1.0);
  return mMin + fraction * (mMax - mMin);
}

void Slider::moveTo(Point windowPoint) {
  const double before = mValue;
  setValue(valueForX(convertPointFromView(windowPoint, nullptr).x));
  if (mValue != before) {
    mMovedWhileTouched = true;
    if (mContinuous) sendActions(ValueChanged);
  }
}

void Slider::touchesBegan(const Touch& t) {
  Control::touchesBegan(t);
  if (!enabled()) return;
  mTouched = true;
  mMovedWhileTouched = false;
  // The knob goes where the touch lands at once.
  moveTo(t.location);
}

void Slider::touchesMoved(const Touch& t) {
  // The slider keeps the touch wherever it goes, highlighted, until it lifts (unlike a button,
  // which stops being highlighted outside its bounds).
  if (mTouched) moveTo(t.location);
}

void Slider::touchesEnded(const Touch& t) {
  if (mTouched) moveTo(t.location);
  Control::touchesEnded(t);
  finishTouch();
}

void Slider::touchesCancelled(const Touch& t) {
  Control::touchesCancelled(t);
  if (mPanning) {
    // A drag that the slider took over (acceptsPan) goes on, still highlighted.
    setHighlighted(true);
  } else {
    mTouched = false;
    mMovedWhileTouched = false;
  }
}

bool Slider::acceptsPan(Point start, Point translation) {
  (void)translation;
  if (!enabled()) return false;
  mTouched = true;
  mPanning = true;
  setHighlighted(true);
  mPanStartX = start.x;
  mPanStartY = start.y;
  return true;
}

void Slider::panChanged(Point translation) {
  if (!mTouched) return;
  moveTo({mPanStartX + translation.x, mPanStartY + translation.y});
}

void Slider::panEnded(Point translation, Point velocity) {
  (void)velocity;
  panChanged(translation);
  mPanning = false;
  finishTouch();
}

void Slider::finishTouch() {
  if (!mTouched) return;
  mTouched = false;
  setHighlighted(false);
  if (!mContinuous && mMovedWhileTouched) sendActions(ValueChanged);
  mMovedWhileTouched = false;
}

Size Slider::sizeThatFits(Size size) const {
  double h = kPlainThumb;
  if (mThumb) h = std::max(h, mThumb->size().height);
  if (mMinTrack) h = std::max(h, mMinTrack->size().height);
  return {size.width > 0 ? size.width : bounds().size.width, h};
}

void Slider::draw(Painter& p, const Rect& b) {
  const double x = thumbCenterX();
  auto trackRect = [&](const std::shared_ptr<UiImage>& image, double from, double to) {
    const double h = image ? image->size().height : kPlainTrack;
    return Rect{from, b.midY() - h / 2, std::max(0.0, to - from), h};
  };
  const Rect left = trackRect(mMinTrack, b.minX(), x);
  const Rect right = trackRect(mMaxTrack, x, b.maxX());
  // A track's picture, or without one a plain bar of its colour.
  auto drawTrack = [&p](const std::shared_ptr<UiImage>& image, const Rect& r, double red,
                        double green, double blue) {
    if (image) {
      image->draw(p, r);
      return;
    }
    p.addRect(r);
    p.setColor({red, green, blue, 1});
    p.fill();
  };
  drawTrack(mMinTrack, left, 0.03, 0.52, 0.80);
  drawTrack(mMaxTrack, right, 0.72, 0.72, 0.74);
  if (mThumb) {
    const Size s = mThumb->size();
    mThumb->draw(p, {x - s.width / 2, b.midY() - s.height / 2, s.width, s.height});
  } else {
    p.addArc(x, b.midY(), kPlainThumb / 2, 0, 2 * M_PI);
    p.setColor(Color::white());
    p.fill();
  }
}

std::string Slider::textContent() const {
  char text[64];
  std::snprintf(text, sizeof text, "%g", mValue);
  return text;
}

}  // namespace platform::ui
