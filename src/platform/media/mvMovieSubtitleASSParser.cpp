/*
 * Cuts subtitle event lines into fields and strips override blocks from dialogue text, by plain
 * string searches that keep no state between calls. parseDialogueNumFields only checks and removes
 * the prefix, then leaves the cutting to parseFields, so both forms of event line follow the same
 * rules. Fields keep their override blocks until the text is passed to
 * removeCommandsFromEventText.
 */
#include "platform/media/mvMovieSubtitleASSParser.h"

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string withLineBreaks(std::string field) {
  // The two characters shrink to one, so the search resumes just behind the new line break.
  for (size_t at = field.find("\\N"); at != std::string::npos; at = field.find("\\N", at + 1)) {
    field.replace(at, 2, "\n");
  }
  return field;
}

}  // namespace

std::optional<std::vector<std::string>> mvMovieSubtitleASSParser::parseEvents(
    const std::string& header) {
  const size_t events = header.find("[Events]");
  if (events == std::string::npos) return std::nullopt;
  // Searched from the section's start, because the styles section before it has a "Format:" line
  // of its own.
  const size_t format = header.find("Format:", events);
  if (format == std::string::npos) return std::nullopt;
  const size_t begin = format + 7;
  const size_t end = header.find('\n', begin);
  if (end == std::string::npos) return std::nullopt;
  std::string line = header.substr(begin, end - begin);
  // Headers with CRLF line ends leave a carriage return, which trimmed() would keep on the last
  // name.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> names;
  size_t from = 0;
  while (true) {
    const size_t comma = line.find(',', from);
    names.push_back(trimmed(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

std::vector<std::string> mvMovieSubtitleASSParser::parseFields(const std::string& fields,
                                                               int numFields) {
  std::vector<std::string> pieces;
  if (numFields <= 0) return pieces;
  std::string line = fields;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t from = 0;
  // With numFields 3, "0,1,Hi, you" gives "0", "1" and "Hi, you": the third piece no longer looks
  // for a comma. A line with too few commas gives fewer pieces, and an empty one gives a single
  // empty piece.
  while (static_cast<int>(pieces.size()) < numFields) {
    const bool last = static_cast<int>(pieces.size()) == numFields - 1;
    const size_t comma = last ? std::string::npos : line.find(',', from);
    if (comma == std::string::npos) {
      pieces.push_back(withLineBreaks(line.substr(from)));
      break;
    }
    pieces.push_back(withLineBreaks(line.substr(from, comma - from)));
    from = comma + 1;
  }
  return pieces;
}

std::optional<std::vector<std::string>> mvMovieSubtitleASSParser::parseDialogueNumFields(
    const std::string& line, int numFields) {
  static const std::string kPrefix = "Dialogue:";
  if (line.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return parseFields(line.substr(kPrefix.size()), numFields);
}

std::string mvMovieSubtitleASSParser::removeCommandsFromEventText(const std::string& text) {
  std::string out;
  // Leading white space of the text goes; white space after a block stays, or the words
  // on both sides of a block would run together.
  size_t at = text.find_first_not_of(" \t");
  // Blank text leaves `at` at npos, so the loop is skipped and the result is empty. "{\i1}Hi{\i0}
  // you" becomes "Hi you"; a brace without a backslash behind it stays as text.
  while (at < text.size()) {
    const size_t block = text.find("{\\", at);
    out += text.substr(at, block == std::string::npos ? std::string::npos : block - at);
    if (block == std::string::npos) break;
    const size_t close = text.find('}', block + 2);
    if (close == std::string::npos) break;  // an unterminated block ends the text
    at = close + 1;
  }
  return out;
}
