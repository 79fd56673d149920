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

 private:
  platform::ui::Button* checkbox(uint32_t index) const;
  std::vector<ViewPair> mViewPairs;
};
