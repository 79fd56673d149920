#include "platform/ui/WindowSystemPress.h"

// Kept apart from the window host: the X11 headers this needs define names (None, Bool,
// Status, Cursor) that the rest of the interface code uses for its own.
#include <SDL.h>
#include <SDL_syswm.h>

namespace platform::ui {

std::optional<WindowSystemPress> windowSystemPressOf(const void* sdlEvent) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg) return std::nullopt;
#if defined(SDL_VIDEO_DRIVER_X11)
  const SDL_SysWMmsg& msg = *e.syswm.msg;
  if (msg.subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = msg.msg.x11.event;
  if (x.type != ButtonPress && x.type != ButtonRelease) return std::nullopt;
  return WindowSystemPress{int(x.xbutton.button), x.type == ButtonPress, x.xbutton.x, x.xbutton.y,
                           (x.xbutton.state & ControlMask) != 0};
#else
  return std::nullopt;
#endif
}

}  // namespace platform::ui
