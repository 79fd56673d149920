/*
 * Checks three stages of ASS subtitle parsing on literal strings: reading column names from the
 * header, splitting an event line into that many fields, and stripping override blocks from text.
 * The cases share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include "platform/media/mvMovieSubtitleASSParser.h"

using P = mvMovieSubtitleASSParser;

TEST(AssParser, EventFormatFieldsAreReadFromTheEventsSection) {
  const std::string header =
      "[Script Info]\nFormat: Not, These\n\n[Events]\n"
      "Format: Layer, Start,End ,\tStyle, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";
  // The earlier Format line is a decoy: ten names come back only if the search starts at [Events].
  // Padding and the trailing \r must go too, or "End", "Style" and "Text" would not match.
  auto fields = P::parseEvents(header);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 10u);
  EXPECT_EQ((*fields)[0], "Layer");
  EXPECT_EQ((*fields)[2], "End");
  EXPECT_EQ((*fields)[3], "Style");
  EXPECT_EQ(fields->back(), "Text");

  EXPECT_FALSE(P::parseEvents("[Script Info]\nFormat: a, b\n"));       // no events section
  EXPECT_FALSE(P::parseEvents("[Events]\nDialogue: 0\n"));             // no format line
  EXPECT_FALSE(P::parseEvents("[Events]\nFormat: Layer, Text"));       // no end of line
}

TEST(AssParser, TheTextFieldRunsToTheEndOfTheLine) {
  struct Case {
    std::string line;
    int fields;
    std::vector<std::string> expected;
  } cases[] = {
      {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello, world", 10,
       {" 0", "0:00:01.00", "0:00:02.00", "Default", "", "0", "0", "0", "", "Hello, world"}},
      {"Dialogue: 0,a,b,S,,0,0,0,,One\\Ntwo, three\n", 10,
       {" 0", "a", "b", "S", "", "0", "0", "0", "", "One\ntwo, three"}},
      {"Dialogue: 0,a,b", 10, {" 0", "a", "b"}},  // fewer fields than asked
  };
  for (const auto& c : cases) {
    // With 10 fields, only the first nine commas split, so "Hello, world" stays whole. Values keep
    // their spaces (" 0"), \N becomes a newline, and short lines are not padded.
    auto fields = P::parseDialogueNumFields(c.line, c.fields);
    ASSERT_TRUE(fields) << c.line;
    EXPECT_EQ(*fields, c.expected) << c.line;
  }
  EXPECT_FALSE(P::parseDialogueNumFields("Comment: 0,a,b,S,,0,0,0,,x", 10));
  // Lines as the decoding library hands them out, without the prefix.
  auto library = P::parseFields("3,0,Default,,0,0,0,,Hi, there\\Nyou", 9);
  // Nine fields means eight splits, leaving the comma in "Hi, there".
  ASSERT_EQ(library.size(), 9u);
  EXPECT_EQ(library.back(), "Hi, there\nyou");
}

TEST(AssParser, OverrideBlocksAreRemoved) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\\b1}Bold{\\b0} plain", "Bold plain"},
      {"Hello {\\i1}world{\\i0}", "Hello world"},
      {"no blocks, at all", "no blocks, at all"},
      {"{\\pos(10,20)}{\\an8}Top", "Top"},
      {"kept {\\b1 unterminated", "kept "},
      {"{plain braces} stay", "{plain braces} stay"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // A block needs a backslash right after the brace; an unclosed one swallows the remaining
    // text.
    EXPECT_EQ(P::removeCommandsFromEventText(c.text), c.expected) << c.text;
  }
}
