// Text drawn and measured as labels show it, by the one text engine (draw/TextLayout.h), so a
// label sized to fit its text draws that text in exactly that room. Text is plain text, never
// markup.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/draw/TextLayout.h"
#include "platform/ui/view/Geometry.h"

namespace platform::ui {

class Painter;

// The size the text takes when laid out at most `width` wide (0: unbounded), limited to the
// style's number of lines. In points, rounded up.
Size measureUiText(const std::string& text, const TextStyle& style, double width);

// The largest size, from the font's own down to `smallest` in half points, at which the text
// fits the width on one line; `smallest` when none does (the font's own when it is smaller).
double fittingFontSize(const std::string& text, Font font, double width, double smallest = 8);

// Draws the text into the rectangle (points), vertically centred as a label does; lines beyond
// the style's number or the rectangle's height are dropped, the last shown one ellipsized by
// the style's line break.
void drawUiText(Painter& painter, const std::string& text, const TextStyle& style,
                const Rect& rect);

// A text's layout kept between frames: laid out again only when the text, the style or the
// room change, so a label that is drawn again (scrolled, covered and uncovered) costs no
// shaping. Main thread.
class TextLayoutCache {
 public:
  TextLayoutCache() = default;
  TextLayoutCache(const TextLayoutCache&) = delete;
  TextLayoutCache& operator=(const TextLayoutCache&) = delete;

  // As drawUiText and measureUiText.
  void draw(Painter& painter, const std::string& text, const TextStyle& style, const Rect& rect);
  Size measure(const std::string& text, const TextStyle& style, double width);
  // Layouts made since the cache was (tests).
  std::size_t layoutsMade() const { return mMade; }

 private:
  struct Entry {
    TextLayout layout;
    std::string text;
    TextStyle style;
    double width = -1, height = -1;
  };
  const TextLayout& get(Entry& e, const std::string& text, const TextStyle& style, double width,
                        double height);
  Entry mDraw, mMeasure;
  std::size_t mMade = 0;
};

// Whether every character of the text has a glyph in the fonts the engine uses.
bool allGlyphsAvailable(const std::string& text, const Font& font);

// How the text sits in the rectangle as drawUiText lays it out: whether all of it shows, and
// whether the engine cut it short with "…".
struct TextFit {
  bool fits = true;
  bool ellipsized = false;
};
TextFit fitOfUiText(const std::string& text, const TextStyle& style, const Rect& rect);

// The fonts the engine draws the text's runs in, as "Family Style" ("DejaVu Sans Bold"), in
// the order of the runs, for tests and diagnostics.
std::vector<std::string> fontsUsed(const std::string& text, const Font& font);

}  // namespace platform::ui
