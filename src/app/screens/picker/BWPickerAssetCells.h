// The views of the photo and video page's grid: the section header (group name, number of
// assets, select-all button; a tap on it opens or closes the group), the camera tile, and the
// asset cell (thumbnail, selection mark, video mark; press and hold asks for the viewer once per
// press). Each comes from the interface file of its name.
#pragma once

#include <memory>

#include "app/content/BWAssetItem.h"
#include "app/content/BWGroup.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/view/CollectionView.h"
#include "platform/ui/view/ImageView.h"

class BWPickerAssetSection;
class BWPickerAssetCell;

class BWPickerAssetSectionDelegate {
 public:
  virtual ~BWPickerAssetSectionDelegate() = default;
  virtual void pickerAssetSectionClicked(BWPickerAssetSection& header) = 0;
  virtual void pickerAssetSectionSelectedAll(BWPickerAssetSection& header) = 0;
};

class BWPickerAssetCellDelegate {
 public:
  virtual ~BWPickerAssetCellDelegate() = default;
  virtual void pickerAssetCellLongPressed(BWPickerAssetCell& cell) = 0;
};

class BWPickerAssetSection : public platform::ui::CollectionReusableView {
 public:
  static constexpr const char* kNibName = "BWPickerAssetSection";

  const char* className() const override { return "BWPickerAssetSection"; }
  std::weak_ptr<BWPickerAssetSectionDelegate> delegate;
  const BWGroupPtr& group() const { return mGroup; }
  // The title becomes "%@ (%d)": the group's title and its number of assets.
  void setGroup(const BWGroupPtr& group);
  void clickSelectAll();
  void clickMe();

  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::Label> lblTitle;
  // "▸" for a closed album, "▾" for an open one.
  std::weak_ptr<platform::ui::Label> lblDisclosure;
  std::weak_ptr<platform::ui::Button> lblButton;
  std::weak_ptr<platform::ui::Control> btnHeader;

 private:
  BWGroupPtr mGroup;
};

class BWAssetCamCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kNibName = "BWAssetCamCell";
  const char* className() const override { return "BWAssetCamCell"; }
  void awakeFromNib() override;
  void layoutSubviews() override;
  std::weak_ptr<platform::ui::ImageView> imgCam;
};

class BWPickerAssetCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kNibName = "BWPickerAssetCell";
  const char* className() const override { return "BWPickerAssetCell"; }

  std::weak_ptr<BWPickerAssetCellDelegate> delegate;
  void setAssetItem(const BWAssetItemPtr& item);
  const BWAssetItemPtr& assetItem() const { return mItem; }
  void setSelected(bool selected) override;
  void prepareForReuse() override;
  void longPressView(platform::ui::GestureRecognizer& recognizer);
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPressGesture() const {
    return mLongPress;
  }

  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;

  std::weak_ptr<platform::ui::ImageView> imgThumbnail, imgRadio;
  std::weak_ptr<platform::ui::View> pannelVideo;
  std::weak_ptr<platform::ui::Label> lblDuration;

 private:
  BWAssetItemPtr mItem;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> mLongPress;
};

void BWRegisterPickerAssetCellNibs();
