// A caption that acts as its control: the name under an icon (the main screen's tools, a
// receiver's name under its avatar) is pressed as the icon is. A click on the caption sends
// the control's TouchUpInside once, while the control is shown and enabled.
#pragma once

#include <memory>

#include "platform/ui/controls/Control.h"

void BWMakeCaption(platform::ui::View& caption,
                   const std::shared_ptr<platform::ui::Control>& control);
