#include "platform/ui/WindowHost.h"

#include <SDL.h>
#include <atomic>
#include <cairo.h>
#include <string>

#include "platform/log/PlatformLog.h"

#include "platform/dynload/SdlLibrary.h"

namespace dynload = platform::dynload;

namespace platform::ui {
namespace {

// Events taken per wake-up: a flood of input cannot starve the main loop's tasks or frames.
constexpr int kMaxEventsPerTurn = 256;
// Pixels per wheel step.
constexpr double kWheelStep = 40;

// X servers without an input method hand over Latin-1 bytes; anything that is not UTF-8 is
// taken as Latin-1, so an accented letter typed there still arrives as itself.
std::string textInputAsUtf8(const char* text) {
  std::string in(text);
  std::size_t i = 0;
  bool valid = true;
  while (i < in.size() && valid) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > in.size()) { valid = false; break; }
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(in[i + k]) >> 6) != 2) valid = false;
    }
    i += n;
  }
  if (valid) return in;
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

WindowHost::WindowHost(Application& app, Renderer& renderer) : mApp(app), mRenderer(renderer) {}

WindowHost::~WindowHost() {
  mApp.mainLoop().setWakeHook(nullptr);
  if (mTexture) dynload::sdl().SDL_DestroyTexture(mTexture);
  if (mSdlRenderer) dynload::sdl().SDL_DestroyRenderer(mSdlRenderer);
  if (mWindow) dynload::sdl().SDL_DestroyWindow(mWindow);
  if (mWindow) dynload::sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowHost::open(const std::string& title) {
  if (dynload::sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    logWarning("UI", "no display: %s", dynload::sdl().SDL_GetError());
    return false;
  }
  const ScreenSpec& s = mApp.screen();
  const int w = int(s.width * s.scale), h = int(s.height * s.scale);
  mWindow = dynload::sdl().SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                            SDL_WINDOWPOS_CENTERED, w, h, 0);
  if (!mWindow) {
    logWarning("UI", "cannot open a window: %s", dynload::sdl().SDL_GetError());
    dynload::sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // Every frame is drawn on the CPU and only copied into the window: a GPU renderer would add
  // nothing but its driver, tens of MiB resident (all of LLVM with Mesa's software one). The
  // window's own pixels go straight to the display server too (SDL would otherwise put a GPU
  // texture behind them); SDL_FRAMEBUFFER_ACCELERATION in the environment still decides.
  dynload::sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  mSdlRenderer = dynload::sdl().SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_SOFTWARE);
  if (!mSdlRenderer) mSdlRenderer = dynload::sdl().SDL_CreateRenderer(mWindow, -1, 0);
  if (!mSdlRenderer) {
    logWarning("UI", "cannot draw in the window: %s", dynload::sdl().SDL_GetError());
    return false;
  }
  mTexture = dynload::sdl().SDL_CreateTexture(mSdlRenderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, w, h);
  mWakeEvent = dynload::sdl().SDL_RegisterEvents(1);
  // A task queued from any thread wakes the wait below (at most one wake event pending).
  auto pending = std::make_shared<std::atomic<bool>>(false);
  const std::uint32_t wake = mWakeEvent;
  mApp.mainLoop().setWakeHook([pending, wake] {
    if (pending->exchange(true)) return;
    SDL_Event e{};
    e.type = wake;
    e.user.data1 = pending.get();
    dynload::sdl().SDL_PushEvent(&e);
  });
  mPendingFlag = pending;
  dynload::sdl().SDL_StartTextInput();
  return true;
}

void WindowHost::stop() {
  mStop = true;
  SDL_Event e{};
  e.type = mWakeEvent;
  dynload::sdl().SDL_PushEvent(&e);
}

void WindowHost::raise() {
  if (!mWindow) return;
  const Uint32 flags = dynload::sdl().SDL_GetWindowFlags(mWindow);
  if (flags & SDL_WINDOW_MINIMIZED) dynload::sdl().SDL_RestoreWindow(mWindow);
  // A window manager may unmap a minimised window without telling SDL that it was minimised.
  if (flags & SDL_WINDOW_HIDDEN) dynload::sdl().SDL_ShowWindow(mWindow);
  dynload::sdl().SDL_RaiseWindow(mWindow);
  mApp.setNeedsDisplay();
}

void WindowHost::present() {
  mRenderer.render();
  cairo_surface_t* surface = mRenderer.surface();
  dynload::sdl().SDL_UpdateTexture(mTexture, nullptr, cairo_image_surface_get_data(surface),
                                   cairo_image_surface_get_stride(surface));
  dynload::sdl().SDL_RenderClear(mSdlRenderer);
  dynload::sdl().SDL_RenderCopy(mSdlRenderer, mTexture, nullptr, nullptr);
  dynload::sdl().SDL_RenderPresent(mSdlRenderer);
  ++mFrames;
  if (onFrame) onFrame(mFrames);
}

