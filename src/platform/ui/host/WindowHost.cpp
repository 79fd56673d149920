#include "platform/ui/host/WindowHost.h"

#include <SDL.h>
#include <dlfcn.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/dynload/SdlLibrary.h"
#include "platform/log/PlatformLog.h"
#include "platform/ui/host/DisplayLoss.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/Window.h"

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

// The Xft.dpi resource of the X display the window is on, "" when unset or not on X11. The X
// library is the one SDL's X11 driver already loaded; a connection of our own reads the root
// window's resources, as every toolkit does at its start.
std::string readXftDpi() {
  const char* driver = dynload::sdl().SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return {};
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return {};
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  using Resources = char* (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(dlsym(lib, "XCloseDisplay"));
  auto resources = reinterpret_cast<Resources>(dlsym(lib, "XResourceManagerString"));
  std::string dpi;
  if (open && close && resources) {
    if (void* display = open(nullptr)) {
      if (const char* r = resources(display)) dpi = xftDpiFromResources(r);
      close(display);
    }
  }
  dlclose(lib);
  return dpi;
}

unsigned modifiersOf(Uint16 mod) {
  unsigned m = ModNone;
  if (mod & KMOD_SHIFT) m |= ModShift;
  if (mod & KMOD_CTRL) m |= ModCtrl;
  if (mod & KMOD_ALT) m |= ModAlt;
  return m;
}

// The keys the views hear of; letters only as shortcuts (typed text comes as text).
std::optional<Key> keyOf(SDL_Keycode sym, Uint16 mod) {
  switch (sym) {
    case SDLK_ESCAPE:
      return Key::Escape;
    case SDLK_BACKSPACE:
      return Key::Backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Return;
    case SDLK_LEFT:
      return Key::Left;
    case SDLK_RIGHT:
      return Key::Right;
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_TAB:
      return Key::Tab;
    case SDLK_DELETE:
      return Key::Delete;
    case SDLK_HOME:
      return Key::Home;
    case SDLK_END:
      return Key::End;
    case SDLK_PAGEUP:
      return Key::PageUp;
    case SDLK_PAGEDOWN:
      return Key::PageDown;
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_MENU:
    case SDLK_APPLICATION:
      return Key::Menu;
    case SDLK_F10:
      if (mod & KMOD_SHIFT) return Key::Menu;
      return std::nullopt;
    default:
      break;
  }
  if (!(mod & (KMOD_CTRL | KMOD_ALT))) return std::nullopt;
  switch (sym) {
    case SDLK_a:
      return Key::A;
    case SDLK_c:
      return Key::C;
    case SDLK_v:
      return Key::V;
    case SDLK_x:
      return Key::X;
    case SDLK_w:
      return Key::W;
    case SDLK_q:
      return Key::Q;
    case SDLK_z:
      return Key::Z;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Readable once a task was queued for the loop from any thread; closed when the last holder
// (the window host, a wake hook still running on another thread) lets it go.
struct WindowHost::LoopWake {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  LoopWake() = default;
  LoopWake(const LoopWake&) = delete;
  LoopWake& operator=(const LoopWake&) = delete;
  ~LoopWake() {
    if (fd >= 0) ::close(fd);
  }
};

WindowHost::WindowHost(Application& app, Renderer& renderer) : mApp(app), mRenderer(renderer) {}

WindowHost::~WindowHost() {
  mApp.mainLoop().setWakeHook(nullptr);
  mApp.setClipboard(nullptr, nullptr);
  mApp.setQuitHandler(nullptr);
  if (mDisplayFd >= 0) {
    // A watched X display's window, its cursors and its connections are left to the
    // process's end: SDL's destruction waits on the server, which may be gone (DisplayLoss.h).
    unmapWatchedWindow(mWindow);
    mRenderer.setTarget(nullptr, 0, 0, 0);
    return;
  }
  for (SDL_Cursor* c : mCursors) {
    if (c) dynload::sdl().SDL_FreeCursor(c);
  }
  dropTarget();
  if (mWindow) dynload::sdl().SDL_DestroyWindow(mWindow);
  if (mWindow) dynload::sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Point WindowHost::toPoints(double x, double y) const {
  const double k = mUnitPixels / mApp.screen().scale;
  return {x * k, y * k};
}

const WindowSystemPress* WindowHost::systemPress(int button, bool pressed) const {
  if (mSystemPress && mSystemPress->button == button && mSystemPress->pressed == pressed) {
    return &*mSystemPress;
  }
  return nullptr;
}

Point WindowHost::pressPoint(int button, bool pressed, int x, int y) {
  // SDL's button and wheel events carry where the pointer last moved; the display server's
  // event, posted just before, carries where the press happened. They differ when no motion
  // came first (the window moved or resized under a still pointer, a pen or a remote desktop
  // jumping): the press acts at its own place.
  if (const WindowSystemPress* press = systemPress(button, pressed)) {
    x = press->x;
    y = press->y;
  }
  mSystemPress.reset();
  return toPoints(x, y);
}

bool WindowHost::ctrlHeldAt(int button, bool pressed) const {
  // SDL's modifier state is that of the last event it read from the display server, and it
  // reads all that is waiting at once: a Ctrl released just after a wheel step (or pressed just
  // after it) is already counted when the step is handled. The display server's own event says
  // what was held as the step happened.
  if (const WindowSystemPress* press = systemPress(button, pressed)) return press->ctrl;
  return (dynload::sdl().SDL_GetModState() & KMOD_CTRL) != 0;
}

bool WindowHost::open(const WindowOptions& options) {
  auto& sdl = dynload::sdl();
  if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    logWarning("UI", "no display: %s", sdl.SDL_GetError());
    return false;
  }
  // Every frame is drawn on the CPU and only copied into the window: a GPU renderer would add
  // nothing but its driver, tens of MiB resident (all of LLVM with Mesa's software one). The
  // window's own pixels go straight to the display server too (SDL would otherwise put a GPU
  // texture behind them); SDL_FRAMEBUFFER_ACCELERATION in the environment still decides.
  sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A click that gives the window the focus is a click: SDL would drop the press (not the
  // release) when it comes within 10 ms of the focus, and the button pressed would act on
  // nothing.
  sdl.SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The display server's own events, for the place of each press (pressPoint).
  sdl.SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  mScaleOverride = options.scaleOverride;
  mBaseTitle = options.title;
  mShownTitle = options.title;
  // Made hidden: its size and place are known only once the display's scale and usable area
  // are, and the user should never see it jump.
  mWindow =
      sdl.SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                           int(kDefaultWindowWidth), int(kDefaultWindowHeight),
                           SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!mWindow) {
    logWarning("UI", "cannot open a window: %s", sdl.SDL_GetError());
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // The display going away (the desktop's session ends) closes the window like the user's
  // close, rather than ending the process from inside the X library.
  mDisplayFd = watchDisplayLoss(mWindow);
  if (mDisplayFd >= 0) {
    mLoopWake = std::make_shared<LoopWake>();
    if (mLoopWake->fd < 0) {
      logWarning("UI", "no wake-up for the window's loop: %s", std::strerror(errno));
      mLoopWake.reset();
      mDisplayFd = -1;
    }
  }
  updateScale();
  const double scale = mScale.scale;
  const int display = std::max(0, sdl.SDL_GetWindowDisplayIndex(mWindow));
  SDL_Rect usable{0, 0, 0, 0};
  if (sdl.SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) {
    usable = {0, 0, int(kDefaultWindowWidth * scale), int(kDefaultWindowHeight * scale)};
  }
  SDL_DisplayMode mode{};
  if (sdl.SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 20 &&
      mode.refresh_rate <= 500) {
    mFrameInterval = 1.0 / mode.refresh_rate;
  }
  // Pixels of the desktop are window units wherever the unit is not a pixel (Wayland): the
  // usable area and the kept origin are in units there too.
  const WindowPlacement place =
      placeWindow({double(usable.x) * mUnitPixels, double(usable.y) * mUnitPixels,
                   double(usable.w) * mUnitPixels, double(usable.h) * mUnitPixels},
                  {}, scale, options.keptFrame);
  const Rect& px = place.pixels;
  sdl.SDL_SetWindowMinimumSize(mWindow, int(std::ceil(kMinWindowWidth * scale / mUnitPixels)),
                               int(std::ceil(kMinWindowHeight * scale / mUnitPixels)));
  sdl.SDL_SetWindowSize(mWindow, int(std::lround(px.size.width / mUnitPixels)),
                        int(std::lround(px.size.height / mUnitPixels)));
  sdl.SDL_SetWindowPosition(mWindow, int(std::lround(px.minX() / mUnitPixels)),
                            int(std::lround(px.minY() / mUnitPixels)));
  if (!mScale.ignored.empty()) logWarning("UI", "display scale: %s", mScale.ignored.c_str());

  // The screens are laid out for the window's size in points from the start.
  const Size points{std::max(kMinWindowWidth, px.size.width / scale),
                    std::max(kMinWindowHeight, px.size.height / scale)};
  mRestored = place.restored;
  if (mApp.windows().empty()) {
    mApp.resetScreen(ScreenSpec::desktop(points.width, points.height, scale));
  } else {
    mApp.setScale(scale);
    mApp.setScreenSize(points);
  }
  noteNormalFrame();
  // A window left maximised opens maximised: asked before it is shown, the window manager maps
  // it so at once.
  if (options.keptMaximised) sdl.SDL_MaximizeWindow(mWindow);
  sdl.SDL_ShowWindow(mWindow);
  windowResized();
  if (!mSurface && !mSdlRenderer) {
    logWarning("UI", "cannot draw in the window: %s", sdl.SDL_GetError());
    return false;
  }
  mWakeEvent = sdl.SDL_RegisterEvents(1);
  // A task queued from any thread wakes the wait below (at most one wake event pending).
  auto pending = std::make_shared<std::atomic<bool>>(false);
  const std::uint32_t wake = mWakeEvent;
  mApp.mainLoop().setWakeHook([pending, wake, loopWake = mLoopWake] {
    if (pending->exchange(true)) return;
    SDL_Event e{};
    e.type = wake;
    e.user.data1 = pending.get();
    dynload::sdl().SDL_PushEvent(&e);
    if (loopWake) {
      const std::uint64_t one = 1;
      // A full counter is a wake-up pending all the same.
      (void)!::write(loopWake->fd, &one, sizeof one);
    }
  });
  mPendingFlag = pending;
  // The input method only while a text field has the focus: otherwise Space is a key that
  // presses the focused button, not a space to compose.
  sdl.SDL_StopTextInput();
  mTextInput = false;
  mApp.setClipboard(
      [] {
        std::string text;
        if (char* t = dynload::sdl().SDL_GetClipboardText()) {
          text = t;
          dynload::sdl().SDL_free(t);
        }
        return text;
      },
      [](const std::string& text) { dynload::sdl().SDL_SetClipboardText(text.c_str()); });
  mApp.setQuitHandler([this] { stop(); });
  return true;
}

void WindowHost::updateTextInput() {
  auto& sdl = dynload::sdl();
  const bool want = mApp.wantsTextInput();
  if (want != mTextInput) {
    mTextInput = want;
    if (want)
      sdl.SDL_StartTextInput();
    else
      sdl.SDL_StopTextInput();
  }
  if (!want) return;
  // The input method's window beside the caret (window units).
  const Rect r = mApp.textInputRect();
  const double k = mApp.screen().scale / mUnitPixels;
  SDL_Rect rect{int(r.minX() * k), int(r.minY() * k), std::max(1, int(r.size.width * k)),
                std::max(1, int(r.size.height * k))};
  if (rect.x != mTextRect[0] || rect.y != mTextRect[1] || rect.h != mTextRect[3]) {
    mTextRect[0] = rect.x;
    mTextRect[1] = rect.y;
    mTextRect[2] = rect.w;
    mTextRect[3] = rect.h;
    sdl.SDL_SetTextInputRect(&rect);
  }
}

std::string WindowHost::windowTitle() const {
  std::string screen;
  if (Window* key = mApp.keyWindow(); key && key->rootViewController()) {
    if (ViewController* front = frontViewController(key->rootViewController().get())) {
      screen = front->title;
    }
  }
  // A title may hold a peer's name: no control or direction characters reach the desktop.
  std::string clean;
  const char* p = screen.c_str();
  const char* end = p + screen.size();
  while (p < end && clean.size() < 200) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) break;
    const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0x200e && c <= 0x200f) ||
                         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    if (!control) clean.append(p, std::size_t(g_utf8_next_char(p) - p));
    p = g_utf8_next_char(p);
  }
  if (clean.empty() || clean == mBaseTitle) return mBaseTitle;
  return clean + " \u2014 " + mBaseTitle;
}

void WindowHost::updateTitle() {
  std::string title = windowTitle();
  if (title == mShownTitle) return;
  mShownTitle = std::move(title);
  dynload::sdl().SDL_SetWindowTitle(mWindow, mShownTitle.c_str());
}

void WindowHost::updateCursor() {
  auto& sdl = dynload::sdl();
  const Cursor c = mApp.currentCursor();
  if (c == mCursor) return;
  mCursor = c;
  const SDL_SystemCursor id = c == Cursor::Hand    ? SDL_SYSTEM_CURSOR_HAND
                              : c == Cursor::IBeam ? SDL_SYSTEM_CURSOR_IBEAM
                                                   : SDL_SYSTEM_CURSOR_ARROW;
  SDL_Cursor*& made = mCursors[int(c)];
  if (!made) made = sdl.SDL_CreateSystemCursor(id);
  if (made) sdl.SDL_SetCursor(made);
}

void WindowHost::updateScale() {
  auto& sdl = dynload::sdl();
  int ww = 0, wh = 0, dw = 0, dh = 0;
  sdl.SDL_GetWindowSize(mWindow, &ww, &wh);
  ScaleSources sources;
  sources.override = mScaleOverride;
  const char* driver = sdl.SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "wayland") == 0 && ww > 0) {
    // A high-DPI window's size is in the output's logical units, its pixels are the output's.
    sdl.SDL_GetWindowSizeInPixels(mWindow, &dw, &dh);
    if (dw > 0) sources.waylandOutput = double(dw) / ww;
  }
  mUnitPixels = sources.waylandOutput > 0 ? sources.waylandOutput : 1;
  if (const char* gdk = std::getenv("GDK_SCALE")) sources.gdkScale = gdk;
  sources.xftDpi = readXftDpi();
  float diagonal = 0, horizontal = 0, vertical = 0;
  const int display = std::max(0, sdl.SDL_GetWindowDisplayIndex(mWindow));
  if (sdl.SDL_GetDisplayDPI(display, &diagonal, &horizontal, &vertical) == 0)
    sources.displayDpi = horizontal;
  mScale = chooseScale(sources);
}

