// The view tree as text, one line per visible view: class, outlet, tag, text, image name,
// frame in window pixels, alpha, disabled and selected. The control socket and the test driver
// give it.
#pragma once

#include <string>

#include "platform/ui/Application.h"

namespace platform::ui {

std::string dumpViewTree(Application& app);

}  // namespace platform::ui
