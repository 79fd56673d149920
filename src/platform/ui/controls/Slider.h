// A slider: a value between a minimum and a maximum, shown as a track (the part before the
// knob and the part after it, each a stretchable image or a plain bar) and a knob. A click on
// the track moves the knob there; a drag moves it along, wherever the touch goes. A continuous
// slider sends ValueChanged at every move, another one once when the touch ends. While a touch
// holds it (`tracking()`) the slider is highlighted, so its owner can tell a touched slider from
// one it may update.
#pragma once

#include <memory>

#include "platform/ui/controls/Control.h"

namespace platform::ui {

class Slider : public Control {
 public:
  Slider() : Control(Rect{0, 0, 118, 23}) {}
  explicit Slider(Rect frame) : Control(frame) {}
  const char* className() const override { return "Slider"; }

  double minimumValue() const { return mMin; }
  double maximumValue() const { return mMax; }
  // A maximum below the minimum is taken as the minimum (an empty range); the value is kept
  // within the range.
  void setMinimumValue(double v);
  void setMaximumValue(double v);
  double value() const { return mValue; }
  // Set by the program: sends nothing. A value that is not a finite number counts as the minimum.
  void setValue(double v);
  bool continuous() const { return mContinuous; }
  void setContinuous(bool on) { mContinuous = on; }
  bool tracking() const { return mTouched; }

  void setMinimumTrackImage(std::shared_ptr<UiImage> image);
  void setMaximumTrackImage(std::shared_ptr<UiImage> image);
  void setThumbImage(std::shared_ptr<UiImage> image);

  // The knob's centre (x, own points) for the current value, and the value of a point.
  double thumbCenterX() const;
  double valueForX(double x) const;

  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;
  bool acceptsPan(Point start, Point translation) override;
  void panChanged(Point translation) override;
  void panEnded(Point translation, Point velocity) override;

  Size sizeThatFits(Size size) const override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  double thumbWidth() const;
  // Moves the value to the window point; sends ValueChanged when continuous and it changed.
  void moveTo(Point windowPoint);
  void finishTouch();

  double mMin = 0;
  double mMax = 1;
  double mValue = 0;
  bool mContinuous = true;
  bool mTouched = false;
  bool mMovedWhileTouched = false;
  bool mPanning = false;
  double mPanStartX = 0;  // window point where a drag began
  double mPanStartY = 0;
  std::shared_ptr<UiImage> mMinTrack;
  std::shared_ptr<UiImage> mMaxTrack;
  std::shared_ptr<UiImage> mThumb;
};

}  // namespace platform::ui
