#include "app/screens/history/BWPhotoDatasource.h"

#include "app/content/BWAssetItem.h"
#include "core/common/DisplayText.h"

namespace {

std::shared_ptr<BWPhotoItem> photoAt(const std::vector<BWShareRecordPtr>& photos, uint32_t index) {
  if (index >= photos.size() || !photos[index]) return nullptr;
  return std::dynamic_pointer_cast<BWPhotoItem>(photos[index]->contentItem());
}

}  // namespace

uint32_t BWPhotoDatasource::viewPhotoControllerNumberOfPhoto() {
  return static_cast<uint32_t>(photos.size());
}

std::string BWPhotoDatasource::viewPhotoControllerTitleForIndex(uint32_t index) {
  auto photo = photoAt(photos, index);
  return photo ? sdk::common::escapeForDisplay(photo->name().value_or("")) : std::string();
}

std::optional<platform::Image> BWPhotoDatasource::viewPhotoControllerImageForIndex(uint32_t index) {
  auto photo = photoAt(photos, index);
  // A photo whose file or asset has gone leaves its page empty.
  return photo ? photo->image() : std::nullopt;
}
