/*
 * Checks a group's selection counter, its description text, and that counting from several threads
 * loses nothing.
 */
#include "app/content/BWGroup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(BWGroupTest, SelectionCountNeverGoesBelowZero) {
  BWGroup group;
  // Taking away from zero stays at zero; an unsigned count would otherwise wrap to a huge number.
  EXPECT_EQ(group.decreaseSelected(), 0u);
  EXPECT_EQ(group.numberOfSelected(), 0u);
  EXPECT_EQ(group.increaseSelected(), 1u);
  EXPECT_EQ(group.increaseSelected(), 2u);
  EXPECT_EQ(group.increaseSelected(), 3u);
  EXPECT_EQ(group.decreaseSelected(), 2u);
}

TEST(BWGroupTest, DescriptionShowsTitleChildrenAndState) {
  BWGroup group;
  group.setTitle("Trip");
  EXPECT_EQ(group.description(), "BWGroup[Trip, numberOfChildren=0, extended=No]");
  group.addChild(std::make_shared<int>(1));
  group.setExtended(true);
  EXPECT_EQ(group.numberOfChildren(), 1u);
  EXPECT_EQ(group.description(), "BWGroup[Trip, numberOfChildren=1, extended=Yes]");
}

TEST(BWGroupTest, ConcurrentCheckMarksLoseNoCount) {
  BWGroup group;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&group] {
      for (int i = 0; i < 1000; ++i) group.increaseSelected();
      for (int i = 0; i < 500; ++i) group.decreaseSelected();
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 x (1000 - 500) = 2000. Each thread adds before it takes away, so the count never touches the
  // floor at zero, which would make the total depend on timing.
  EXPECT_EQ(group.numberOfSelected(), 2000u);
}
