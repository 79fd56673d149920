// The strip of the station's tabs (videos, files) over its list: equal buttons side by side,
// the selected one on its own background, a thin line along the bottom. A tap on another tab
// selects it and tells the callback; a tap on the selected one does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/View.h"

class BWStationTabView : public platform::ui::View {
 public:
  static constexpr double kAnimationSeconds = 0.3;

  explicit BWStationTabView(platform::ui::Rect frame);
  const char* className() const override { return "BWStationTabView"; }

  const std::vector<std::string>& titles() const { return mTitles; }
  // Rebuilds the buttons: one per title, in order, each as wide as the strip's share.
  void setTitles(std::vector<std::string> titles);
  uint32_t currentIndex() const { return mCurrentIndex; }
  void setCurrentIndex(uint32_t index) { setCurrentIndexAnimation(index, false); }
  // An index without a button changes nothing.
  void setCurrentIndexAnimation(uint32_t index, bool animated);
  void clickButton(platform::ui::Button& button);

  const std::vector<std::shared_ptr<platform::ui::Button>>& buttons() const { return mButtons; }

  std::shared_ptr<platform::ui::UiImage> selectedBackgroundImage;
  std::function<void(uint32_t index)> selectedIndexBlock;

  void layoutSubviews() override;

 private:
  std::vector<std::shared_ptr<platform::ui::Button>> mButtons;
  std::vector<std::string> mTitles;
  std::shared_ptr<platform::ui::View> mLine;
  uint32_t mCurrentIndex = 0;
};
