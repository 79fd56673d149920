/*
 * Draws a rounded strip of equally wide tab buttons with a coloured background that slides behind
 * the selected one. setupUi builds the views from the titles, and layoutSubviews places them again
 * and refits the fonts whenever the size changes. A tap goes through clickButton to
 * setSelectedIndexAnimation, which stores the index at once but switches the button states and
 * tells the delegate only after the move.
 */
#include "app/screens/picker/BWPickerTabView.h"

#include <algorithm>

#include "app/foundation/utils/BWUtils.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/views/BWAccentColor.h"
#include "platform/ui/text/Text.h"
#include "platform/ui/view/Animation.h"

namespace ui = platform::ui;

namespace {
// The platform's standard label and button font sizes.
constexpr double kStandardLabelSize = 17;
constexpr double kStandardButtonSize = 15;
// Kept free on both sides of a title, so a button loses 8 points of its width to it.
constexpr double kTitlePadding = 4;
}  // namespace

void BWPickerTabView::awakeFromNib() {
  View::awakeFromNib();
  setupUi();
}

// Counts the buttons actually built, not the titles: three buttons in a strip 300 wide get 100
// each.
double BWPickerTabView::buttonWidth() const {
  // A bar without titles has no buttons to share its width.
  return mButtons.empty() ? bounds().size.width : bounds().size.width / double(mButtons.size());
}

// Reads titles once to make the buttons, so the titles have to be set before it runs.
void BWPickerTabView::setupUi() {
  const ui::Rect b = bounds();
  const double h = b.size.height;
  const double w = titles.empty() ? b.size.width : b.size.width / double(titles.size());
  setClipsToBounds(false);
  mContainer = std::make_shared<ui::View>(ui::Rect{0, 0, b.size.width, h});
  mContainer->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // The container cuts off the square corners of the sliding background at the strip's round ends.
  mContainer->setClipsToBounds(true);
  mContainer->setBackgroundColor(ui::Color::rgb(246, 246, 246));
  mContainer->setCornerRadius(h / 2);
  addSubview(mContainer);
  mBackgroundView = std::make_shared<ui::View>(ui::Rect{w * mSelectedIndex, 0, w, h});
  mBackgroundView->setOutlet("tabBackground");
  mBackgroundView->setBackgroundColor(BWAccentColor());
  mBackgroundView->setUserInteractionEnabled(false);
  // Added before the buttons, so the coloured background lies beneath their titles.
  mContainer->addSubview(mBackgroundView);
  mButtons.clear();
  const double size = BWUtils::isPad() ? 1.5 * kStandardButtonSize : kStandardButtonSize;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto button = std::make_shared<ui::Button>(ui::Rect{w * double(i), 0, w, h});
    button->setOutlet("tabButton" + std::to_string(i));
    button->setTitle(titles[i], ui::StateNormal);
    button->setTitleColor(BWAccentColor(), ui::StateNormal);
    button->setTitleColor(ui::Color::white(), ui::StateHighlighted);
    button->setTitleColor(ui::Color::white(), ui::StateSelected);
    button->setFont(platform::Font{"Sans", size, false});
    // clickButton subtracts the same base to get the index back.
    button->setTag(kButtonTagBase + static_cast<int>(i));
    button->setSelected(i == mSelectedIndex);
    button->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    // The strip owns the button and the button owns this action; a strong pointer here would close
    // a circle and keep the strip alive for good.
    std::weak_ptr<ui::View> weak = weak_from_this();
    button->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
      if (auto self = std::static_pointer_cast<BWPickerTabView>(weak.lock()))
        self->clickButton(sender);
    });
    mContainer->addSubview(button);
    mButtons.push_back(button);
  }
  setCornerRadius(h / 2);
  fitTitles();
}

