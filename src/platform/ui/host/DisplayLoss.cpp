#include "platform/ui/host/DisplayLoss.h"

// Kept apart from the window host: the X11 headers SDL_syswm.h brings define names (None,
// Bool, Status, Cursor) that the rest of the interface code uses for its own.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>

#include "platform/dynload/SdlLibrary.h"
#include "platform/dynload/SharedLibrary.h"
#include "platform/log/PlatformLog.h"

namespace platform::ui {

namespace {

std::atomic<bool> gLost{false};

#if defined(SDL_VIDEO_DRIVER_X11)
// Taken from the X library when the display is watched; both only queue and flush requests.
using UnmapWindow = int (*)(Display*, Window);
using Flush = int (*)(Display*);
UnmapWindow gUnmapWindow = nullptr;
Flush gFlush = nullptr;

// Called by the X library for a connection's loss, before that connection's exit handler (a
// handler of the whole process): the library's default would print its own line on the
// terminal. The log says it (onConnectionExit) for the connection that is watched.
int onConnectionLost(Display*) { return 0; }

// The connection's exit handler: the library's default exits. Returning instead leaves the
// connection dead (every later call on it returns at once); the window's loop is asked to end
// as a close does, from whichever call noticed the loss.
void onConnectionExit(Display*, void*) {
  if (gLost.exchange(true)) return;
  logWarning("UI", "the display went away: the window closes");
  SDL_Event e{};
  e.type = SDL_QUIT;
  platform::dynload::sdl().SDL_PushEvent(&e);
}

// The X connection and window under an SDL window; false for another kind of window.
bool x11Info(SDL_Window* window, SDL_SysWMinfo& info) {
  // Not in the SDL table (SdlLibrary.h): its type needs the X11 headers, which every user of
  // the table would then see.
  using WindowInfo = SDL_bool (*)(SDL_Window*, SDL_SysWMinfo*);
  static const auto windowInfo = platform::dynload::functionOrExit<WindowInfo>(
      {platform::dynload::openOrExit("libSDL2-2.0.so.0")}, "SDL_GetWindowWMInfo");
  SDL_VERSION(&info.version);
  return window && windowInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}
#endif

}  // namespace

int watchDisplayLoss(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info{};
  if (!x11Info(window, info)) return -1;
  // The X library SDL's X11 driver loaded: already in the process, found without a new load.
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) return -1;
  using ErrorHandler = int (*)(Display*);
  using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
  using SetExitHandler = void (*)(Display*, void (*)(Display*, void*), void*);
  auto setErrorHandler = reinterpret_cast<SetErrorHandler>(dlsym(lib, "XSetIOErrorHandler"));
  auto setExitHandler = reinterpret_cast<SetExitHandler>(dlsym(lib, "XSetIOErrorExitHandler"));
  // The library stays loaded for as long as SDL's connection lives: its handle is left open.
  if (!setErrorHandler || !setExitHandler) {
    logWarning("UI", "this X library ends the program when the display goes away");
    return -1;
  }
  gUnmapWindow = reinterpret_cast<UnmapWindow>(dlsym(lib, "XUnmapWindow"));
  gFlush = reinterpret_cast<Flush>(dlsym(lib, "XFlush"));
  setExitHandler(info.info.x11.display, &onConnectionExit, nullptr);
  setErrorHandler(&onConnectionLost);
  return ConnectionNumber(info.info.x11.display);
#else
  (void)window;
  return -1;
#endif
}

bool displayLost() { return gLost.load(); }

void unmapWatchedWindow(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (displayLost() || !gUnmapWindow || !gFlush) return;
  SDL_SysWMinfo info{};
  if (!x11Info(window, info)) return;
  // A server that went away meanwhile makes these return at once (the exit handler above).
  gUnmapWindow(info.info.x11.display, info.info.x11.window);
  gFlush(info.info.x11.display);
#else
  (void)window;
#endif
}

}  // namespace platform::ui
