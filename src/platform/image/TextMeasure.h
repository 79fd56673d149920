// Measures how much room a text takes when drawn in a font (the drawing library's own choice of
// font through fontconfig, platform/ui/draw/FontMeasurer.h).
#pragma once

#include <string>

namespace platform {

struct Font {
  std::string family = "Sans";
  double size = 17.0;  // pixels
  bool bold = false;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// The size of the text drawn on one line (line feeds are not broken); whole pixels.
Size measureTextLine(const std::string& text, const Font& font);

// The size of the text laid out within the box: lines broken at line feeds and, where a
// line is wider than the box, between words (inside a word when one word is too wide).
// The height covers the lines that fit the box's height (at least one); a width or
// height of 0 or less leaves that direction unbounded. Whole pixels.
Size measureText(const std::string& text, const Font& font, Size box);

// Frees the font caches that measuring fills (they otherwise live until the process
// ends). Only at the end of the process, when nothing measures or draws any more.
void releaseTextMeasureCaches();

}  // namespace platform