void WindowHost::dropTarget() {
  auto& sdl = dynload::sdl();
  if (mTexture) sdl.SDL_DestroyTexture(mTexture);
  if (mSdlRenderer) sdl.SDL_DestroyRenderer(mSdlRenderer);
  mTexture = nullptr;
  mSdlRenderer = nullptr;
  mSurface = nullptr;  // the window's own, freed with it or at its next resize
  mRenderer.setTarget(nullptr, 0, 0, 0);
}

bool WindowHost::makeTarget() {
  auto& sdl = dynload::sdl();
  if (mUnitPixels == 1 && !mSdlRenderer) {
    // The window's own surface, when its pixels are laid out as a Bitmap's (32 bits, red in the
    // third byte).
    // Asking for the surface again frees the last one: the renderer lets go of it first.
    mRenderer.setTarget(nullptr, 0, 0, 0);
    SDL_Surface* s = sdl.SDL_GetWindowSurface(mWindow);
    if (s && s->format->BytesPerPixel == 4 && s->format->Rmask == 0x00FF0000 &&
        s->format->Gmask == 0x0000FF00 && s->format->Bmask == 0x000000FF) {
      mSurface = s;
      // The frames are drawn straight into it (when the window holds the whole image): no
      // copy of every changed pixel per frame.
      if (!SDL_MUSTLOCK(s))
        mRenderer.setTarget(static_cast<unsigned char*>(s->pixels), s->w, s->h, s->pitch);
      return true;
    }
  }
  mSurface = nullptr;
  if (!mSdlRenderer) {
    mSdlRenderer = sdl.SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_SOFTWARE);
    if (!mSdlRenderer) mSdlRenderer = sdl.SDL_CreateRenderer(mWindow, -1, 0);
    if (!mSdlRenderer) return false;
  }
  if (!mTexture || mTextureW != mPixelW || mTextureH != mPixelH) {
    if (mTexture) sdl.SDL_DestroyTexture(mTexture);
    mTexture =
        sdl.SDL_CreateTexture(mSdlRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                              std::max(1, mPixelW), std::max(1, mPixelH));
    mTextureW = mPixelW;
    mTextureH = mPixelH;
  }
  return mTexture != nullptr;
}

