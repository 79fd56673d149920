#include "app/media/BWMusicPlayList.h"

#include <cstdio>
#include <random>

#include "core/common/Log.h"

namespace {

uint32_t defaultRandom() {
  // The list lives on the main thread; one generator per thread keeps it free of locks.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

}  // namespace

BWMusicPlayListPtr BWMusicPlayList::initWithMusics(const std::vector<BWMediaItemPtr>& musics) {
  BWMusicPlayListPtr list(new BWMusicPlayList());
  list->mMusics = musics;
  list->setupShuffleHistory();
  return list;
}

void BWMusicPlayList::setCycleMode(int32_t mode) {
  mCycleMode = mode;
  if (mode == kShuffle) setupShuffleHistory();
}

void BWMusicPlayList::setCurrentIndex(uint32_t index) {
  BW_ASSERT(index < size() || mMusics.empty(), "a current position names an item of the list");
  mCurrentIndex = index;
  if (mCycleMode == kShuffle) setupShuffleHistory();
}

BWMediaItemPtr BWMusicPlayList::itemAtCurrent() const {
  if (!BW_ASSERT(mCurrentIndex < mMusics.size(), "the current position lies inside the list")) {
    return nullptr;
  }
  return mMusics[mCurrentIndex];
}

BWMediaItemPtr BWMusicPlayList::current() const {
  if (mMusics.empty()) return nullptr;
  return itemAtCurrent();
}

BWMediaItemPtr BWMusicPlayList::next() {
  const uint32_t count = size();
  if (count == 0) return nullptr;
  switch (mCycleMode) {
    case kCycle:
      mCurrentIndex = mCurrentIndex + 1 >= count ? 0 : mCurrentIndex + 1;
      break;
    case kList:
      if (mCurrentIndex + 1 >= count) return nullptr;
      ++mCurrentIndex;
      break;
    case kSingle:
      break;
    case kShuffle:
      ++mShuffleIndex;
      if (mShuffleIndex >= mShuffleHistory.size()) {
        // The end of the walk: a fresh pick, which may repeat the item just played.
        mShuffleIndex = static_cast<uint32_t>(mShuffleHistory.size());
        mCurrentIndex = randomIndex();
        mShuffleHistory.push_back(mCurrentIndex);
      } else {
        mCurrentIndex = mShuffleHistory[mShuffleIndex];
      }
      break;
    default:
      break;
  }
  return itemAtCurrent();
}

BWMediaItemPtr BWMusicPlayList::previous() {
  const uint32_t count = size();
  if (count == 0) return nullptr;
  const uint32_t old = mCurrentIndex;
  switch (mCycleMode) {
    case kCycle:
      mCurrentIndex = mCurrentIndex == 0 ? count - 1 : mCurrentIndex - 1;
      break;
    case kList:
      if (mCurrentIndex == 0) return nullptr;
      --mCurrentIndex;
      break;
    case kSingle:
      break;
    case kShuffle:
      if (mShuffleIndex > 0 && mShuffleIndex <= mShuffleHistory.size()) {
        --mShuffleIndex;
        mCurrentIndex = mShuffleHistory[mShuffleIndex];
      } else {
        // The start of the walk: a fresh pick in front of it, never the item that was
        // current (unless it is the only one).
        if (count == 1) {
          mCurrentIndex = 0;
        } else {
          uint32_t pick;
          do {
            pick = randomIndex();
          } while (pick == old);
          mCurrentIndex = pick;
        }
        // GCC 12 warns of a "potential null pointer dereference" inside the vector's own
        // growth when it inlines this insert (any vector of integers, at -O2): not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
        mShuffleHistory.insert(mShuffleHistory.begin(), mCurrentIndex);
#pragma GCC diagnostic pop
        mShuffleIndex = 0;
      }
      break;
    default:
      break;
  }
  return itemAtCurrent();
}

int32_t BWMusicPlayList::deleteMusic(const BWMediaItemPtr& music) {
  if (!music) return -1;
  const std::optional<std::string> wanted = music->contentId();
  int32_t removed = -1;
  for (size_t i = 0; i < mMusics.size(); ++i) {
    if (mMusics[i] && mMusics[i]->contentId() == wanted) {
      removed = static_cast<int32_t>(i);
      break;
    }
  }
  if (removed < 0) return -1;
  mMusics.erase(mMusics.begin() + removed);
  const uint32_t at = static_cast<uint32_t>(removed);
  const uint32_t count = size();
  if (count > 0 && mCurrentIndex >= count) {
    mCurrentIndex = count - 1;
  } else if (count == 0) {
    mCurrentIndex = 0;
  } else if (at < mCurrentIndex) {
    --mCurrentIndex;
  }

  // The walk holds positions: those of the removed item go, later ones move down by one,
  // and the walk's own place keeps naming the current item. Without this a later step
  // would read past the end of the list.
  std::vector<uint32_t> kept;
  kept.reserve(mShuffleHistory.size());
  bool placed = false;
  uint32_t newShuffleIndex = 0;
  for (size_t i = 0; i < mShuffleHistory.size(); ++i) {
    uint32_t entry = mShuffleHistory[i];
    if (i == mShuffleIndex) {
      newShuffleIndex = static_cast<uint32_t>(kept.size());
      kept.push_back(mCurrentIndex);
      placed = true;
      continue;
    }
    if (entry == at || entry > count) continue;
    if (entry > at) --entry;
    if (entry < count) kept.push_back(entry);
  }
  if (!placed || count == 0) {
    setupShuffleHistory();
  } else {
    mShuffleHistory = std::move(kept);
    mShuffleIndex = newShuffleIndex;
  }
  return removed;
}

uint32_t BWMusicPlayList::randomIndex() const {
  if (mMusics.empty()) return 0;
  const uint32_t value = mRandom ? mRandom() : defaultRandom();
  return value % size();
}

void BWMusicPlayList::setupShuffleHistory() {
  mShuffleHistory.clear();
  mShuffleHistory.push_back(mCurrentIndex);
  mShuffleIndex = 0;
}

std::string BWMusicPlayList::description() const {
  char text[96];
  std::snprintf(text, sizeof text, "BWMusicPlayList[cycleMode=%d, sidze=%d/%d]", mCycleMode,
                static_cast<int>(mCurrentIndex), static_cast<int>(size()));
  return text;
}

void BWMusicPlayList::setRandomSource(RandomSource source) { mRandom = std::move(source); }
