// A wide window keeps each screen readable. A list, a form or a column of commands keeps to a
// column of at most a readable width, centred in the screen, where a phone's screen would use
// its whole width; bars (title bars, tool bars, banners) still span the window, what is in them
// keeps to the column. A grid of pictures adds columns as the width grows: its cells and gaps
// keep their size, and what is left over of a column is a margin at either side.
#pragma once

#include <algorithm>
#include <cmath>

// The widest a list's or a form's column grows (points).
constexpr double kBWReadableWidth = 640;

struct BWColumn {
  double x = 0;
  double width = 0;
  double maxX() const { return x + width; }
};

// The column of a screen `width` points wide: the whole width up to `widest`, centred beyond.
inline BWColumn BWReadableColumn(double width, double widest = kBWReadableWidth) {
  const double w = std::max(0.0, std::min(width, widest));
  return {(width - w) / 2, w};
}

// The margin at either side of a grid `width` points wide of cells `cell` points wide with
// `gap` between them: as many columns as fit, the width left over split between the sides.
inline double BWGridMargin(double width, double cell, double gap) {
  const double columns = std::max(1.0, std::floor((width + gap) / (cell + gap)));
  return std::max(0.0, (width - columns * cell - (columns - 1) * gap) / 2);
}
