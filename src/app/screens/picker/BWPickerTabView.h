// A rounded bar of equal-width title buttons over a coloured background that slides to the
// selected one; the music pages switch their tables with it. The delegate hears of every
// change of the selected button, made by a tap or in code. The owner sets titles (at least
// one) before setupUi; later titles do not rebuild the buttons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/Control.h"

class BWPickerTabViewDelegate {
 public:
  virtual ~BWPickerTabViewDelegate() = default;
  virtual void pickerTabViewSelected(uint32_t index) = 0;
};

class BWPickerTabView : public platform::ui::View {
 public:
  static constexpr double kSlideDuration = 0.3;
  static constexpr int kButtonTagBase = 1000;
  // Its height on a phone; a tablet's strip is half as high again.
  static constexpr double kHeight = 32;
  static constexpr double kMargin = 8;

  // Lays the strip (when there is one) across the top of its page, within the margin and the
  // readable column the lists below it keep to in a wide window; gives where what is below it
  // begins.
  static double placeAtTop(const std::weak_ptr<BWPickerTabView>& strip,
                           const platform::ui::Rect& page);

  using View::View;
  const char* className() const override { return "BWPickerTabView"; }

  std::weak_ptr<BWPickerTabViewDelegate> delegate;
  std::vector<std::string> titles;
  uint32_t selectedIndex() const { return mSelectedIndex; }
  const std::vector<std::shared_ptr<platform::ui::Button>>& buttons() const { return mButtons; }
  std::shared_ptr<platform::ui::View> backgroundView() const { return mBackgroundView; }

  void setupUi();
  void awakeFromNib() override;
  void setSelectedIndexAnimation(uint32_t index, bool animated);
  void setSelectedIndex(uint32_t index) { setSelectedIndexAnimation(index, false); }
  void clickButton(platform::ui::Control& button);
  void layoutSubviews() override;

 private:
  double buttonWidth() const;
  // Each title in the largest font up to the standard size that fits its button's width,
  // down to 10 points.
  void fitTitles();

  uint32_t mSelectedIndex = 0;
  std::vector<std::shared_ptr<platform::ui::Button>> mButtons;
  std::shared_ptr<platform::ui::View> mBackgroundView;
  std::shared_ptr<platform::ui::View> mContainer;
};
