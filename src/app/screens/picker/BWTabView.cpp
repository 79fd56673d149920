#include "app/screens/picker/BWTabView.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/utils/BWUtils.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/views/BWAccentColor.h"
#include "core/common/Log.h"
#include "platform/ui/view/Animation.h"

namespace ui = platform::ui;

void BWTabView::setupUi() {
  const ui::Rect b = bounds();
  setBackgroundColor(BWAccentColor());
  // The bottom line of one point shows the strip's own colour.
  auto scroll = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, b.size.width, b.size.height - 1});
  scroll->setOutlet("tabScrollView");
  scroll->setBackgroundColor(ui::Color::white());
  scroll->alwaysBounceVertical = false;
  addSubview(scroll);
  mScrollView = scroll;
  mControls.clear();
  for (std::size_t i = 0; i < childViews.size(); ++i) {
    auto control = std::make_shared<ui::Control>();
    control->setTag(static_cast<int>(i));
    control->setOutlet("tab" + std::to_string(i));
    std::weak_ptr<ui::View> weak = weak_from_this();
    control->addAction(ui::TouchUpInside, [weak](ui::Control& sender) {
      if (auto self = std::static_pointer_cast<BWTabView>(weak.lock())) self->handleClick(sender);
    });
    control->addSubview(childViews[i]);
    scroll->addSubview(control);
    mControls.push_back(control);
  }
  auto arrowImage = ui::UiImage::named("ic_arrow_blue");
  auto arrow = std::make_shared<ui::ImageView>(arrowImage);
  arrow->setOutlet("imgArrow");
  arrow->setUserInteractionEnabled(false);
  scroll->addSubview(arrow);
  mArrow = arrow;
  placeTabs();
}

void BWTabView::placeTabs() {
  auto scroll = mScrollView.lock();
  if (!scroll) return;
  const ui::Rect b = bounds();
  const double lineHeight = std::max(0.0, b.size.height - 1);
  scroll->setFrame({0, 0, b.size.width, lineHeight});
  const bool relayout = mPlacedWidth >= 0;
  mPlacedWidth = b.size.width;
  // The strip spans its bar; the tabs keep to the readable column in a wide window, as the
  // lists below them do.
  const BWColumn column = BWReadableColumn(b.size.width);
  // The gap narrows, down to a few points, before the tabs scroll (a tab cut at the strip's
  // edge reads as another word: "Contac"); tabs that scroll all the same keep the roomy gap.
  // It grows so that tabs narrower in total than the strip fill it exactly.
  const double widest = BWUtils::isPad() ? 20 : 10;
  double gap = widest;
  double needed = 0;
  auto fit = [&](double tried) {
    gap = tried;
    fitTabs(column.width, gap);
    needed = 0;
    for (const auto& child : childViews) needed += gap + child->bounds().size.width;
    return needed <= column.width;
  };
  if (!fit(widest) && !fit(widest * 0.6) && !fit(widest * 0.4)) fit(widest);
  if (needed < column.width && !childViews.empty()) {
    gap += (column.width - needed) / double(childViews.size());
  }
  mGap = gap;
  double x = needed <= column.width ? column.x : 0;
  for (std::size_t i = 0; i < mControls.size() && i < childViews.size(); ++i) {
    const double w = childViews[i]->bounds().size.width;
    x += gap / 2;
    mControls[i]->setFrame({x, 0, w, lineHeight});
    childViews[i]->setCenter({w / 2, lineHeight / 2});
    x += w + gap / 2;
  }
  // Tabs that fit make content exactly as wide as the strip: a sum a hair wider would let it
  // scroll, and its indicator show, for nothing.
  scroll->setContentSize({needed <= column.width ? b.size.width : x, lineHeight});
  if (auto arrow = mArrow.lock()) {
    const ui::Size a = arrow->image() ? arrow->image()->size() : ui::Size{0, 0};
    // At set-up the arrow starts at the left edge; a new layout keeps it under the current tab.
    double centreX = a.width / 2;
    if (relayout && mCurrentIndex < mControls.size()) {
      centreX = mControls[mCurrentIndex]->frame().midX() - a.width / 2;
    }
    arrow->setFrame({centreX - a.width / 2, lineHeight - a.height, a.width, a.height});
  }
}

void BWTabView::layoutSubviews() {
  View::layoutSubviews();
  // A window that changed its width lays the tabs out again for the new one.
  if (mScrollView.lock() && bounds().size.width != mPlacedWidth) {
    placeTabs();
    scrollToCenter();
  }
}

void BWTabView::setCurrentIndexAnimated(uint32_t index, bool animated) {
  if (childViews.empty() || mControls.empty()) {
    // A strip without tabs has no tab to make current.
    LogMgr::debug("BWTabView", "setCurrentIndex on a strip without tabs");
    return;
  }
  const uint32_t i = index % static_cast<uint32_t>(mControls.size());
  auto arrow = mArrow.lock();
  const ui::Control& control = *mControls[i];
  const double halfArrow = arrow ? arrow->bounds().size.width / 2 : 0;
  // The arrow's right edge ends at the tab's centre.
  const ui::Point target{control.frame().midX() - halfArrow, arrow ? arrow->center().y : 0};
  std::weak_ptr<ui::View> weak = weak_from_this();
  auto finishing = [weak, i] {
    auto self = std::static_pointer_cast<BWTabView>(weak.lock());
    if (!self) return;
    self->mCurrentIndex = i;
    self->scrollToCenter();
    for (std::size_t j = 0; j < self->childViews.size(); ++j) {
      self->childViews[j]->setUserInteractionEnabled(j == i);
    }
  };
  if (animated) {
    ui::animate(
        kArrowAnimation,
        [&] {
          if (arrow) arrow->setCenter(target);
        },
        [finishing](bool finished) {
          if (finished) finishing();
        },
        this);
  } else {
    if (arrow) arrow->setCenter(target);
    finishing();
  }
}

void BWTabView::handleClick(ui::Control& sender) {
  const auto index = static_cast<uint32_t>(sender.tag());
  setCurrentIndexAnimated(index, true);
  if (auto d = tabViewDelegate.lock()) d->tabViewSelected(*this, index);
}

void BWTabView::scrollToCenter() {
  auto scroll = mScrollView.lock();
  if (!scroll || mCurrentIndex >= mControls.size()) return;
  const ui::Control& control = *mControls[mCurrentIndex];
  const double d = kCentreX - scroll->convertPointToView(control.center(), this).x;
  if (std::fabs(d) <= kDeadZone) return;
  double offset = scroll->contentOffset().x - d;
  const double widest = std::max(0.0, scroll->contentSize().width - bounds().size.width);
  if (offset < 0) {
    offset = 0;
  } else if (offset > widest) {
    offset = widest;
  }
  scroll->setContentOffset({offset, 0}, true);
}
