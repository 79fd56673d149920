// Turning the interface. A desktop window never rotates; tests turn it to see how the screens
// take a turn: every controller on screen (each window's root, the children it shows and what
// it presents, parents first) hears it is about to turn, the windows get their turned size,
// everything is laid out, then each hears it has turned.
#pragma once

#include <functional>

namespace platform::ui {

class Application;

// The orientation the interface has (1 portrait until turned; values as the controllers'
// rotation calls take them).
int interfaceOrientation();

// Turns to the orientation. `resize` (may be empty) gives the windows their turned size
// between the two calls.
void rotateInterface(Application& app, int orientation, const std::function<void()>& resize = {},
                     double duration = 0.3);

}  // namespace platform::ui
