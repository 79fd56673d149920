#include "platform/ui/host/PinchTracker.h"

#include "platform/ui/view/Application.h"

namespace platform::ui {

void PinchTracker::fingerDown(std::int64_t finger, Point p) {
  mFingers[finger] = p;
  update();
}

void PinchTracker::fingerMoved(std::int64_t finger, Point p) {
  auto it = mFingers.find(finger);
  if (it == mFingers.end()) return;
  it->second = p;
  if (mPinching && mFingers.size() == 2)
    mApp.pinchMoved(mFingers.begin()->second, mFingers.rbegin()->second);
}

void PinchTracker::fingerUp(std::int64_t finger) {
  mFingers.erase(finger);
  update();
}

void PinchTracker::update() {
  // A third finger, or one lifted, ends the pinch; two again start a new one.
  if (mPinching && mFingers.size() != 2) {
    mPinching = false;
    mApp.pinchEnded();
  }
  if (!mPinching && mFingers.size() == 2) {
    mPinching = true;
    mApp.pinchBegan(mFingers.begin()->second, mFingers.rbegin()->second);
  }
}

}  // namespace platform::ui
