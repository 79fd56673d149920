// A pair of two values: label and value, index and list, and the like. A pair of two views
// also swaps them on screen: hiding the left one fades it out and moves the right one to the
// middle of its superview; showing it again brings the right one back to where it was when
// the pair was made.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

// The view pair needs only the name of the view class here: a pair of views is made where
// the views are, so their header is already seen there (the foundation includes no view).
namespace platform::ui {
class View;
}

template <typename T>
struct BWIsViewPointer : std::false_type {};
template <typename T>
requires std::is_base_of_v<platform::ui::View, T>
struct BWIsViewPointer<std::shared_ptr<T>> : std::true_type {
};

template <typename L, typename R>
class BWPair {
 public:
  BWPair(L left, R right) : mLeft(std::move(left)), mRight(std::move(right)) {
    if constexpr (BWIsViewPointer<R>::value) {
      if (mRight) {
        const auto centre = mRight->center();
        mRightX = centre.x;
        mRightY = centre.y;
      }
    }
  }

  const L& left() const { return mLeft; }
  const R& right() const { return mRight; }

  // YES: the left view transparent, the right one centred in its superview; NO: the left
  // view opaque, the right one back at its first centre.
  void setHideLeft(bool hide) requires(BWIsViewPointer<L>::value&& BWIsViewPointer<R>::value) {
    if (mLeft) mLeft->setAlpha(hide ? 0 : 1);
    if (!mRight) return;
    if (!hide) {
      mRight->setCenter({mRightX, mRightY});
      return;
    }
    if (const auto* parent = mRight->superview()) {
      const auto f = parent->frame();
      mRight->setCenter({f.size.width / 2, f.size.height / 2});
    }
  }

  // "{left=<left>, right=<right>}", for values that can be written to a stream.
  std::string description() const
    requires requires(std::ostream& os, const L& l, const R& r) { os << l << r; }
  {
    std::ostringstream out;
    out << "{left=" << mLeft << ", right=" << mRight << "}";
    return out.str();
  }

  bool operator==(const BWPair&) const = default;

 private:
  L mLeft;
  R mRight;
  // The right view's centre when the pair was made, in its superview's points.
  double mRightX = 0;
  double mRightY = 0;
};
