/*
 * Handles taps on the three tabs and passes the results to the delegate. A title tap goes through
 * setSelectedIndexAnimated, which stores the new index at once, slides the arrow, and restyles the
 * tabs and tells the delegate when the slide ends. A checkbox tap flips the box and asks the
 * delegate to select or deselect everything in that tab. Changes made from code without animation,
 * and ticks set through setCheckedWithIndex or deselectAll, are not reported, so an owner can sync
 * the bar without hearing its own change back.
 */
#include "app/screens/picker/BWMediaTypeBar.h"

#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/views/BWAccentColor.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

// Each button's tag carries its tab number, which the click handlers subtract back out: title 2
// gets tag 2002. The handlers hold the bar weakly, because the bar owns the buttons and a strong
// capture would form a cycle that keeps it alive.
void BWMediaTypeBar::awakeFromNib() {
  View::awakeFromNib();
  std::weak_ptr<ui::View> weak = weak_from_this();
  for (uint32_t i = 0; i < kTabs && i < checkboxes.size() && i < titleButtons.size(); ++i) {
    auto& box = checkboxes[i];
    box->setTag(kCheckboxTagBase + static_cast<int>(i));
    box->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
      if (auto self = std::static_pointer_cast<BWMediaTypeBar>(weak.lock()))
        self->clickCheckbox(sender);
    });
    auto& title = titleButtons[i];
    title->setTag(kTitleTagBase + static_cast<int>(i));
    title->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
      if (auto self = std::static_pointer_cast<BWMediaTypeBar>(weak.lock()))
        self->clickTitle(sender);
    });
    title->setTitle(BWLocalizedString("picker_tab_" + std::to_string(i)), ui::StateNormal);
  }
  // The interface file places the arrow under tab 1; moving to tab 0 brings it 112 points left.
  mSelectedIndex = 1;
  // The index was set to 1 just before because the field starts at 0, and a request for tab 0
  // would then return early, leaving the arrow unmoved and the tabs unstyled.
  setSelectedIndexAnimated(0, false);
}

// The arrow moves relative to where it stands, so mSelectedIndex must match its position: from tab
// 0 to tab 2 it goes 2 * 112 = 224 points right. The indexes become doubles before the
// subtraction, since 0 - 1 in uint32_t would wrap to a huge distance.
void BWMediaTypeBar::setSelectedIndexAnimated(uint32_t index, bool animated) {
  if (index == mSelectedIndex) return;
  const uint32_t old = mSelectedIndex;
  mSelectedIndex = index;
  auto arrow = imgArrow.lock();
  ui::Point target;
  if (arrow) {
    target = arrow->center();
    target.x += (double(index) - double(old)) * kTabWidth;
  }
  if (animated) {
    std::weak_ptr<ui::View> weak = weak_from_this();
    ui::animate(
        kMoveDuration,
        [arrow, target] {
          if (arrow) arrow->setCenter(target);
        },
        [weak, index](bool) {
          if (auto self = std::static_pointer_cast<BWMediaTypeBar>(weak.lock()))
            self->updateUiUpdateDelegate(index, true);
        });
  } else {
    if (arrow) arrow->setCenter(target);
    updateUiUpdateDelegate(index, false);
  }
}

// Ticked boxes stay visible on every tab but use a different image on the current one, while an
// unticked box has an image only on the current tab. The images therefore have to be set again at
// each tab change.
void BWMediaTypeBar::updateUiUpdateDelegate(uint32_t index, bool updateDelegate) {
  for (uint32_t i = 0; i < kTabs; ++i) {
    const bool current = i == index;
    if (i < titleButtons.size()) titleButtons[i]->setSelected(current);
    if (i < checkboxes.size()) {
      auto& box = checkboxes[i];
      box->setImage(current ? ui::UiImage::named("ic_cbx_normal") : nullptr, ui::StateNormal);
      box->setImage(ui::UiImage::named(current ? "ic_cbx_selected" : "ic_cbx_right"),
                    ui::StateSelected);
    }
  }
  if (updateDelegate) {
    if (auto d = delegate.lock()) d->mediaTypeBarSelectedChanged(index);
  }
}

