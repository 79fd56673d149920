// The media picker's type tab bar: a tab strip whose tabs are a title and, for every page but
// the file page, a select-all checkbox. Only the current tab's checkbox acts; a checked
// checkbox stays visible on a tab that is not current. The owner sets titles and delegate,
// then calls setupUi.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/values/BWPair.h"
#include "app/screens/picker/BWTabView.h"
#include "platform/ui/text/Label.h"

class BWTypeTabBar;

class BWTypeTabBarDelegate {
 public:
  virtual ~BWTypeTabBarDelegate() = default;
  virtual void typeTabBarSelectedChanged(BWTypeTabBar& bar, uint32_t index) = 0;
  virtual void typeTabBarSelectAll(BWTypeTabBar& bar, uint32_t index) = 0;
  virtual void typeTabBarDeselectAll(BWTypeTabBar& bar, uint32_t index) = 0;
};

class BWTypeTabBar : public BWTabView, public BWTabViewDelegate {
 public:
  static constexpr double kTabHeight = 40;
  static constexpr double kCheckboxSide = 40;
  static constexpr double kFontSize = 15;
  // The narrowest a checkbox's tab room becomes (its picture is 22 points) and the smallest
  // title, where the tabs would not all show otherwise.
  static constexpr double kCompactCheckboxSide = 24;
  static constexpr double kSmallestFontSize = 11;

  using BWTabView::BWTabView;
  const char* className() const override { return "BWTypeTabBar"; }

  std::weak_ptr<BWTypeTabBarDelegate> delegate;
  std::vector<std::string> titles;
  using ViewPair =
      BWPair<std::shared_ptr<platform::ui::Button>, std::shared_ptr<platform::ui::Label>>;
  const std::vector<ViewPair>& viewPairs() const { return mViewPairs; }

  void setupUi() override;
  // No effect on the file tab (it has no checkbox).
  void setCheckedWithIndex(bool checked, uint32_t index);
  bool isCheckedWithIndex(uint32_t index) const;
  // Unchecks every checkbox; which are visible changes at the next change of tab.
  void deselectAll();
  void setCurrentIndexAnimated(uint32_t index, bool animated) override;
  void updateCurrentIndex(uint32_t index);
  void tabViewSelected(BWTabView& tabView, uint32_t index) override;
  void handleCheckBoxClick(platform::ui::Button& checkbox);

 protected:
  // All the tabs show in the strip where they can: the checkboxes narrow, then the titles
  // shrink, as little as needed.
  void fitTabs(double width, double gap) override;

 private:
  // Lays each tab out with its title in that font size and its checkbox that wide.
  void sizeTabs(double fontSize, double checkboxSide);
  platform::ui::Button* checkbox(uint32_t index) const;
  std::vector<ViewPair> mViewPairs;
};
