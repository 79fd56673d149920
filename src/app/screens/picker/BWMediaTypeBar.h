// A three-tab bar of title buttons and checkboxes taken from its interface file
// ("BWMediaTypeBar"), with an arrow that moves 112 points per tab under the current one. It
// configures itself when loaded, with tab 0 current; only the current tab's checkbox acts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"

class BWMediaTypeBarDelegate {
 public:
  virtual ~BWMediaTypeBarDelegate() = default;
  virtual void mediaTypeBarSelectedChanged(uint32_t index) = 0;
  virtual void mediaTypeBarSelectAll(uint32_t index) = 0;
  virtual void mediaTypeBarDeselectAll(uint32_t index) = 0;
};

class BWMediaTypeBar : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "BWMediaTypeBar";
  static constexpr double kTabWidth = 112;
  static constexpr double kMoveDuration = 0.3;
  static constexpr int kCheckboxTagBase = 1000;
  static constexpr int kTitleTagBase = 2000;
  static constexpr uint32_t kTabs = 3;

  using View::View;
  const char* className() const override { return "BWMediaTypeBar"; }

  std::weak_ptr<BWMediaTypeBarDelegate> delegate;
  uint32_t selectedIndex() const { return mSelectedIndex; }
  // Outlets of the interface file.
  std::weak_ptr<platform::ui::View> panel;
  std::weak_ptr<platform::ui::ImageView> imgArrow;
  std::vector<std::shared_ptr<platform::ui::Button>> checkboxes;
  std::vector<std::shared_ptr<platform::ui::Button>> titleButtons;

  void awakeFromNib() override;
  void setSelectedIndexAnimated(uint32_t index, bool animated);
  void setSelectedIndex(uint32_t index) { setSelectedIndexAnimated(index, false); }
  void updateUiUpdateDelegate(uint32_t index, bool updateDelegate);
  void setCheckedWithIndex(bool checked, uint32_t index);
  bool isCheckedWithIndex(uint32_t index) const;
  void deselectAll();
  void clickCheckbox(platform::ui::Control& checkbox);
  void clickTitle(platform::ui::Control& title);

 private:
  uint32_t mSelectedIndex = 0;
};

// Registers the interface file "BWMediaTypeBar": a 336 x 44 bar of three tabs.
void BWRegisterMediaTypeBarNib();
