// A horizontally scrolling strip of tabs made from arbitrary child views, with an arrow that
// slides under the current tab. Tabs narrower in total than the strip (in a wide window: its
// readable column, centred) share the spare width between their gaps; wider ones scroll, and
// the current tab is brought near x = 120 of the strip (unless it is within 30 points of there
// already). A tap on a tab makes it current
// and tells the delegate.
//
// The owner sets childViews, then calls setupUi once; the strip lays the tabs out again
// whenever its width changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/ScrollView.h"

class BWTabView;

class BWTabViewDelegate {
 public:
  virtual ~BWTabViewDelegate() = default;
  virtual void tabViewSelected(BWTabView& tabView, uint32_t index) = 0;
};

class BWTabView : public platform::ui::View {
 public:
  static constexpr double kArrowAnimation = 0.25;
  // Where the current tab's centre is brought, and how far from there it may stay.
  static constexpr double kCentreX = 120;
  static constexpr double kDeadZone = 30;

  using View::View;
  const char* className() const override { return "BWTabView"; }

  std::weak_ptr<BWTabViewDelegate> tabViewDelegate;
  uint32_t currentIndex() const { return mCurrentIndex; }
  std::vector<std::shared_ptr<platform::ui::View>> childViews;
  const std::vector<std::shared_ptr<platform::ui::Control>>& controls() const { return mControls; }
  std::shared_ptr<platform::ui::ScrollView> scrollView() const { return mScrollView.lock(); }
  std::shared_ptr<platform::ui::ImageView> imgArrow() const { return mArrow.lock(); }

  virtual void setupUi();
  // Moves the arrow under tab (index modulo the number of tabs); the tab becomes current when
  // the move ends (at once without animation; only a move that finishes makes it current).
  virtual void setCurrentIndexAnimated(uint32_t index, bool animated);
  void setCurrentIndex(uint32_t index) { setCurrentIndexAnimated(index, false); }
  void handleClick(platform::ui::Control& sender);
  void scrollToCenter();
  // The gap between tabs after the spare width was shared out.
  double gap() const { return mGap; }

  void layoutSubviews() override;

 protected:
  // Called before the tabs are placed in a strip of that width, with the gap the strip keeps
  // between them at least: a strip whose tabs can be made narrower does so here, so that all
  // of them show rather than scroll.
  virtual void fitTabs(double width, double gap) {
    (void)width;
    (void)gap;
  }

 private:
  // Places the controls and the arrow for the strip's present size.
  void placeTabs();

  uint32_t mCurrentIndex = 0;
  std::vector<std::shared_ptr<platform::ui::Control>> mControls;
  std::weak_ptr<platform::ui::ScrollView> mScrollView;
  std::weak_ptr<platform::ui::ImageView> mArrow;
  double mGap = 0;
  double mPlacedWidth = -1;
};
