// Handing a photo-library item to another application: the item's own file in the library.
#include "app/content/BWAssetItem.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/ui/view/Controller.h"

bool BWUtils::openFileByOtherAppWithAssetWithController(const BWAssetItem& item,
                                                        platform::ui::ViewController& controller) {
  (void)controller;  // the other application opens its own window
  const BWAssetPtr asset = item.asset();
  if (!asset || !asset->library || asset->asset.relativePath.empty()) return false;
  const std::filesystem::path file = asset->library->root() / asset->asset.relativePath;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  return openFileByOtherAppWithFilePath(file.string());
}
