/*
 * Shows an item's thumbnail in a grid cell by turning the item into a URL and giving that to the
 * image view, with a mark for videos. The nib factory builds the subviews once, setAssetItem fills
 * them, and prepareForReuse blanks them before the next item. The cell holds its subviews weakly,
 * so each use locks the pointer first.
 */
#include "app/screens/viewers/BWAlbumPhotoCell.h"

#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

std::string BWAlbumPhotoCell::thumbnailUrl(const BWAssetItem& item) {
  // An empty relative path must not pass here: joined to the root it would name the library folder
  // itself instead of a picture.
  if (const BWAssetPtr asset = item.asset();
      asset && asset->library && !asset->asset.relativePath.empty()) {
    return BWFileURL((asset->library->root() / asset->asset.relativePath).string());
  }
  // The asset URL comes first, then the file path, and an empty string when the item has neither.
  return item.assetURL().value_or(item.filePath().value_or(""));
}

void BWAlbumPhotoCell::setAssetItem(BWAssetItemPtr item) {
  mAssetItem = std::move(item);
  auto image = imageView.lock();
  if (!image) return;
  if (!mAssetItem) {
    image->setImage(nullptr);
  } else {
    image->setImageUrl(thumbnailUrl(*mAssetItem), nullptr);
  }
  // Casting a null item gives null, so a cell without an item hides its mark too.
  if (auto mark = videoMark.lock())
    mark->setHidden(!std::dynamic_pointer_cast<BWVideoItem>(mAssetItem));
}

void BWAlbumPhotoCell::prepareForReuse() {
  CollectionViewCell::prepareForReuse();
  if (auto image = imageView.lock()) image->setImage(nullptr);
  if (auto mark = videoMark.lock()) mark->setHidden(true);
}

void BWAlbumPhotoCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  const ui::Rect b = bounds();
  if (auto image = imageView.lock()) image->setFrame(b);
  // The mark sits 4 points from the left and bottom edges: in a cell 78 high it runs from y 56 to
  // 74.
  if (auto mark = videoMark.lock()) mark->setFrame({4, b.size.height - 22, 18, 18});
}

void BWRegisterAlbumPhotoCellNib() {
  ui::Storyboard::shared().registerNib(BWAlbumPhotoCell::kNibName, [](void*) {
    auto cell = std::make_shared<BWAlbumPhotoCell>();
    cell->setFrame({0, 0, 78, 78});
    cell->setOutlet("albumPhotoCell");
    cell->setClipsToBounds(true);
    cell->setBackgroundColor(ui::Color::rgb(226, 228, 232));
    auto image = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 78, 78});
    image->setOutlet("imageView");
    image->setContentMode(ui::ContentMode::AspectFill);
    cell->contentView()->addSubview(image);
    // The content view owns the image view; this weak pointer only finds it again.
    cell->imageView = image;
    auto mark = std::make_shared<ui::ImageView>(ui::UiImage::named("ic_album_video"));
    mark->setOutlet("videoMark");
    mark->setHidden(true);
    cell->contentView()->addSubview(mark);
    cell->videoMark = mark;
    return std::vector<std::shared_ptr<ui::View>>{cell};
  });
}