// Changes the tick without calling the delegate; an index beyond the boxes is ignored.
void BWMediaTypeBar::setCheckedWithIndex(bool checked, uint32_t index) {
  if (index < checkboxes.size()) checkboxes[index]->setSelected(checked);
}

bool BWMediaTypeBar::isCheckedWithIndex(uint32_t index) const {
  return index < checkboxes.size() && checkboxes[index]->selected();
}

void BWMediaTypeBar::deselectAll() {
  for (auto& box : checkboxes) box->setSelected(false);
}

// A tap on another tab's box is dropped before anything changes. The old state is read first and
// the box flipped before the delegate is called, so the delegate already sees the new tick in
// isCheckedWithIndex.
void BWMediaTypeBar::clickCheckbox(ui::Control& checkbox) {
  const int i = checkbox.tag() - kCheckboxTagBase;
  if (i < 0 || static_cast<uint32_t>(i) != mSelectedIndex) return;
  const bool was = checkbox.selected();
  checkbox.setSelected(!was);
  auto d = delegate.lock();
  if (!d) return;
  if (was) {
    d->mediaTypeBarDeselectAll(static_cast<uint32_t>(i));
  } else {
    d->mediaTypeBarSelectAll(static_cast<uint32_t>(i));
  }
}

void BWMediaTypeBar::clickTitle(ui::Control& title) {
  const int i = title.tag() - kTitleTagBase;
  if (i >= 0) setSelectedIndexAnimated(static_cast<uint32_t>(i), true);
}

void BWRegisterMediaTypeBarNib() {
  ui::Storyboard::shared().registerNib(BWMediaTypeBar::kNibName, [](void*) {
    const double w = BWMediaTypeBar::kTabWidth;
    auto bar = std::make_shared<BWMediaTypeBar>(ui::Rect{0, 0, 3 * w, 44});
    bar->setOutlet("mediaTypeBar");
    bar->setBackgroundColor(ui::Color::white());
    auto panel = std::make_shared<ui::View>(ui::Rect{0, 0, 3 * w, 43});
    bar->addSubview(panel);
    bar->panel = panel;
    for (int i = 0; i < 3; ++i) {
      // Within its 112 points a tab has a 4-point margin, a 40-point box, a 64-point title and 4
      // points left over: tab 1 has its box at 116 and its title from 156 to 220.
      auto box = std::make_shared<ui::Button>(ui::Rect{w * i + 4, 2, 40, 40});
      box->setOutlet("checkbox" + std::to_string(i));
      box->setImage(ui::UiImage::named("ic_checkbox_checked"), ui::StateSelected);
      panel->addSubview(box);
      bar->checkboxes.push_back(box);
      auto title = std::make_shared<ui::Button>(ui::Rect{w * i + 44, 2, w - 48, 40});
      title->setOutlet("titleButton" + std::to_string(i));
      title->setTitleColor(ui::Color::rgb(150, 150, 150), ui::StateNormal);
      title->setTitleColor(BWAccentColor(), ui::StateSelected);
      panel->addSubview(title);
      bar->titleButtons.push_back(title);
    }
    auto arrowImage = ui::UiImage::named("ic_arrow_blue");
    auto arrow = std::make_shared<ui::ImageView>(arrowImage);
    const ui::Size a = arrowImage->size();
    // Under tab 1 in the file; awakeFromNib moves it to tab 0.
    arrow->setFrame({w * 1.5 - a.width, 43 - a.height, a.width, a.height});
    arrow->setOutlet("imgArrow");
    bar->addSubview(arrow);
    bar->imgArrow = arrow;
    return std::vector<std::shared_ptr<ui::View>>{bar};
  });
}
