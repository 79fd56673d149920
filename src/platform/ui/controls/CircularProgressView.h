// A ring that fills clockwise from the top with a fraction done, and a control: a tap sends
// its touch-up-inside actions. The fraction shown is always a number from 0 to 1: not a
// number and anything below 0 show as 0, anything above 1 as 1. An animated change sweeps
// only while the ring is drawn; hidden or outside a window it takes the new value at once.
#pragma once

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/FrameTicker.h"

namespace platform::ui {

class CircularProgressView : public Control {
 public:
  static constexpr double kAnimationSeconds = 0.25;

  explicit CircularProgressView(Rect frame = {});
  const char* className() const override { return "CircularProgressView"; }

  // The fraction last set (already settled into 0 to 1).
  float progress() const { return mProgress; }
  void setProgress(float fraction, bool animated);

  Color trackTintColor = Color::rgb(220, 224, 228);
  Color progressTintColor = Color::rgb(8, 133, 205);
  double lineWidth = 3;

  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  // In a window with neither it nor anything around it hidden or transparent.
  bool drawnNow() const;
  float mProgress = 0;
  // The fraction drawn now: moving towards mProgress while an animated change runs.
  double mShown = 0;
  FrameTicker mTicker;
};

}  // namespace platform::ui
