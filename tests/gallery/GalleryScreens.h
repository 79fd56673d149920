// The gallery: screens that show every control in each of its states, used by the rendering
// tests (PNG files in the build tree) and by the gallery program a person or the X11 test
// drives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/view/Application.h"
#include "platform/ui/view/Window.h"

namespace gallery {

std::vector<std::string> screenNames();
// Builds the screen into the window (its root controller and anything shown over it). Events a
// person causes are reported through `report` ("tap send", "text <value>", "pop" ...).
void buildScreen(const std::string& name, platform::ui::Window& window,
                 std::function<void(const std::string&)> report = {});
// A point of the controls screen painted in this exact colour, in points.
constexpr double kSwatchX = 300, kSwatchY = 10;
inline platform::ui::Color swatchColour() { return platform::ui::Color::rgb(255, 0, 0); }

}  // namespace gallery
