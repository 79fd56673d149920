/*
 * Counts taps towards a gesture of one or more taps and settles which of several recognizers may
 * fire. deliverTap() has each recognizer count the tap and then resolves them; one with enough
 * taps either recognizes or becomes Held behind those it must outwait. Blocker and waiter lists
 * link the two sides, so the end of one recognizer travels through otherEnded() to those held on
 * it. reset() returns a recognizer to Idle before its handler or its waiters are told.
 */
#include "platform/ui/controls/TapGesture.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/view/Application.h"

namespace platform::ui {

void TapGestureRecognizer::requireGestureRecognizerToFail(
    const std::shared_ptr<GestureRecognizer>& other) {
  if (other && other.get() != this) mRequired.push_back(other);
}

void TapGestureRecognizer::touchBegan(Point) {
  // A gesture that has taps to come: the new tap must now end in time.
  if (mPhase == Phase::Counting) armTimer();
}

void TapGestureRecognizer::touchFailed() {
  if (mPhase == Phase::Counting) fail();
}

void TapGestureRecognizer::deliverTap(
    const std::vector<std::shared_ptr<TapGestureRecognizer>>& recognizers, Point p) {
  // Every recognizer counts the tap before any decides: one that has its taps must see whether
  // the others it waits for are still counting with this very tap.
  for (auto& r : recognizers) r->countTap(p);
  for (auto& r : recognizers) r->resolve(recognizers);
}

void TapGestureRecognizer::countTap(Point p) {
  // A held recognizer has its taps: this one belongs to the gesture it waits on.
  if (mPhase == Phase::Held) return;
  // fail() resets to Idle, so a tap that lands too far away ends the old gesture and then starts a
  // new one below as its first tap.
  if (mPhase == Phase::Counting && std::hypot(p.x - mFirst.x, p.y - mFirst.y) > kMaxTapDistance)
    fail();
  mTimer.cancel();
  if (mPhase == Phase::Idle) {
    mPhase = Phase::Counting;
    mTaps = 0;
    mFirst = p;
  }
  ++mTaps;
  mLast = p;
  if (mTaps < numberOfTapsRequired) armTimer();
}

bool TapGestureRecognizer::mustWaitFor(TapGestureRecognizer& other) {
  for (auto& w : mRequired) {
    if (w.lock().get() == &other) return true;
  }
  auto d = delegate();
  return d && d->gestureRecognizerShouldRequireFailureOfGestureRecognizer(*this, other);
}

// Take a single tap that must wait for a double tap. The first tap brings them to 1 of 1 and 1 of
// 2, so the single is Held. If 0.35 s pass without a touch, the double fails and the single fires;
// if a second tap comes in time, the double fires and the single fails.
void TapGestureRecognizer::resolve(
    const std::vector<std::shared_ptr<TapGestureRecognizer>>& metBySameTouch) {
  if (mPhase != Phase::Counting || mTaps < numberOfTapsRequired) return;
  std::vector<std::shared_ptr<TapGestureRecognizer>> blockers;
  auto consider = [&](const std::shared_ptr<TapGestureRecognizer>& other) {
    if (!other || other.get() == this || !other->isCounting()) return;
    if (std::find(blockers.begin(), blockers.end(), other) != blockers.end()) return;
    if (mustWaitFor(*other)) blockers.push_back(other);
  };
  for (auto& other : metBySameTouch) consider(other);
  for (auto& w : mRequired) consider(std::dynamic_pointer_cast<TapGestureRecognizer>(w.lock()));
  if (blockers.empty()) {
    recognize();
    return;
  }
  mPhase = Phase::Held;
  mTimer.cancel();
  auto self = std::static_pointer_cast<TapGestureRecognizer>(shared_from_this());
  for (auto& b : blockers) {
    mBlockers.push_back(b);
    b->mWaiters.push_back(self);
  }
}

void TapGestureRecognizer::recognize() {
  // Keeps this object alive while the handler runs, since that may drop the last other owner. The
  // waiters are copied because reset() clears the list.
  auto keep = shared_from_this();
  const Point at = mLast;
  auto waiters = mWaiters;
  reset();
  fire(GestureState::Ended, at);
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) waiter->otherEnded(*this, true);
  }
}

void TapGestureRecognizer::fail() {
  auto keep = shared_from_this();
  auto waiters = mWaiters;
  reset();
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) waiter->otherEnded(*this, false);
  }
}

void TapGestureRecognizer::otherEnded(TapGestureRecognizer& other, bool recognized) {
  if (mPhase != Phase::Held) return;
  if (recognized) {
    fail();
    return;
  }
  std::erase_if(mBlockers, [&](const std::weak_ptr<TapGestureRecognizer>& w) {
    auto b = w.lock();
    return !b || b.get() == &other || !b->isCounting();
  });
  if (mBlockers.empty()) recognize();
}

void TapGestureRecognizer::reset() {
  mPhase = Phase::Idle;
  mTaps = 0;
  mTimer.cancel();
  mBlockers.clear();
  mWaiters.clear();
}

void TapGestureRecognizer::armTimer() {
  auto* app = Application::current();
  if (!app) return;
  // The weak pointer lets the recognizer go while the timer is pending; the phase check ignores a
  // call that comes after it left Counting.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  mTimer = app->after(kMaxTapInterval, [weak] {
    auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
    if (self && self->mPhase == Phase::Counting) self->fail();
  });
}

}  // namespace platform::ui
