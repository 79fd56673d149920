/*
 * Builds a tab for each title, a label with a select-all checkbox beside it except on the file
 * tab, and hands them to BWTabView, which places them and slides the arrow. The bar is its own tab
 * delegate: a tap goes through the base class to tabViewSelected, which restyles the tabs and
 * passes the index on to the bar's delegate. Pairs and child views share one index, which is also
 * the tag of box and label, so they must be filled together.
 */
#include "app/screens/picker/BWTypeTabBar.h"

#include <cfloat>

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/views/BWAccentColor.h"

namespace ui = platform::ui;

void BWTypeTabBar::setupUi() {
  const std::string fileTitle = BWLocalizedString("content_type_file");
  mViewPairs.clear();
  childViews.clear();
  const platform::Font font{"Sans", kFontSize, false};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string& title = titles[i];
    std::shared_ptr<ui::Button> box;
    double x0 = 0;
    // The file tab is known by its localized title. Its pair keeps a null box, which is why code
    // that uses a box tests it first.
    if (title != fileTitle) {
      box = std::make_shared<ui::Button>(ui::Rect{0, 0, kCheckboxSide, kCheckboxSide});
      box->setOutlet("checkbox" + std::to_string(i));
      box->setImage(ui::UiImage::named("ic_cbx_normal"), ui::StateNormal);
      box->setImage(ui::UiImage::named("ic_cbx_selected"), ui::StateHighlighted);
      box->setImage(ui::UiImage::named("ic_checkbox_checked"), ui::StateSelected);
      box->setImage(ui::UiImage::named("ic_cbx_disabled"), ui::StateDisabled);
      std::weak_ptr<ui::View> weak = weak_from_this();
      box->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
        auto self = std::static_pointer_cast<BWTypeTabBar>(weak.lock());
        if (self) self->handleCheckBoxClick(static_cast<ui::Button&>(sender));
      });
      box->setHidden(true);
      box->setTag(static_cast<int>(i));
      x0 = kCheckboxSide;
    }
    const double tw = BWString::fitSizeWithFont(title, font, {FLT_MAX, kTabHeight}).width;
    auto label = std::make_shared<ui::Label>(ui::Rect{x0, 0, tw, kTabHeight});
    label->setOutlet("tabTitle" + std::to_string(i));
    label->setFont(font);
    label->setTextColor(ui::Color::rgb(170, 170, 170));
    label->setHighlightedTextColor(BWAccentColor());
    label->setTag(static_cast<int>(i));
    label->setText(title);
    label->setUserInteractionEnabled(false);
    auto container = std::make_shared<ui::View>(ui::Rect{0, 0, x0 + tw, kTabHeight});
    if (box) container->addSubview(box);
    container->addSubview(label);
    childViews.push_back(container);
    mViewPairs.emplace_back(box, label);
  }
  tabViewDelegate = std::dynamic_pointer_cast<BWTabViewDelegate>(shared_from_this());
  // Has to come last: the base wraps the child views in controls and places them at once, calling
  // back into fitTabs, so both lists must be complete by then.
  BWTabView::setupUi();
}

// Bounds are set and not frames because the base reads the width from them and then centres each
// tab itself. A compact checkbox gets narrower but keeps its height.
void BWTypeTabBar::sizeTabs(double fontSize, double checkboxSide) {
  const platform::Font font{"Sans", fontSize, false};
  for (std::size_t i = 0; i < mViewPairs.size() && i < childViews.size(); ++i) {
    const auto& box = mViewPairs[i].left();
    const auto& label = mViewPairs[i].right();
    const double x0 = box ? checkboxSide : 0;
    if (box) box->setFrame({0, 0, checkboxSide, kCheckboxSide});
    const double tw = BWString::fitSizeWithFont(label->text(), font, {FLT_MAX, kTabHeight}).width;
    label->setFont(font);
    label->setFrame({x0, 0, tw, kTabHeight});
    childViews[i]->setBounds({0, 0, x0 + tw, kTabHeight});
  }
}

// The total is counted as the base does, one gap and one width for each tab. The base tries its
// widest gap first, so the text shrinks through its whole range before a narrower gap is tried.
void BWTypeTabBar::fitTabs(double width, double gap) {
  auto needed = [&] {
    double total = 0;
    for (const auto& child : childViews) total += gap + child->bounds().size.width;
    return total;
  };
  // An earlier call may have left the tabs small, so they go back to full size first; otherwise
  // they would not grow again in a wider window.
  sizeTabs(kFontSize, kCheckboxSide);
  if (needed() <= width) return;
  // The first pass keeps the full font and narrows just the checkboxes; after that the font drops
  // by half a point a time.
  for (double size = kFontSize; size >= kSmallestFontSize; size -= 0.5) {
    sizeTabs(size, kCompactCheckboxSide);
    if (needed() <= width) return;
  }
  // Still too wide at the smallest: the strip scrolls.
}

// Null for the file tab and for an index past the end, so checking such a tab does nothing and
// asking about it gives false.
ui::Button* BWTypeTabBar::checkbox(uint32_t index) const {
  return index < mViewPairs.size() ? mViewPairs[index].left().get() : nullptr;
}

void BWTypeTabBar::setCheckedWithIndex(bool checked, uint32_t index) {
  if (auto* box = checkbox(index)) box->setSelected(checked);
}

bool BWTypeTabBar::isCheckedWithIndex(uint32_t index) const {
  auto* box = checkbox(index);
  return box && box->selected();
}

void BWTypeTabBar::deselectAll() {
  for (const auto& pair : mViewPairs) {
    if (pair.left()) pair.left()->setSelected(false);
  }
}

// The labels change at once, while with animation currentIndex follows when the arrow arrives.
void BWTypeTabBar::setCurrentIndexAnimated(uint32_t index, bool animated) {
  BWTabView::setCurrentIndexAnimated(index, animated);
  updateCurrentIndex(index);
}

// A box shows while its tab is current or while it is checked, so a checked type stays marked
// after another tab is chosen, with a different picture.
void BWTypeTabBar::updateCurrentIndex(uint32_t index) {
  for (std::size_t i = 0; i < mViewPairs.size(); ++i) {
    const bool current = i == index;
    if (const auto& label = mViewPairs[i].right()) label->setHighlighted(current);
    if (const auto& box = mViewPairs[i].left()) {
      box->setHidden(!(box->selected() || current));
      box->setImage(ui::UiImage::named(current ? "ic_cbx_selected" : "ic_cbx_right"),
                    ui::StateSelected);
    }
  }
}

// Reached from a tap only; a change made in code restyles the tabs without telling the delegate.
void BWTypeTabBar::tabViewSelected(BWTabView&, uint32_t index) {
  updateCurrentIndex(index);
  if (auto d = delegate.lock()) d->typeTabBarSelectedChanged(*this, index);
}

void BWTypeTabBar::handleCheckBoxClick(ui::Button& checkbox) {
  const auto index = static_cast<uint32_t>(checkbox.tag());
  // Only the current tab's checkbox acts.
  if (index != currentIndex()) return;
  // The old state picks the message, and the box is flipped before it is sent, so the delegate
  // already reads the new state.
  const bool wasChecked = checkbox.selected();
  checkbox.setSelected(!wasChecked);
  auto d = delegate.lock();
  if (!d) return;
  if (wasChecked) {
    d->typeTabBarDeselectAll(*this, index);
  } else {
    d->typeTabBarSelectAll(*this, index);
  }
}
