#pragma once

#include <optional>

namespace platform::ui {

// A button pressed or released as the display server reported it, at its own place in the
// window (pixels). The toolkit's own button events carry where the pointer last moved, which
// is not where a press happens when no motion came first: the window moved or resized under a
// still pointer, a pen or a remote desktop jumping to the press.
struct WindowSystemPress {
  int button = 0;  // 1 left, 2 middle, 3 right, 4 to 7 the wheel's steps
  bool pressed = false;
  int x = 0, y = 0;
  // Ctrl was held as it happened. The toolkit's own modifier state is that of the last event
  // it read, which may be a Ctrl press or release queued behind this one.
  bool ctrl = false;
};

// The press or release an SDL window-system event carries; nothing for any other event, or
// for a display server whose events are not read here (only X11's are).
std::optional<WindowSystemPress> windowSystemPressOf(const void* sdlEvent);

}  // namespace platform::ui
