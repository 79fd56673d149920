// The receiver's pulsing radar: circles round the centre, stronger inside, one highlighted
// circle stepping outward every 0.8 s while it animates.
#pragma once

#include <cstdint>

#include "platform/dispatch/Task.h"
#include "platform/ui/view/View.h"

class BWReceiveRadarView : public platform::ui::View {
 public:
  static constexpr double kStepSeconds = 0.8;
  BWReceiveRadarView();
  ~BWReceiveRadarView() override;
  const char* className() const override { return "BWReceiveRadarView"; }

  void startAnimation();
  void stopAnimation();
  bool animating() const { return mAnimating; }
  platform::ui::Color radarColor() const { return mColor; }
  void setRadarColor(platform::ui::Color c) {
    mColor = c;
    setNeedsDisplay();
  }
  // 0 reads as 5.
  uint32_t count() const { return mCount == 0 ? 5 : mCount; }
  void setCount(uint32_t count) {
    mCount = count;
    setNeedsDisplay();
  }
  uint32_t currentIndex() const { return mIndex; }
  // One step: a redraw, and the highlight moves out by one circle (back to the first after the
  // last); schedules the next while animating.
  void doAnimation();

  void draw(platform::ui::Painter& painter, const platform::ui::Rect& bounds) override;

 private:
  platform::ui::Color mColor = platform::ui::Color::rgb(8, 133, 205);
  uint32_t mCount = 0;
  uint32_t mIndex = 0;
  bool mAnimating = false;
  platform::dispatch::DelayedCall mStep;
};