void WindowHost::windowResized() {
  auto& sdl = dynload::sdl();
  int ww = 0, wh = 0;
  sdl.SDL_GetWindowSize(mWindow, &ww, &wh);
  const double oldUnit = mUnitPixels;
  const double oldScale = mScale.scale;
  updateScale();
  if (mUnitPixels != oldUnit) dropTarget();  // moved between a pixel and a high-DPI output
  mPixelW = std::max(1, int(std::lround(ww * mUnitPixels)));
  mPixelH = std::max(1, int(std::lround(wh * mUnitPixels)));
  if (mScale.scale != oldScale) mApp.setScale(mScale.scale);
  const double scale = mApp.screen().scale;
  // Never below the smallest screen the layouts are made for: a smaller window shows its top
  // left part.
  mApp.setScreenSize(
      {std::max(kMinWindowWidth, mPixelW / scale), std::max(kMinWindowHeight, mPixelH / scale)});
  if (!makeTarget()) logWarning("UI", "cannot draw in the window: %s", sdl.SDL_GetError());
  mApp.setNeedsDisplay();
  mRenderer.invalidate();
}

void WindowHost::keepOnScreenUntilFramed() {
  // Once the window manager has framed the window, its title bar must be on the display: the
  // first placement could only guess the frame's size. A busy window manager may frame or
  // place the window after it is first drawn, so this runs again as it moves, until it has
  // run with the frame known or the user has done something with the window (from then on
  // where the window goes is the user's business).
  if (mPlacedOnce) return;
  auto& sdl = dynload::sdl();
  int top = 0, left = 0, bottom = 0, right = 0;
  if (sdl.SDL_GetWindowBordersSize(mWindow, &top, &left, &bottom, &right) != 0) return;
  const int display = std::max(0, sdl.SDL_GetWindowDisplayIndex(mWindow));
  SDL_Rect usable{};
  if (sdl.SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
  mPlacedOnce = top > 0 || left > 0 || bottom > 0 || right > 0;
  int x = 0, y = 0, w = 0, h = 0;
  sdl.SDL_GetWindowPosition(mWindow, &x, &y);
  sdl.SDL_GetWindowSize(mWindow, &w, &h);
  int nx =
      std::clamp(x, usable.x + left, std::max(usable.x + left, usable.x + usable.w - w - right));
  int ny =
      std::clamp(y, usable.y + top, std::max(usable.y + top, usable.y + usable.h - h - bottom));
  if (nx != x || ny != y) sdl.SDL_SetWindowPosition(mWindow, nx, ny);
}

void WindowHost::currentFrame(int frame[4]) const {
  dynload::sdl().SDL_GetWindowPosition(mWindow, &frame[0], &frame[1]);
  dynload::sdl().SDL_GetWindowSize(mWindow, &frame[2], &frame[3]);
}

bool WindowHost::sameAsNormal() const {
  int now[4];
  currentFrame(now);
  return std::equal(now, now + 4, mNormal);
}

void WindowHost::noteNormalFrame() {
  const Uint32 flags = dynload::sdl().SDL_GetWindowFlags(mWindow);
  if (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED)) return;
  if (sameAsNormal()) return;
  std::copy(mNormal, mNormal + 4, mNormalBefore);
  currentFrame(mNormal);
}

