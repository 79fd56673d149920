// The ordered songs the music player plays, the position of the current one, and the
// rule that picks the next and the previous one (the cycle mode). A plain model object of
// the main thread: it never plays or posts anything.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/content/BWMediaItem.h"

class BWMusicPlayList;
using BWMusicPlayListPtr = std::shared_ptr<BWMusicPlayList>;

class BWMusicPlayList {
 public:
  enum CycleMode : int32_t {
    kCycle = 0,   // after the last item the first, before the first the last
    kList = 1,    // stops at either end
    kSingle = 2,  // the same item again
    kShuffle = 3  // a random walk, remembered so that previous goes back along it
  };
  // A uniform 32-bit random number.
  using RandomSource = std::function<uint32_t()>;

  // A copy of the items (later changes to the caller's list do not reach it), at position
  // 0 in mode cycle.
  static BWMusicPlayListPtr initWithMusics(const std::vector<BWMediaItemPtr>& musics);

  const std::vector<BWMediaItemPtr>& medias() const { return mMusics; }
  uint32_t size() const { return static_cast<uint32_t>(mMusics.size()); }

  int32_t cycleMode() const { return mCycleMode; }
  // Entering shuffle mode starts a new walk at the current item; other modes keep the walk.
  void setCycleMode(int32_t mode);
  uint32_t currentIndex() const { return mCurrentIndex; }
  // The caller gives a position below size(). In shuffle mode the walk starts again there.
  void setCurrentIndex(uint32_t index);

  // Null when the list is empty.
  BWMediaItemPtr current() const;
  // Moves by the cycle mode and returns the new current item; null when the list is empty
  // or, in mode list, at the end (the position is then kept).
  BWMediaItemPtr next();
  BWMediaItemPtr previous();
  // Removes the first item of the same content id and returns the position it had (-1:
  // none). The current position keeps naming the same item, or the one that followed a
  // removed current item (the new last one when it was last).
  int32_t deleteMusic(const BWMediaItemPtr& music);

  // A random position (0 for an empty list).
  uint32_t randomIndex() const;
  // Starts the shuffle walk again at the current position.
  void setupShuffleHistory();
  std::string description() const;

  // Replaces the random source (tests use a seeded one); an empty one restores the
  // default generator.
  void setRandomSource(RandomSource source);

  const std::vector<uint32_t>& shuffleHistory() const { return mShuffleHistory; }
  uint32_t shuffleIndex() const { return mShuffleIndex; }

 private:
  BWMusicPlayList() = default;
  BWMediaItemPtr itemAtCurrent() const;

  std::vector<BWMediaItemPtr> mMusics;
  int32_t mCycleMode = kCycle;
  uint32_t mCurrentIndex = 0;
  // Positions visited in shuffle mode, oldest first; the entry at mShuffleIndex is the
  // current position after every step.
  std::vector<uint32_t> mShuffleHistory;
  uint32_t mShuffleIndex = 0;
  RandomSource mRandom;
};
