/*
 * Turns content data into what views can show: optional pictures into view images, paths into type
 * icons, and raw text into escaped text. Icons are resolved in two steps, first by the file's own
 * icon name and then, when the images folder has no such artwork, by its broad media kind.
 */
#include "app/ui/pictures/BWContentImages.h"

#include <filesystem>

#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/DisplayText.h"

std::shared_ptr<platform::ui::UiImage> BWUiImageOf(const std::optional<platform::Image>& image,
                                                   const std::string& name) {
  if (!image || image->width() <= 0 || image->height() <= 0) return nullptr;
  // At scale 2, a picture of 120 x 80 pixels measures 60 x 40 points.
  return std::make_shared<platform::ui::UiImage>(*image, name, 2);
}

namespace {

// The icon of the file's kind (picture, song, video, contact card, anything else).
std::string kindIcon(const std::string& path) {
  std::string ext;
  if (const auto at = path.find("&ext=");
      path.rfind("assets-library:", 0) == 0 && at != std::string::npos) {
    // An asset URL names its type in the query, so everything after "&ext=" is taken: a URL ending
    // in "&ext=MOV" gives "MOV".
    ext = path.substr(at + 5);
  } else {
    ext = BWPathExtension(path);
  }
  switch (BWMediaUtils::mediaTypeFromExtension(ext)) {
    case BWMediaType::Music:
      return "ic_content_music";
    case BWMediaType::Video:
    case BWMediaType::LibraryVideo:
      return "ic_content_video";
    case BWMediaType::Image:
      return "ic_content_image";
    case BWMediaType::Contact:
      return "ic_content_contact";
    default:
      return "ic_content_unknow";
  }
}

}  // namespace

std::shared_ptr<platform::ui::UiImage> BWFileIconImage(const std::string& path) {
  std::string icon = BWUtils::fileIconName(path);
  // The ending is dropped because the checks below add "@2x.png" and ".png" themselves.
  if (const auto dot = icon.rfind('.'); dot != std::string::npos) icon.erase(dot);
  // Only icons with artwork are asked for: a missing one would show the missing-image mark.
  const std::filesystem::path folder = platform::ui::UiImage::imagesFolder();
  std::error_code ec;
  // With the error code these calls report a failed lookup as false instead of throwing, so an
  // unreadable folder also leads to the kind icon.
  if (!std::filesystem::exists(folder / (icon + "@2x.png"), ec) &&
      !std::filesystem::exists(folder / (icon + ".png"), ec)) {
    icon = kindIcon(path);
  }
  return platform::ui::UiImage::named(icon);
}

std::string BWDisplayText(const std::optional<std::string>& text) {
  return text ? sdk::common::escapeForDisplay(*text) : std::string();
}
