// Gestures that views add: a long press (held still for a while) and taps (TapGesture.h). The
// application drives them from its touch handling.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/view/Geometry.h"

namespace platform::ui {

class View;
class GestureRecognizer;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

// What a recognizer asks its owner (held weakly).
class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  // Whether the recognizer must wait until the other one (met by the same touches) has failed
  // before it may recognize.
  virtual bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(
      GestureRecognizer& recognizer, GestureRecognizer& other) {
    (void)recognizer;
    (void)other;
    return false;
  }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  virtual ~GestureRecognizer() = default;
  void attach(View* view) { mView = view; }
  View* view() const { return mView; }
  GestureState state() const { return mState; }
  // The place of the gesture in the window's points.
  Point location() const { return mLocation; }
  // The same place in the view's own coordinates (null: the window's).
  Point locationInView(const View* view) const;
  bool enabled() const { return mEnabled; }
  void setEnabled(bool on) { mEnabled = on; }
  // Called with the recognizer at each change of state after Possible.
  void setHandler(std::function<void(GestureRecognizer&)> h) { mHandler = std::move(h); }
  void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { mDelegate = std::move(d); }
  std::shared_ptr<GestureRecognizerDelegate> delegate() const { return mDelegate.lock(); }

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
  std::weak_ptr<GestureRecognizerDelegate> mDelegate;
};

// Began once the touch has stayed down (moving less than allowableMovement) for the minimum
// duration; Ended when it lifts. A recognized long press cancels the tap of the control under it.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
};

}  // namespace platform::ui