void WindowHost::setMinimised(bool minimised) {
  // A window starts shown: only a change is told (restoring also sends SHOWN or MAXIMIZED).
  if (minimised == mMinimised) return;
  mMinimised = minimised;
  if (!minimised) mApp.setNeedsDisplay();
  if (onVisibilityChanged) onVisibilityChanged(!minimised);
}

bool WindowHost::handle(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  const double scale = mApp.screen().scale;
  switch (e.type) {
    case SDL_QUIT:
      return false;
    case SDL_MOUSEBUTTONDOWN:
      // The pointer SDL makes of a finger is not a pointer while two fingers pinch.
      if (mPinch.pinching() && e.button.which == SDL_TOUCH_MOUSEID) break;
      if (e.button.button == SDL_BUTTON_LEFT) {
        mMouseDown = true;
        mApp.touchDown({e.button.x / scale, e.button.y / scale});
      }
      break;
    case SDL_MOUSEMOTION:
      if (mPinch.pinching() && e.motion.which == SDL_TOUCH_MOUSEID) break;
      if (mMouseDown) mApp.touchMove({e.motion.x / scale, e.motion.y / scale});
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && mMouseDown) {
        mMouseDown = false;
        mApp.touchUp({e.button.x / scale, e.button.y / scale});
      }
      break;
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      dynload::sdl().SDL_GetMouseState(&x, &y);
      const double dx = e.wheel.x, dy = e.wheel.y;
      // Ctrl with the wheel zooms (up zooms in) what zooms under the pointer.
      if (dynload::sdl().SDL_GetModState() & KMOD_CTRL) {
        if (dy != 0) mApp.zoomWheel({x / scale, y / scale}, dy);
        break;
      }
      mApp.wheel({x / scale, y / scale}, -dx * kWheelStep, -dy * kWheelStep);
      break;
    }
    // Fingers: positions come as fractions of the window.
    case SDL_FINGERDOWN:
      mPinch.fingerDown(e.tfinger.fingerId,
                        {e.tfinger.x * mApp.screen().width, e.tfinger.y * mApp.screen().height});
      break;
    case SDL_FINGERMOTION:
      mPinch.fingerMoved(e.tfinger.fingerId,
                         {e.tfinger.x * mApp.screen().width, e.tfinger.y * mApp.screen().height});
      break;
    case SDL_FINGERUP:
      mPinch.fingerUp(e.tfinger.fingerId);
      break;
    case SDL_TEXTINPUT:
      mApp.keyText(textInputAsUtf8(e.text.text));
      break;
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_ESCAPE: mApp.keyPress(Key::Escape); break;
        case SDLK_BACKSPACE: mApp.keyPress(Key::Backspace); break;
        case SDLK_RETURN: case SDLK_KP_ENTER: mApp.keyPress(Key::Return); break;
        default: break;
      }
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED: mApp.setNeedsDisplay(); break;
        // Hidden is not minimised: making the renderer hides and shows the window once.
        case SDL_WINDOWEVENT_MINIMIZED: setMinimised(true); break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED: setMinimised(false); break;
        default: break;
      }
      break;
    default:
      break;
  }
  return true;
}

void WindowHost::run() {
  auto& loop = mApp.mainLoop();
  while (!mStop) {
    loop.runUntilIdle();
    // The idle timer: the desktop may dim and lock the screen unless a screen switched the
    // timer off (SDL itself keeps the screen saver off from its start).
    if (mApp.idleTimerDisabled() == (dynload::sdl().SDL_IsScreenSaverEnabled() == SDL_TRUE)) {
      if (mApp.idleTimerDisabled()) {
        dynload::sdl().SDL_DisableScreenSaver();
      } else {
        dynload::sdl().SDL_EnableScreenSaver();
      }
    }
    if (mApp.needsDisplay()) present();
    SDL_Event e;
    // Sleep until something happens; while something moves (it asked for the next frame while
    // drawing this one) wake for the next frame as well.
    const bool moving = mApp.needsDisplay();
    if (!(moving ? dynload::sdl().SDL_WaitEventTimeout(&e, 16) : dynload::sdl().SDL_WaitEvent(&e)))
      continue;
    int taken = 0;
    do {
      if (e.type == mWakeEvent) {
        if (mPendingFlag) mPendingFlag->store(false);
        continue;
      }
      if (!handle(&e)) mStop = true;
    } while (++taken < kMaxEventsPerTurn && dynload::sdl().SDL_PollEvent(&e));
  }
}

}  // namespace platform::ui
