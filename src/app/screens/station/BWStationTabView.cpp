/*
 * Keeps a row of tab buttons in step with one selected index. setTitles builds the buttons and
 * tags each with its position; a tap reads that tag back, moves the selection through
 * setCurrentIndexAnimation and then tells selectedIndexBlock. Selecting from code takes the same
 * path but does not call the block. The selection shows only as a background image on the button.
 */
#include "app/screens/station/BWStationTabView.h"

#include "platform/ui/view/Animation.h"

namespace ui = platform::ui;

BWStationTabView::BWStationTabView(ui::Rect frame) : View(frame) {
  setBackgroundColor(ui::Color::white());
  mLine = std::make_shared<ui::View>(ui::Rect{0, frame.size.height - 1, frame.size.width, 1});
  mLine->setOutlet("line");
  mLine->setBackgroundColor(ui::Color::rgb(170, 170, 170));
  mLine->setUserInteractionEnabled(false);
  addSubview(mLine);
}

// The background image is read while the buttons are built, so it has to be set beforehand for the
// current tab to show it at once.
void BWStationTabView::setTitles(std::vector<std::string> titles) {
  mTitles = std::move(titles);
  for (auto& button : mButtons) button->removeFromSuperview();
  mButtons.clear();
  const ui::Rect b = bounds();
  // No titles, no buttons: nothing is divided by zero.
  const double width = mTitles.empty() ? 0 : b.size.width / static_cast<double>(mTitles.size());
  // Needs the strip to be held by a shared pointer already, so this cannot run from the
  // constructor. The weak copy keeps the buttons' actions from owning the strip that owns them.
  std::weak_ptr<ui::View> weak = shared_from_this();
  for (std::size_t i = 0; i < mTitles.size(); ++i) {
    auto button = std::make_shared<ui::Button>(
        ui::Rect{static_cast<double>(i) * width, 0, width, b.size.height});
    button->setTag(static_cast<int>(i));
    button->setOutlet("tab" + std::to_string(i));
    button->setTitle(mTitles[i]);
    button->setTitleColor(ui::Color::rgb(51, 51, 51));
    button->setFont(platform::Font{"Sans", 15, false});
    if (i == mCurrentIndex) button->setBackgroundImage(selectedBackgroundImage);
    button->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
      auto self = std::static_pointer_cast<BWStationTabView>(weak.lock());
      if (self) self->clickButton(static_cast<ui::Button&>(sender));
    });
    addSubview(button);
    mButtons.push_back(std::move(button));
  }
  // The buttons were added after the line and cover its strip at the bottom, so it is raised
  // again.
  bringSubviewToFront(mLine.get());
}

void BWStationTabView::setCurrentIndexAnimation(uint32_t index, bool animated) {
  if (index == mCurrentIndex || index >= mButtons.size()) return;
  const uint32_t old = mCurrentIndex;
  mCurrentIndex = index;
  auto change = [this, old, index] {
    // The old index may lie past the end if the titles were replaced by a shorter list; the new
    // one was checked on entry.
    if (old < mButtons.size()) mButtons[old]->setBackgroundImage(nullptr);
    mButtons[index]->setBackgroundImage(selectedBackgroundImage);
  };
  if (animated) {
    ui::animate(kAnimationSeconds, change, {}, this);
  } else {
    change();
  }
}

void BWStationTabView::clickButton(ui::Button& button) {
  if (button.tag() < 0 || static_cast<uint32_t>(button.tag()) == mCurrentIndex) return;
  const auto index = static_cast<uint32_t>(button.tag());
  // The index changes before the block runs, so a callback that asks for currentIndex gets the new
  // tab.
  setCurrentIndexAnimation(index, true);
  if (selectedIndexBlock) selectedIndexBlock(index);
}

// Shares the width anew after a resize: two tabs on a 320 wide strip get 160 each, at x = 0 and x
// = 160.
void BWStationTabView::layoutSubviews() {
  const ui::Rect b = bounds();
  mLine->setFrame({0, b.size.height - 1, b.size.width, 1});
  if (mButtons.empty()) return;
  const double width = b.size.width / static_cast<double>(mButtons.size());
  for (std::size_t i = 0; i < mButtons.size(); ++i)
    mButtons[i]->setFrame({static_cast<double>(i) * width, 0, width, b.size.height});
}
