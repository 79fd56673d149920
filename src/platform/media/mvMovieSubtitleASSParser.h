// Reading of the styled subtitle format's texts: the field names of its event lines, the
// fields of one event line, and the dialogue text without its override blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

class mvMovieSubtitleASSParser {
 public:
  // The field names after "Format:" in the "[Events]" section of a header, trimmed of
  // spaces and tabs; nullopt when the section, the line or its end is missing.
  static std::optional<std::vector<std::string>> parseEvents(const std::string& header);

  // The fields of a "Dialogue:" line, at most numFields of them; the last runs to the end of
  // the line, commas included (the text is the last field and may hold commas). "\N" in a
  // field becomes a line break. nullopt unless the line begins with "Dialogue:".
  static std::optional<std::vector<std::string>> parseDialogueNumFields(const std::string& line,
                                                                        int numFields);

  // The same cutting for an event line without the "Dialogue:" prefix, as the decoding
  // library hands them out ("ReadOrder,Layer,Style,...,Text").
  static std::vector<std::string> parseFields(const std::string& fields, int numFields);

  // The text outside "{\...}" override blocks, without leading spaces and tabs. Stops at
  // an unterminated block.
  static std::string removeCommandsFromEventText(const std::string& text);
};
