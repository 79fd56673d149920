// The desktop's interface font, which the screens' text is drawn in.
//
// The family is, in this order: the GNOME family's interface font (GSettings
// org.gnome.desktop.interface font-name) on a desktop that names itself GNOME, Unity, Budgie or
// Cinnamon in XDG_CURRENT_DESKTOP and keeps its settings in dconf, when fontconfig has that
// family; else fontconfig's match for "sans-serif" in English, the sans-serif a Latin text on
// this machine gets. Only the family is taken: the screens keep their own sizes in points. The
// CJK family (WenQuanYi Micro Hei) comes after it, for the characters the first one lacks.
#pragma once

#include <string>

namespace platform::ui {

// The family found at the first call (main thread), e.g. "DejaVu Sans".
const std::string& desktopFontFamily();
// Where it came from: "gsettings" or "fontconfig".
const std::string& desktopFontSource();

// The CJK family that follows the desktop's family.
constexpr const char* kCjkFallbackFamily = "WenQuanYi Micro Hei";

// The family list the text engine asks for when a view names `family`: the generic names
// ("", "Sans", "sans-serif", "sans") become the desktop's family; any family is followed by the
// CJK one.
std::string fontFamilyList(const std::string& family);

// The family fontconfig chooses for the pattern (for example "sans-serif:lang=en"); "" when
// it chooses none.
std::string fontconfigFamily(const std::string& pattern);

}  // namespace platform::ui
