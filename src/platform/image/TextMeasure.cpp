/*
 * Measures text by asking a font measurer, created anew in each call, for widths and line heights.
 * For a box, the text is split at line feeds, each paragraph is wrapped into a common list of
 * lines, and the result is the widest line and the height of the lines that fit. Results are
 * rounded up to whole pixels.
 */
#include "platform/image/TextMeasure.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/draw/FontMeasurer.h"

namespace platform {

namespace {

using Measurer = ui::FontMeasurer;

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequenceLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Breaks one paragraph into lines no wider than maxWidth.
void wrap(Measurer& m, const std::string& paragraph, double maxWidth,
          std::vector<std::string>* lines) {
  std::string line;
  std::size_t i = 0;
  while (i < paragraph.size()) {
    std::size_t end = paragraph.find(' ', i);
    std::string word = paragraph.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? paragraph.size() : end + 1;
    std::string candidate = line.empty() ? word : line + " " + word;
    // Greedy filling: a word joins the open line while the joined text, measured as a whole, still
    // fits.
    if (m.width(candidate) <= maxWidth) {
      line = candidate;
      continue;
    }
    if (!line.empty()) {
      lines->push_back(line);
      line.clear();
    }
    // A word wider than the box is cut between characters.
    std::string piece;
    for (std::size_t k = 0; k < word.size();) {
      // The clamp keeps a sequence cut off at the end of the word from running past it.
      std::size_t len = std::min(sequenceLength(static_cast<unsigned char>(word[k])), word.size() - k);
      std::string next = piece + word.substr(k, len);
      // An empty piece takes its character unmeasured, so a box narrower than one character still
      // gets one per line and the loop advances.
      if (!piece.empty() && m.width(next) > maxWidth) {
        lines->push_back(piece);
        piece = word.substr(k, len);
      } else {
        piece = next;
      }
      k += len;
    }
    // The tail of a cut word stays open, so following words can join it.
    line = piece;
  }
  // Pushed even when empty, so a blank paragraph counts as a line: "a\n\nb" gives three.
  lines->push_back(line);
}

}  // namespace

Size measureTextLine(const std::string& text, const Font& font) {
  Measurer m(font);
  return Size{std::ceil(m.width(text)), std::ceil(m.lineHeight())};
}

Size measureText(const std::string& text, const Font& font, Size box) {
  Measurer m(font);
  double maxWidth = box.width > 0 ? box.width : INFINITY;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    wrap(m, text.substr(start, end == std::string::npos ? std::string::npos : end - start), maxWidth,
         &lines);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  double widest = 0;
  for (const auto& line : lines) widest = std::max(widest, m.width(line));
  std::size_t count = lines.size();
  if (box.height > 0 && m.lineHeight() > 0) {
    auto fit = static_cast<std::size_t>(std::floor(box.height / m.lineHeight()));
    count = std::min(count, std::max<std::size_t>(1, fit));
  }
  return Size{std::ceil(std::min(widest, maxWidth)), std::ceil(count * m.lineHeight())};
}

void releaseTextMeasureCaches() {
  ui::releaseDrawingCaches();
  FcFini();
}

}  // namespace platform
