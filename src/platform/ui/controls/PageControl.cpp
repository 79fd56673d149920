/*
 * Keeps a page count and a current page within it, and draws them as a centred row of dots that
 * takes no touches.
 */
#include "platform/ui/controls/PageControl.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

PageControl::PageControl(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void PageControl::setNumberOfPages(int pages) {
  mPages = std::max(0, pages);
  // Clamps the current page again, since the count may have shrunk below it.
  setCurrentPage(mCurrent);
}

void PageControl::setCurrentPage(int page) {
  mCurrent = mPages == 0 ? 0 : std::clamp(page, 0, mPages - 1);
  setNeedsDisplay();
}

void PageControl::draw(Painter& p, const Rect& bounds) {
  View::draw(p, bounds);
  if (mPages == 0 || (hidesForSinglePage && mPages == 1)) return;
  const double width = mPages * kDotSize + (mPages - 1) * kDotSpacing;
  // Five pages span 5 * 7 + 4 * 9 = 71, so the first dot's centre is 32 left of the middle.
  double x = bounds.midX() - width / 2 + kDotSize / 2;
  const double y = bounds.midY();
  for (int i = 0; i < mPages; ++i, x += kDotSize + kDotSpacing) {
    const Color& c = i == mCurrent ? currentPageIndicatorTintColor : pageIndicatorTintColor;
    p.setColor(c);
    p.addArc(x, y, kDotSize / 2, 0, 2 * M_PI);
    p.fill();
  }
}

std::string PageControl::textContent() const {
  // Counts from one for the reader; no pages give "0/0".
  return std::to_string(mCurrent + (mPages ? 1 : 0)) + "/" + std::to_string(mPages);
}

}  // namespace platform::ui
