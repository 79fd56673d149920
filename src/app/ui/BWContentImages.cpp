/*
 * Turns optional pictures, file paths and optional texts into something a view can show; an absent
 * or empty-sized picture gives null, and an absent text gives an empty string.
 */
#include "app/ui/BWContentImages.h"

#include <filesystem>

#include "app/foundation/BWUtils.h"
#include "core/common/DisplayText.h"

std::shared_ptr<platform::ui::UiImage> BWUiImageOf(const std::optional<platform::Image>& image,
                                                   const std::string& name) {
  if (!image || image->width() <= 0 || image->height() <= 0) return nullptr;
  return std::make_shared<platform::ui::UiImage>(*image, name, 2);
}

std::shared_ptr<platform::ui::UiImage> BWFileIconImage(const std::string& path) {
  std::string icon = BWUtils::fileIconName(path);
  // Cuts the last extension, so one base name serves both the disk checks and the lookup by name.
  if (const auto dot = icon.rfind('.'); dot != std::string::npos) icon.erase(dot);
  // Only icons with artwork are asked for: a missing one would show the missing-image mark.
  const std::filesystem::path folder = platform::ui::UiImage::imagesFolder();
  // With an error code exists() does not throw; a check that fails counts as not found and leads
  // to the fallback icon.
  std::error_code ec;
  if (!std::filesystem::exists(folder / (icon + "@2x.png"), ec) &&
      !std::filesystem::exists(folder / (icon + ".png"), ec)) {
    icon = "ic_content_unknow";
  }
  return platform::ui::UiImage::named(icon);
}

std::string BWDisplayText(const std::optional<std::string>& text) {
  return text ? sdk::common::escapeForDisplay(*text) : std::string();
}
