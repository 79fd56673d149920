// A font as the drawing library picks it by family and weight (through fontconfig), measured
// line by line without the text engine's shaping: the quick measure of text for layouts that
// only need its room (platform/image/TextMeasure.h). Any thread; each measurer is its own.
#pragma once

#include <string>

#include "platform/image/TextMeasure.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

class FontMeasurer {
 public:
  // A size of 0 or less measures at 1 pixel.
  explicit FontMeasurer(const platform::Font& font);
  ~FontMeasurer();
  FontMeasurer(const FontMeasurer&) = delete;
  FontMeasurer& operator=(const FontMeasurer&) = delete;

  // How far the text advances on one line, in pixels (0 for no text).
  double width(const std::string& text);
  // The font's line height, in pixels.
  double lineHeight() const { return mLineHeight; }

 private:
  cairo_surface_t* mSurface;
  cairo_t* mCr;
  double mLineHeight = 0;
};

// Frees what the drawing library keeps for the process (its font faces among them). Only at
// the end of the process, when nothing measures or draws any more.
void releaseDrawingCaches();

}  // namespace platform::ui
