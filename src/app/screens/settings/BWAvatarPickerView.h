// The avatar picker panel: a grid of the eight built-in avatars and two buttons, the camera
// and the photo library. It reports the choice to its delegate and does nothing else itself.
// The settings screen owns it, shows and hides it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/CollectionView.h"
#include "platform/ui/view/ImageView.h"

class BWAvatarPickerView;

class BWAvatarPickerViewDelegate {
 public:
  virtual ~BWAvatarPickerViewDelegate() = default;
  // icon: 1 to 8.
  virtual void avatarPickerSelectedIcon(BWAvatarPickerView& picker, std::uint32_t icon) = 0;
  virtual void avatarPickerClickedCamera(BWAvatarPickerView& picker) = 0;
  virtual void avatarPickerClickedAlbum(BWAvatarPickerView& picker) = 0;
};

// One avatar of the grid.
class BWAvatarPickerCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kNibName = "BWAvatarPickerCell";
  const char* className() const override { return "BWAvatarPickerCell"; }
  // The avatar fills the cell, whatever size the grid gives it.
  void layoutSubviews() override;
  std::weak_ptr<platform::ui::ImageView> imgAvatar;
};

class BWAvatarPickerView : public platform::ui::View,
                           public platform::ui::CollectionViewDataSource,
                           public platform::ui::CollectionViewDelegate {
 public:
  static constexpr const char* kNibName = "BWAvatarPickerView";
  static constexpr int kIconCount = 8;
  // The grid's items and gaps (phone, tablet).
  static constexpr double kItemSide = 50, kItemSidePad = 80;
  static constexpr double kItemGap = 10, kItemGapPad = 20;
  static constexpr double kLineGap = 10;

  explicit BWAvatarPickerView(platform::ui::Rect frame, bool pad = false);
  const char* className() const override { return "BWAvatarPickerView"; }
  void awakeFromNib() override;
  void setupUi();

  std::weak_ptr<BWAvatarPickerViewDelegate> delegate;
  std::weak_ptr<platform::ui::CollectionView> collectionView;
  std::weak_ptr<platform::ui::ImageView> imgBackground;
  std::weak_ptr<platform::ui::Button> btnCamera;
  std::weak_ptr<platform::ui::Button> btnAlbum;

  void clickCamera();
  void clickAlbum();

  int collectionViewNumberOfItemsInSection(platform::ui::CollectionView&, int) override {
    return kIconCount;
  }
  std::shared_ptr<platform::ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(
      platform::ui::CollectionView&, platform::ui::IndexPath) override;
  void collectionViewDidSelectItemAtIndexPath(platform::ui::CollectionView&,
                                              platform::ui::IndexPath) override;
  bool collectionViewShouldSelectItemAtIndexPath(platform::ui::CollectionView&,
                                                 platform::ui::IndexPath) override;

  bool isPadLayout() const { return mPad; }

  // The interface files "BWAvatarPickerView", "BWAvatarPickerView_ipad" and
  // "BWAvatarPickerCell".
  static void registerNibs();

 private:
  bool mPad;
  bool mSetUp = false;
};
