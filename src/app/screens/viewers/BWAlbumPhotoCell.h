// A cell of the album grid: the square thumbnail of a photo or video of the library (through
// the picture cache, so the grid never decodes on the main loop), a video marked in its corner.
// Loaded from the interface file "BWAlbumPhotoCell".
#pragma once

#include <memory>

#include "app/content/BWAssetItem.h"
#include "platform/ui/view/CollectionView.h"
#include "platform/ui/view/ImageView.h"

class BWAlbumPhotoCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kNibName = "BWAlbumPhotoCell";
  const char* className() const override { return "BWAlbumPhotoCell"; }

  const BWAssetItemPtr& assetItem() const { return mAssetItem; }
  // Keeps the item and shows its thumbnail.
  void setAssetItem(BWAssetItemPtr item);
  // A reused cell shows nothing of the item it showed before.
  void prepareForReuse() override;
  void layoutSubviews() override;

  // The URL its thumbnail is asked for by: the file URL of the item's file in the library, or
  // the item's asset URL.
  static std::string thumbnailUrl(const BWAssetItem& item);

  std::weak_ptr<platform::ui::ImageView> imageView;
  std::weak_ptr<platform::ui::ImageView> videoMark;

 private:
  BWAssetItemPtr mAssetItem;
};

void BWRegisterAlbumPhotoCellNib();
