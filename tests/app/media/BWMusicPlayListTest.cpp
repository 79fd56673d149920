#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/media/BWMusicPlayList.h"

namespace {

BWMediaItemPtr song(int n) {
  auto item = std::make_shared<BWMediaItem>();
  item->setContentId("i.music.loc." + std::to_string(n));
  item->setName("song " + std::to_string(n));
  return item;
}

std::vector<BWMediaItemPtr> songs(int count) {
  std::vector<BWMediaItemPtr> items;
  for (int i = 0; i < count; ++i) items.push_back(song(i));
  return items;
}

// The index of the item in the list's own items; -1 for none.
int indexOf(const BWMusicPlayList& list, const BWMediaItemPtr& item) {
  if (!item) return -1;
  for (size_t i = 0; i < list.medias().size(); ++i) {
    if (list.medias()[i] == item) return static_cast<int>(i);
  }
  return -2;
}

// A list step: 'n' next, 'p' previous, 'd' delete the item at `arg`, 'x' delete an item
// that is not in the list.
struct Step {
  char op;
  int expect;  // the index the step returns (-1: none), or the position deleteMusic gives
  uint32_t currentAfter;
  int arg = 0;
};

struct Case {
  const char* name;
  int size;
  int32_t mode;
  uint32_t start;
  std::vector<Step> steps;
};

TEST(MusicPlayList, StepsByCycleMode) {
  const std::vector<Case> cases = {
      {"cycle wraps forward and back",
       3,
       0,
       0,
       {{'n', 1, 1}, {'n', 2, 2}, {'n', 0, 0}, {'p', 2, 2}}},
      {"list stops at the end", 3, 1, 2, {{'n', -1, 2}, {'p', 1, 1}}},
      {"list stops at the start", 3, 1, 0, {{'p', -1, 0}, {'n', 1, 1}}},
      {"single repeats", 3, 2, 1, {{'n', 1, 1}, {'p', 1, 1}}},
      {"unknown mode stays", 3, 7, 1, {{'n', 1, 1}, {'p', 1, 1}}},
      {"shuffle of one item", 1, 3, 0, {{'n', 0, 0}, {'p', 0, 0}, {'n', 0, 0}}},
      {"delete the current middle item", 4, 0, 1, {{'d', 1, 1, 1}, {'n', 2, 2}}},
      {"delete the current last item", 3, 0, 2, {{'d', 2, 1, 2}}},
      {"delete an item before the current", 4, 0, 2, {{'d', 0, 1, 0}, {'n', 2, 2}}},
      {"delete an item after the current", 4, 0, 1, {{'d', 3, 1, 3}}},
      {"delete an unknown item", 3, 0, 1, {{'x', -1, 1}}},
      {"delete the only item", 1, 0, 0, {{'d', 0, 0, 0}, {'n', -1, 0}, {'p', -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = BWMusicPlayList::initWithMusics(songs(c.size));
    list->setCurrentIndex(c.start);
    list->setCycleMode(c.mode);
    for (const Step& step : c.steps) {
      switch (step.op) {
        case 'n':
          EXPECT_EQ(indexOf(*list, list->next()), step.expect);
          break;
        case 'p':
          EXPECT_EQ(indexOf(*list, list->previous()), step.expect);
          break;
        case 'd':
          EXPECT_EQ(list->deleteMusic(list->medias()[step.arg]), step.expect);
          break;
        case 'x':
          EXPECT_EQ(list->deleteMusic(song(99)), step.expect);
          break;
      }
      EXPECT_EQ(list->currentIndex(), step.currentAfter) << "after " << step.op;
    }
    if (list->size() > 0) {
      EXPECT_EQ(indexOf(*list, list->current()), static_cast<int>(list->currentIndex()));
    } else {
      EXPECT_EQ(list->current(), nullptr);
    }
  }
}

TEST(MusicPlayList, NewListAndEmptyList) {
  auto items = songs(3);
  auto list = BWMusicPlayList::initWithMusics(items);
  items.push_back(song(9));  // the list keeps its own copy
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list->cycleMode(), 0);
  EXPECT_EQ(list->currentIndex(), 0u);
  EXPECT_EQ(list->shuffleHistory(), std::vector<uint32_t>{0});
  EXPECT_EQ(list->description(), "BWMusicPlayList[cycleMode=0, sidze=0/3]");

  auto empty = BWMusicPlayList::initWithMusics({});
  EXPECT_EQ(empty->current(), nullptr);
  EXPECT_EQ(empty->next(), nullptr);
  EXPECT_EQ(empty->previous(), nullptr);
  EXPECT_EQ(empty->randomIndex(), 0u);
}

TEST(MusicPlayList, ShuffleWalksItsHistoryAndDrawsAtTheFront) {
  auto list = BWMusicPlayList::initWithMusics(songs(8));
  std::mt19937 generator(7);
  list->setRandomSource([&] { return static_cast<uint32_t>(generator()); });
  list->setCurrentIndex(4);
  list->setCycleMode(3);
  EXPECT_EQ(list->shuffleHistory(), std::vector<uint32_t>{4});

  const uint32_t first = indexOf(*list, list->next());
  const uint32_t second = indexOf(*list, list->next());
  EXPECT_EQ(list->shuffleHistory(), (std::vector<uint32_t>{4, first, second}));
  EXPECT_EQ(indexOf(*list, list->previous()), static_cast<int>(first));
  EXPECT_EQ(indexOf(*list, list->previous()), 4);
  EXPECT_EQ(list->shuffleIndex(), 0u);

  // At the start of the walk: a new pick, never the current item, put in front.
  const int drawn = indexOf(*list, list->previous());
  EXPECT_NE(drawn, 4);
  EXPECT_EQ(list->shuffleIndex(), 0u);
  EXPECT_EQ(list->shuffleHistory().front(), static_cast<uint32_t>(drawn));
  EXPECT_EQ(list->shuffleHistory().size(), 4u);
  // Walking forward again follows the remembered walk.
  EXPECT_EQ(indexOf(*list, list->next()), 4);
  EXPECT_EQ(indexOf(*list, list->next()), static_cast<int>(first));

  // Other modes keep the walk; entering shuffle again restarts it at the current item.
  list->setCycleMode(0);
  EXPECT_EQ(list->shuffleHistory().size(), 4u);
  list->setCycleMode(3);
  EXPECT_EQ(list->shuffleHistory(), std::vector<uint32_t>{list->currentIndex()});
}

// Deleting items shifts the positions the shuffle walk remembers: the walk must follow,
// or a later step reads past the end of the list.
TEST(MusicPlayList, ShuffleAfterDeletionsStaysInsideTheList) {
  auto list = BWMusicPlayList::initWithMusics(songs(10));
  std::mt19937 generator(12345);
  list->setRandomSource([&] { return static_cast<uint32_t>(generator()); });
  list->setCurrentIndex(5);
  list->setCycleMode(3);
  for (int i = 0; i < 20; ++i) list->next();
  for (int i = 0; i < 5; ++i) list->previous();
  const BWMediaItemPtr current = list->current();

  // Delete the highest positions first, then one before the current item: the walk held
  // positions at and past the new end.
  for (int n : {9, 8, 7}) {
    if (list->medias()[list->currentIndex()]->contentId() == "i.music.loc." + std::to_string(n)) {
      continue;
    }
    list->deleteMusic(song(n));
  }
  for (uint32_t entry : list->shuffleHistory()) EXPECT_LT(entry, list->size());
  EXPECT_EQ(list->shuffleHistory()[list->shuffleIndex()], list->currentIndex());
  EXPECT_EQ(list->current(), current);

  // The current item itself goes: the walk's place names the one that follows it.
  list->deleteMusic(list->current());
  EXPECT_EQ(list->shuffleHistory()[list->shuffleIndex()], list->currentIndex());

  for (int i = 0; i < 1000; ++i) {
    const BWMediaItemPtr item = (generator() & 1) ? list->next() : list->previous();
    ASSERT_NE(item, nullptr) << "step " << i;
    ASSERT_LT(list->currentIndex(), list->size()) << "step " << i;
    ASSERT_EQ(list->shuffleHistory()[list->shuffleIndex()], list->currentIndex());
    if (i == 500) list->deleteMusic(list->medias()[0]);
  }
}

}  // namespace
