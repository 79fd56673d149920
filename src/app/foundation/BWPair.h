// A pair of two values: label and value, index and list, and the like.
#pragma once

#include <sstream>
#include <string>
#include <utility>

template <typename L, typename R>
class BWPair {
 public:
  BWPair(L left, R right) : mLeft(std::move(left)), mRight(std::move(right)) {}

  const L& left() const { return mLeft; }
  const R& right() const { return mRight; }
  void setLeft(L value) { mLeft = std::move(value); }
  void setRight(R value) { mRight = std::move(value); }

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
};
