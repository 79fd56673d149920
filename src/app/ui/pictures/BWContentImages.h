// Pictures and texts of content objects as the screens' views show them: a thumbnail as an
// image of the views, a file's type icon (a generic one for types without artwork of their
// own), and a name from a file, a tag or a peer made safe to show.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/image/Image.h"
#include "platform/ui/draw/UiImage.h"

// The picture at two pixels per point (thumbnails are made for the phone's screens); null for
// none or an empty picture.
std::shared_ptr<platform::ui::UiImage> BWUiImageOf(const std::optional<platform::Image>& image,
                                                   const std::string& name = "thumbnail");
// The type icon of a path (BWUtils fileIconName); "ic_content_unknow" when that icon has no
// artwork.
std::shared_ptr<platform::ui::UiImage> BWFileIconImage(const std::string& path);
// Text from a file, a tag or a peer with control and bidi characters and invalid UTF-8
// written as visible escapes.
std::string BWDisplayText(const std::optional<std::string>& text);