bool WindowHost::maximised() const {
  return mWindow && (dynload::sdl().SDL_GetWindowFlags(mWindow) & SDL_WINDOW_MAXIMIZED) != 0;
}

std::optional<Rect> WindowHost::frameToKeep() const {
  if (!mWindow) return std::nullopt;
  const double scale = mApp.screen().scale;
  if (maximised() && mNormal[2] > 0 && mNormal[3] > 0) {
    return Rect{mNormal[0] * mUnitPixels, mNormal[1] * mUnitPixels,
                mNormal[2] * mUnitPixels / scale, mNormal[3] * mUnitPixels / scale};
  }
  int x = 0, y = 0;
  dynload::sdl().SDL_GetWindowPosition(mWindow, &x, &y);
  return Rect{x * mUnitPixels, y * mUnitPixels, mPixelW / scale, mPixelH / scale};
}

void WindowHost::stop() {
  mStop = true;
  SDL_Event e{};
  e.type = mWakeEvent;
  dynload::sdl().SDL_PushEvent(&e);
  // A stop from another thread wakes the loop's own wait too.
  if (mLoopWake) {
    const std::uint64_t one = 1;
    (void)!::write(mLoopWake->fd, &one, sizeof one);
  }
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

std::vector<WindowHost::FrameStat> WindowHost::takeFrameStats() {
  std::vector<FrameStat> out;
  out.swap(mFrameStats);
  return out;
}

void WindowHost::present(bool everything) {
  auto& sdl = dynload::sdl();
  const auto started = std::chrono::steady_clock::now();
  std::size_t redrawn = 0;
  if (mApp.needsDisplay()) {
    mRenderer.render();
    redrawn = mRenderer.pixelsRedrawn();
  }
  const auto drawn = std::chrono::steady_clock::now();
  std::vector<PixelRect> damage = mRenderer.takeDamage();
  const Bitmap& frame = mRenderer.frame();
  if (frame.empty()) return;
  const int w = std::min(frame.width(), mPixelW), h = std::min(frame.height(), mPixelH);
  if (everything) damage = {{0, 0, w, h}};
  // Only what lies in the window (a window below the minimum shows the top left part).
  std::vector<SDL_Rect> rects;
  for (const PixelRect& d : damage) {
    const int x0 = std::max(0, d.x), y0 = std::max(0, d.y);
    const int x1 = std::min(w, d.x + d.w), y1 = std::min(h, d.y + d.h);
    if (x1 > x0 && y1 > y0) rects.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  if (rects.empty()) return;
  const unsigned char* src = frame.data();
  const int stride = frame.stride();
  if (mSurface) {
    if (!mRenderer.drawsIntoTarget()) {
      if (sdl.SDL_LockSurface(mSurface) != 0) return;
      auto* dst = static_cast<unsigned char*>(mSurface->pixels);
      const int pitch = mSurface->pitch;
      for (const SDL_Rect& r : rects) {
        if (r.x + r.w > mSurface->w || r.y + r.h > mSurface->h) continue;
        for (int y = r.y; y < r.y + r.h; ++y) {
          std::memcpy(dst + y * pitch + r.x * 4, src + y * stride + r.x * 4, std::size_t(r.w) * 4);
        }
      }
      sdl.SDL_UnlockSurface(mSurface);
    }
    sdl.SDL_UpdateWindowSurfaceRects(mWindow, rects.data(), int(rects.size()));
  } else if (mSdlRenderer && mTexture) {
    for (const SDL_Rect& r : rects) {
      sdl.SDL_UpdateTexture(mTexture, &r, src + r.y * stride + r.x * 4, stride);
    }
    sdl.SDL_RenderClear(mSdlRenderer);
    sdl.SDL_RenderCopy(mSdlRenderer, mTexture, nullptr, nullptr);
    sdl.SDL_RenderPresent(mSdlRenderer);
  }
  ++mFrames;
  if (mFrameStats.size() < kFrameTimesKept) {
    using Ms = std::chrono::duration<double, std::milli>;
    mFrameStats.push_back({Ms(std::chrono::steady_clock::now() - started).count(),
                           Ms(drawn - started).count(), redrawn});
  }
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
  switch (e.type) {
    case SDL_QUIT:
      return false;
    case SDL_SYSWMEVENT:
      // Kept for the button event SDL makes of it next (pressPoint).
      if (auto press = windowSystemPressOf(raw)) mSystemPress = press;
      break;
    case SDL_MOUSEBUTTONDOWN:
      mPlacedOnce = true;  // the user has the window in hand
      // The pointer SDL makes of a finger is not a pointer while two fingers pinch.
      if (mPinch.pinching() && e.button.which == SDL_TOUCH_MOUSEID) break;
      if (e.button.button == SDL_BUTTON_LEFT) {
        const Point at = pressPoint(e.button.button, true, e.button.x, e.button.y);
        mMouseDown = true;
        // The pointer is where it pressed, whatever the last motion said.
        mApp.pointerMoved(at);
        mApp.touchDown(at);
      } else if (e.button.button == SDL_BUTTON_RIGHT && !mMouseDown) {
        // The right button is a long press at once: the screens' context commands.
        mApp.secondaryClick(pressPoint(e.button.button, true, e.button.x, e.button.y));
      }
      break;
    case SDL_MOUSEMOTION:
      if (mPinch.pinching() && e.motion.which == SDL_TOUCH_MOUSEID) break;
      if (mMouseDown) {
        mApp.touchMove(toPoints(e.motion.x, e.motion.y));
      } else {
        mApp.pointerMoved(toPoints(e.motion.x, e.motion.y));
        updateCursor();
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && mMouseDown) {
        const Point at = pressPoint(e.button.button, false, e.button.x, e.button.y);
        mMouseDown = false;
        mApp.touchUp(at);
        mApp.pointerMoved(at);
        updateCursor();
      }
      break;
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      dynload::sdl().SDL_GetMouseState(&x, &y);
      // X11 reports each step as a press of buttons 4 to 7, at its own place.
      const int step = e.wheel.y > 0 ? 4 : e.wheel.y < 0 ? 5 : e.wheel.x < 0 ? 6 : 7;
      const bool ctrl = ctrlHeldAt(step, true);
      const Point at = pressPoint(step, true, x, y);
      const double dx = e.wheel.x, dy = e.wheel.y;
      // Ctrl with the wheel zooms (up zooms in) what zooms under the pointer.
      if (ctrl) {
        if (dy != 0) mApp.zoomWheel(at, dy);
        break;
      }
      mApp.wheel(at, -dx * kWheelStep, -dy * kWheelStep);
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
    case SDL_DROPBEGIN:
      mDrop = Application::Drop{};
      mDropping = true;
      break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT: {
      // The path is SDL's to give and ours to free, whatever becomes of it.
      char* what = e.drop.file;
      if (what) {
        if (e.type == SDL_DROPTEXT) {
          mDrop.notFiles = true;
        } else if (mDrop.files.size() < Application::kMaxDroppedFiles) {
          mDrop.files.emplace_back(what);
        } else {
          ++mDrop.filesLeftOut;  // counted, not kept: a drop of any size stays bounded
        }
        dynload::sdl().SDL_free(what);
      }
      // Without a begin (an older X server's drop), each file is a drop of its own.
      if (!mDropping) {
        mApp.drop(mDrop);
        mDrop = Application::Drop{};
      }
      break;
    }
    case SDL_DROPCOMPLETE:
      mDropping = false;
      mApp.drop(mDrop);
      mDrop = Application::Drop{};
      break;
    case SDL_TEXTEDITING:
      mApp.keyComposition(textInputAsUtf8(e.edit.text), e.edit.start);
      break;
    case SDL_KEYDOWN: {
      if (auto key = keyOf(e.key.keysym.sym, e.key.keysym.mod))
        mApp.keyPress(*key, modifiersOf(e.key.keysym.mod));
      break;
    }
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
          present(true);
          keepOnScreenUntilFramed();
          break;
        case SDL_WINDOWEVENT_MOVED:
          keepOnScreenUntilFramed();
          mFrameChanged = true;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          windowResized();
          mFrameChanged = true;
          break;
        case SDL_WINDOWEVENT_LEAVE:
          mApp.pointerLeft();
          updateCursor();
          break;
        // Hidden is not minimised: a window manager may hide and show a window once.
        case SDL_WINDOWEVENT_MINIMIZED: setMinimised(true); break;
        case SDL_WINDOWEVENT_MAXIMIZED:
          // The window manager may tell the new size before the state: a frame noted as
          // normal that is the maximised one was not.
          if (sameAsNormal()) std::copy(mNormalBefore, mNormalBefore + 4, mNormal);
          setMinimised(false);
          break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
          setMinimised(false);
          break;
        default: break;
      }
      break;
    default:
      break;
  }
  return true;
}

void WindowHost::run() {
  while (!mStop) turn(true);
}

bool WindowHost::waitEvent(void* event, int ms) {
  auto& sdl = dynload::sdl();
  auto* e = static_cast<SDL_Event*>(event);
  if (mDisplayFd < 0) return (ms < 0 ? sdl.SDL_WaitEvent(e) : sdl.SDL_WaitEventTimeout(e, ms)) != 0;
  // SDL's wait would wake through its second connection to the display (DisplayLoss.h). Each
  // poll of SDL's below reads and flushes the connection, so what is left to wait for is new
  // bytes on it or a task queued from another thread.
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    if (sdl.SDL_PollEvent(e)) return true;
    int left = -1;
    if (ms >= 0) {
      left = int(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) return false;
    }
    // A lost connection stays readable at its end: only the wake-up is waited for then.
    pollfd fds[2] = {{mLoopWake->fd, POLLIN, 0}, {displayLost() ? -1 : mDisplayFd, POLLIN, 0}};
    if (::poll(fds, 2, left) > 0 && fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(mLoopWake->fd, &count, sizeof count);
    }
  }
}

