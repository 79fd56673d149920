#include "platform/music/MusicCollation.h"

#include <gtest/gtest.h>

using platform::music::MusicCollation;

TEST(MusicCollationTest, SectionsAndOrderFollowTheLocale) {
  MusicCollation english("en");
  const auto& titles = english.sectionTitles();
  ASSERT_GT(titles.size(), 26u);
  EXPECT_EQ(titles[english.sectionOf("apple")], "A");
  EXPECT_EQ(titles[english.sectionOf("Zebra")], "Z");
  EXPECT_EQ(english.sectionOf("Éclair"), english.sectionOf("egg"));
  EXPECT_LT(english.compare("apple", "Banana"), 0);
  EXPECT_LT(english.compare("éclair", "ezra"), 0);
  EXPECT_EQ(english.compare("a", "a"), 0);
  // Any text has a section, the empty one included.
  EXPECT_LT(english.sectionOf(""), titles.size());
  EXPECT_LT(english.sectionOf("夜曲"), titles.size());
}
