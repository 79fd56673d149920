// The view tree as text, one line per visible view: class, outlet, tag, text, image name,
// frame in window pixels (points times the scale, rounded), alpha, disabled, selected,
// "focused" on the view with the keyboard focus, and on a screen's view "controller=Class",
// with "top" for the screen the user is on. The control socket and the test driver give it.
#pragma once

#include <string>

#include "platform/ui/view/Application.h"

namespace platform::ui {

std::string dumpViewTree(Application& app);

}  // namespace platform::ui
