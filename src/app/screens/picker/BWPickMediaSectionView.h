// The section header of the music tables and of the contact page: the group's title with its
// number of entries, and a select-all button (hidden where a list offers none). A tap on the
// header itself and on its button go to the delegate; the header's tag is its section.
// Loaded from the interface file "BWPickMediaSectionView".
#pragma once

#include <memory>

#include "app/content/BWGroup.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/view/ImageView.h"

class BWPickMediaSectionView;

class BWPickMediaSectionViewDelegate {
 public:
  virtual ~BWPickMediaSectionViewDelegate() = default;
  virtual void pickerSectionClicked(BWPickMediaSectionView& header) = 0;
  virtual void pickerSectionSelectAll(BWPickMediaSectionView& header) = 0;
};

class BWPickMediaSectionView : public platform::ui::Control {
 public:
  static constexpr const char* kNibName = "BWPickMediaSectionView";
  static constexpr double kHeight = 44;

  using Control::Control;
  const char* className() const override { return "BWPickMediaSectionView"; }

  std::weak_ptr<BWPickMediaSectionViewDelegate> delegate;
  const BWGroupPtr& group() const { return mGroup; }
  // The title becomes "%@ (%d)": the group's title and its number of entries.
  void setGroup(const BWGroupPtr& group);
  bool showSelectAll() const { return mShowSelectAll; }
  void setShowSelectAll(bool show);
  bool buzy() const { return mBuzy; }
  void setBuzy(bool buzy);
  void clickMe();
  void clickAll();

  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::Label> lblTitle;
  std::weak_ptr<platform::ui::ImageView> imgSplit;
  std::weak_ptr<platform::ui::Button> btnSelectAll;
  std::weak_ptr<platform::ui::ActivityIndicator> activityIndicator;

 private:
  BWGroupPtr mGroup;
  bool mShowSelectAll = true;
  bool mBuzy = false;
};

void BWRegisterPickMediaSectionViewNib();
