/*
 * Draws a day heading whose two lines adapt to the measured width of the date and to the row's
 * width, recomputed at each layout.
 */
#include "app/screens/history/BWHistorySection.h"

#include <algorithm>

#include "app/screens/history/BWHistoryCell.h"

namespace ui = platform::ui;

void BWHistorySection::awakeFromNib() {
  TableViewCell::awakeFromNib();
  setBackgroundColor(ui::Color::clear());
  for (const auto& line : {lineLeft.lock(), lingRight.lock()}) {
    if (line) line->setBackgroundPattern(BWHistoryImageNamed("bg_dot"));
  }
}

void BWHistorySection::draw(ui::Painter&, const ui::Rect&) {}

void BWHistorySection::setTitle(const std::string& title) {
  mTitle = title;
  if (auto label = lblTitle.lock()) label->setText(title);
  // A new date may have another width, which moves the inner ends of the lines.
  setNeedsLayout();
}

void BWHistorySection::layoutSubviews() {
  TableViewCell::layoutSubviews();
  auto label = lblTitle.lock();
  auto left = lineLeft.lock();
  auto right = lingRight.lock();
  if (!label || !left || !right) return;
  // Measured by the engine that draws the label, so the lines end exactly 10 points from the
  // date as it shows.
  const double w = mTitle.empty() ? 0 : label->sizeThatFits({0, 0}).width;
  const double c = bounds().size.width / 2;
  const ui::Rect l = left->frame();
  // With a 320-wide row, a date 80 wide and the left line at 12, this gives 160 - 40 - 10 - 12 =
  // 98, so the lines span 12 to 110 and 210 to 308. A date too wide leaves them at zero width.
  const double width = std::max(0.0, c - w / 2 - kGap - l.minX());
  left->setFrame({l.minX(), l.minY(), width, l.size.height});
  const ui::Rect r = right->frame();
  right->setFrame({c + w / 2 + kGap, r.minY(), width, r.size.height});
}
