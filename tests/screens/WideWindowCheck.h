// The check the screens' tests share for a wide window: a list, a form or a row of buttons keeps
// to the readable column, no wider than it and centred in the window.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/ui/BWWideWindow.h"
#include "platform/ui/view/View.h"

namespace screen_gallery {

// `view`, in the window's coordinates, is at most the readable width and centred in a window
// `windowWidth` points wide (at a phone's width: the whole width, which is centred too).
inline ::testing::AssertionResult keepsToReadableColumn(const platform::ui::View* view,
                                                        double windowWidth) {
  if (!view) return ::testing::AssertionFailure() << "no view";
  const platform::ui::Rect r = view->convertRectToView(view->bounds(), nullptr);
  std::ostringstream frame;
  frame << "x " << r.minX() << ", width " << r.size.width << " in a window " << windowWidth
        << " wide";
  if (r.size.width > kBWReadableWidth + 1e-6) {
    return ::testing::AssertionFailure() << "wider than the column: " << frame.str();
  }
  if (std::abs(r.midX() - windowWidth / 2) > 0.5) {
    return ::testing::AssertionFailure() << "not centred: " << frame.str();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace screen_gallery
