// Taps: a touch that goes down and comes up without moving far. A recognizer of n taps ends
// (its handler runs with the state Ended) once n taps came at about one place, each starting
// soon after the one before ended; it fails, silently, when the next tap does not come in
// time, lands too far away, or the touch turns into a drag or a long press.
//
// Waiting for another recognizer to fail: a recognizer told to (requireGestureRecognizerToFail,
// or its delegate's gestureRecognizerShouldRequireFailureOfGestureRecognizer for a recognizer
// met by the same touch) that has its taps holds its recognition back while the other still
// counts taps: it ends when the other fails (on the loop's clock, when the other's wait runs
// out) and fails when the other ends. So a single tap over a view with a double tap fires only
// once the double tap's wait has passed, and never together with it.
//
// The application (Application.cpp) feeds the recognizers on the views under each touch, from
// the touched view up, stopping at an enabled control: a button's tap is the button's alone.
// A recognizer holds its view and the recognizers it waits for weakly; its timer runs on the
// main loop and does nothing once the recognizer is gone.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/Task.h"
#include "platform/ui/controls/Gesture.h"

namespace platform::ui {

class TapGestureRecognizer : public GestureRecognizer {
 public:
  // The longest wait from the end of one tap to the start of the next, and the longest the
  // next may then stay down (seconds).
  static constexpr double kMaxTapInterval = 0.35;
  // How far (window points) a later tap of one gesture may land from the first.
  static constexpr double kMaxTapDistance = 40;

  ~TapGestureRecognizer() override { mTimer.cancel(); }

  int numberOfTapsRequired = 1;

  // This recognizer recognizes only once the other has failed (held weakly).
  void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);

  // Whether it has counted taps towards its gesture and may still end or fail.
  bool isCounting() const { return mPhase == Phase::Counting; }
  // Whether it has all its taps and waits for others to fail.
  bool isHeld() const { return mPhase == Phase::Held; }

  // ---- fed by the application ----
  // A touch went down over the view.
  void touchBegan(Point windowPoint);
  // The touch moved away, became a drag or a long press, or was cancelled.
  void touchFailed();
  // A touch came up as a tap over the views of these recognizers (the touched view's first):
  // each counts it, then those that have their taps end, or wait for the ones they must.
  static void deliverTap(const std::vector<std::shared_ptr<TapGestureRecognizer>>& recognizers,
                         Point windowPoint);

 private:
  enum class Phase { Idle, Counting, Held };
  void countTap(Point p);
  bool mustWaitFor(TapGestureRecognizer& other);
  void resolve(const std::vector<std::shared_ptr<TapGestureRecognizer>>& metBySameTouch);
  void recognize();
  void fail();
  void otherEnded(TapGestureRecognizer& other, bool recognized);
  void reset();
  void armTimer();

  Phase mPhase = Phase::Idle;
  int mTaps = 0;
  Point mFirst;
  Point mLast;
  std::vector<std::weak_ptr<GestureRecognizer>> mRequired;
  // Those this one waits for while held, and those that wait for this one.
  std::vector<std::weak_ptr<TapGestureRecognizer>> mBlockers;
  std::vector<std::weak_ptr<TapGestureRecognizer>> mWaiters;
  dispatch::DelayedCall mTimer;
};

}  // namespace platform::ui