// Shrinks each title on its own until it fits its button. It starts from the full size every time,
// so titles grow back when the strip gets wider.
void BWPickerTabView::fitTitles() {
  const double base = BWUtils::isPad() ? 1.5 * kStandardButtonSize : kStandardButtonSize;
  // Off the pad this is 15 * 10 / 17, about 8.8; on the pad, where the base is 22.5, about 13.2.
  const double smallest = base * 10 / kStandardLabelSize;
  const double room = buttonWidth() - 2 * kTitlePadding;
  for (std::size_t i = 0; i < mButtons.size() && i < titles.size(); ++i) {
    double size = base;
    ui::TextStyle style;
    style.font = platform::Font{"Sans", size, false};
    while (size > smallest && ui::measureUiText(titles[i], style, 0).width > room) {
      // Steps down by half a point but lands exactly on the smallest size: after 9 comes about
      // 8.8, not 8.5, and the loop ends. A title still too wide then keeps that size.
      size = std::max(smallest, size - 0.5);
      style.font.size = size;
    }
    mButtons[i]->setFont(style.font);
  }
}

void BWPickerTabView::layoutSubviews() {
  View::layoutSubviews();
  const double w = buttonWidth();
  const double h = bounds().size.height;
  if (mContainer) {
    mContainer->setFrame({0, 0, bounds().size.width, h});
    mContainer->setCornerRadius(h / 2);
  }
  // mSelectedIndex already holds the new tab during a slide, so a layout in that time puts the
  // background at its destination.
  if (mBackgroundView) mBackgroundView->setFrame({w * mSelectedIndex, 0, w, h});
  for (std::size_t i = 0; i < mButtons.size(); ++i) mButtons[i]->setFrame({w * double(i), 0, w, h});
  setCornerRadius(h / 2);
  fitTitles();
}

// Asking for the current index does nothing, so the delegate hears of real changes only. Going
// from tab 0 to tab 2 in a strip 300 wide with three titles moves the background from x 0 to x
// 200.
void BWPickerTabView::setSelectedIndexAnimation(uint32_t index, bool animated) {
  if (index == mSelectedIndex) return;
  const uint32_t old = mSelectedIndex;
  mSelectedIndex = index;
  const double w =
      titles.empty() ? bounds().size.width : bounds().size.width / double(titles.size());
  const double h = bounds().size.height;
  auto background = mBackgroundView;
  auto moving = [background, w, h, index] {
    if (background) background->setFrame({w * index, 0, w, h});
  };
  // The slide may end after the strip is gone; the weak pointer then makes finishing do nothing.
  std::weak_ptr<ui::View> weak = weak_from_this();
  auto finishing = [weak, old, index] {
    auto self = std::static_pointer_cast<BWPickerTabView>(weak.lock());
    if (!self) return;
    if (old < self->mButtons.size()) self->mButtons[old]->setSelected(false);
    if (index < self->mButtons.size()) self->mButtons[index]->setSelected(true);
    if (auto d = self->delegate.lock()) d->pickerTabViewSelected(index);
  };
  if (animated) {
    ui::animate(kSlideDuration, moving, [finishing](bool) { finishing(); });
  } else {
    // Without animation the delegate is called before this method returns, so a caller must have
    // its own state in order first.
    moving();
    finishing();
  }
}

void BWPickerTabView::clickButton(ui::Control& button) {
  setSelectedIndexAnimation(static_cast<uint32_t>(button.tag() - kButtonTagBase), true);
}

// Puts the strip into the page's readable column, less a margin on each side, and returns where
// the content below may start. That value does not depend on the strip being there, so the lists
// keep their place without it.
double BWPickerTabView::placeAtTop(const std::weak_ptr<BWPickerTabView>& strip,
                                   const platform::ui::Rect& page) {
  const double height = BWUtils::isPad() ? 1.5 * kHeight : kHeight;
  if (auto tabs = strip.lock()) {
    const BWColumn column = BWReadableColumn(page.size.width);
    tabs->setFrame(
        {column.x + kMargin, kMargin, std::max(0.0, column.width - 2 * kMargin), height});
  }
  return height + 2 * kMargin;
}
