// The window's settings: the scale the user chose ("ui.scale", over the display's own; the
// environment's BRINDLOW_SCALE comes before it) and the frame the window had when it was last
// closed ("ui.window": its origin in desktop pixels and its size in points, "X,Y,WxH", with
// " maximised" after it when the window was maximised, the frame then being the one it is
// restored to), put back at the next start when it still fits the display, maximised again
// when it was.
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

  struct Kept {
    platform::ui::Rect frame;
    bool maximised = false;
  };
  static std::optional<Kept> kept();
  static void keep(const Kept& kept);
  // "X,Y,WxH" or "X,Y,WxH maximised" as kept; nothing for a text that is not one (a
  // hand-edited settings file).
  static std::optional<Kept> parse(const std::string& text);
  // The text kept for it (what parse reads back).
  static std::string textOf(const Kept& kept);
};
