// Gestures that views add: a long press (held still for a while) and a tap count. The
// application drives them from its touch handling.
#pragma once

#include <functional>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizer {
 public:
  virtual ~GestureRecognizer() = default;
  void attach(View* view) { mView = view; }
  View* view() const { return mView; }
  GestureState state() const { return mState; }
  // The place of the gesture in the window's points.
  Point location() const { return mLocation; }
  bool enabled() const { return mEnabled; }
  void setEnabled(bool on) { mEnabled = on; }
  // Called with the recognizer at each change of state after Possible.
  void setHandler(std::function<void(GestureRecognizer&)> h) { mHandler = std::move(h); }

  void fire(GestureState s, Point location) {
    mState = s;
    mLocation = location;
    if (mHandler) mHandler(*this);
    if (s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed) {
      mState = GestureState::Possible;
    }
  }

 private:
  View* mView = nullptr;
  GestureState mState = GestureState::Possible;
  Point mLocation;
  bool mEnabled = true;
  std::function<void(GestureRecognizer&)> mHandler;
};

// Began once the touch has stayed down (moving less than allowableMovement) for the minimum
// duration; Ended when it lifts. A recognized long press cancels the tap of the control under it.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
};

}  // namespace platform::ui
