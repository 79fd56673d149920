#include "core/channel/share/ServedRanges.h"

#include <algorithm>
#include <iterator>

namespace sdk::channel {

bool ServedRanges::add(int64_t total, int64_t from, int64_t to) {
  if (total < 0) return whole();
  if (total != mTotal) {
    mTotal = total;
    mRanges.clear();
  }
  from = std::clamp<int64_t>(from, 0, total);
  to = std::clamp<int64_t>(to, from, total);
  if (to > from) {
    // Merges with every range it meets or touches: the one starting at or before it, and
    // those starting inside it or right after it.
    auto it = mRanges.upper_bound(from);
    if (it != mRanges.begin() && std::prev(it)->second >= from) {
      --it;
      from = it->first;
      to = std::max(to, it->second);
    }
    while (it != mRanges.end() && it->first <= to) {
      to = std::max(to, it->second);
      it = mRanges.erase(it);
    }
    mRanges.emplace(from, to);
  }
  return whole();
}

bool ServedRanges::whole() const {
  if (mTotal < 0) return false;
  if (mTotal == 0) return true;
  return mRanges.size() == 1 && mRanges.begin()->first == 0 && mRanges.begin()->second >= mTotal;
}

int64_t ServedRanges::servedBytes() const {
  int64_t bytes = 0;
  for (const auto& [first, end] : mRanges) bytes += end - first;
  return bytes;
}

}  // namespace sdk::channel