void WindowHost::runPending() {
  // Until the queue holds nothing more: each handled event may queue another (a resize, its
  // exposure).
  for (int i = 0; i < 64 && turn(false); ++i) {
  }
}

bool WindowHost::screenSaverEnabled() const {
  return dynload::sdl().SDL_IsScreenSaverEnabled() == SDL_TRUE;
}

bool WindowHost::turn(bool wait) {
  auto& loop = mApp.mainLoop();
  auto& sdl = dynload::sdl();
  using Clock = std::chrono::steady_clock;
  loop.runUntilIdle();
  // The idle timer: the desktop may dim and lock the screen unless a screen switched the
  // timer off (SDL itself keeps the screen saver off from its start).
  if (mApp.idleTimerDisabled() == (sdl.SDL_IsScreenSaverEnabled() == SDL_TRUE)) {
    if (mApp.idleTimerDisabled()) {
      sdl.SDL_DisableScreenSaver();
    } else {
      sdl.SDL_EnableScreenSaver();
    }
  }
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mFrameInterval));
  if (mApp.needsDisplay() && (!wait || Clock::now() - mLastFrame >= interval)) {
    mLastFrame = Clock::now();
    present(false);
  }
  SDL_Event e;
  // Sleep until something happens; while something moves (it asked for the next frame while
  // drawing this one) wake at the display's next refresh as well.
  int got = 0;
  if (!wait) {
    got = sdl.SDL_PollEvent(&e);
  } else if (mApp.needsDisplay()) {
    const auto left = mLastFrame + interval - Clock::now();
    const int ms = int(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    got = ms > 0 ? waitEvent(&e, ms) : sdl.SDL_PollEvent(&e);
  } else {
    got = waitEvent(&e, -1);
  }
  if (!got) return false;
  int taken = 0;
  do {
    if (e.type == mWakeEvent) {
      if (mPendingFlag) mPendingFlag->store(false);
      continue;
    }
    if (!handle(&e)) mStop = true;
  } while (++taken < kMaxEventsPerTurn && sdl.SDL_PollEvent(&e));
  // Once every event waiting is read: a maximised window's move, size and state come together.
  if (mFrameChanged) noteNormalFrame();
  mFrameChanged = false;
  updateTextInput();
  updateTitle();
  return true;
}

}  // namespace platform::ui
