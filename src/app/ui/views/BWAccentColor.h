// The program's accent colour, RGB(8, 133, 205): status strips, tab strips, highlighted and
// selected tab texts.
#pragma once

#include "platform/ui/view/Geometry.h"

inline platform::ui::Color BWAccentColor() { return platform::ui::Color::rgb(8, 133, 205); }
