// Fingers on a touch screen or touchpad (as SDL reports them) turned into the application's
// pinches: while exactly two fingers are down, their positions drive pinchBegan, pinchMoved
// and pinchEnded; one finger alone is left to the pointer (SDL turns it into mouse events).
// Positions are given in window points.
#pragma once

#include <cstdint>
#include <map>

#include "platform/ui/view/Geometry.h"

namespace platform::ui {

class Application;

class PinchTracker {
 public:
  explicit PinchTracker(Application& app) : mApp(app) {}

  void fingerDown(std::int64_t finger, Point p);
  void fingerMoved(std::int64_t finger, Point p);
  void fingerUp(std::int64_t finger);
  // While two fingers pinch, the mouse events SDL makes of the first finger are not the
  // pointer's.
  bool pinching() const { return mPinching; }

 private:
  void update();

  Application& mApp;
  std::map<std::int64_t, Point> mFingers;
  bool mPinching = false;
};

}  // namespace platform::ui
