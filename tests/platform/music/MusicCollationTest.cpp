/*
 * Checks how MusicCollation files names under titled sections and orders them for a locale.
 * sectionOf gives an index into sectionTitles, and the sign of compare gives the order.
 */
#include "platform/music/MusicCollation.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::music::MusicCollation;

TEST(MusicCollationTest, SectionsAndOrderFollowTheLocale) {
  MusicCollation english("en");
  const auto& titles = english.sectionTitles();
  // Stops the test if there are too few titles, since the lines below index into them.
  ASSERT_GT(titles.size(), 26u);
  EXPECT_EQ(titles[english.sectionOf("apple")], "A");
  EXPECT_EQ(titles[english.sectionOf("Zebra")], "Z");
  EXPECT_EQ(titles[english.sectionOf("plain")], "P");
  // A POSIX locale (LANG=C) files lower-case names under their letter too.
  MusicCollation posix("en_US_POSIX");
  EXPECT_EQ(posix.sectionTitles()[posix.sectionOf("plain")], "P");
  EXPECT_LT(posix.compare("apple", "Banana"), 0);
  EXPECT_EQ(english.sectionOf("Éclair"), english.sectionOf("egg"));
  EXPECT_LT(english.compare("apple", "Banana"), 0);
  // Accents must not outweigh letters: c before z decides here, whereas plain byte order would put
  // é after e.
  EXPECT_LT(english.compare("éclair", "ezra"), 0);
  EXPECT_EQ(english.compare("a", "a"), 0);
  // Everything else shares the last section, "#".
  EXPECT_EQ(titles.back(), "#");
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "#"), 1);
  for (const char* other : {"", "1999", "夜曲", "!"}) EXPECT_EQ(english.sectionOf(other), titles.size() - 1) << other;
}
