// The window's settings: the scale the user chose ("ui.scale", over the display's own; the
// environment's BRINDLOW_SCALE comes before it) and the frame the window had when it was last
// closed ("ui.window": its origin in desktop pixels and its size in points, "X,Y,WxH"), put
// back at the next start when it still fits the display.
#pragma once

#include <optional>
#include <string>

#include "app/foundation/system/BWSettings.h"
#include "platform/ui/view/Geometry.h"

class BWWindowSettings {
 public:
  static constexpr const char* kScaleKey = kBWSettingScale;
  static constexpr const char* kFrameKey = "ui.window";

  // The scale to use over the display's, as given ("" for none): BRINDLOW_SCALE, else the
  // setting.
  static std::string scaleOverride();
  // Whether a value is a scale the setting takes (a number from 1 to 4).
  static bool isScale(const std::string& value);

  static std::optional<platform::ui::Rect> keptFrame();
  static void keepFrame(const platform::ui::Rect& frame);
  // "X,Y,WxH" as kept; nothing for a text that is not one (a hand-edited settings file).
  static std::optional<platform::ui::Rect> parseFrame(const std::string& text);
};
