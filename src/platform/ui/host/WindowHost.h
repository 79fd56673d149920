// Shows the application's frames in an SDL2 window and turns the window's input into touches,
// drags, wheel and keys. Frames are drawn by the same renderer as PNG files, on the CPU, and
// only the pixels that changed are copied into the window: straight into the window's own
// surface where the display server gives one pixel per window unit (X11, offscreen), else
// through SDL's renderer into a texture of the window's drawable size (Wayland at an output
// scale above 1).
//
// The window is resizable down to kMinWindowWidth x kMinWindowHeight points; the logical
// screen (Application::screen) is its size in points and every screen lays out from it. A
// window made smaller than that by force (a window manager that refuses the minimum) shows the
// top left part of the minimum screen. The scale is chosen as DisplayScale.h says.
//
// Files dropped on the window reach the application's drop handler once the drop completes
// (at most Application::kMaxDroppedFiles of them, the rest counted); text or links dropped
// are told as not files.
//
// The loop sleeps until input, a task of the main loop or a timer (a timer queues a task), and
// draws a frame only when something asked for one; while something moves, frames follow the
// display's refresh rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/WindowSystemPress.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/host/DisplayScale.h"
#include "platform/ui/host/PinchTracker.h"
#include "platform/ui/view/Application.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
struct SDL_Cursor;

namespace platform::ui {

struct WindowOptions {
  std::string title;
  // The frame the window had when it was last closed (WindowHost::frameToKeep), restored when
  // it still fits the display.
  std::optional<Rect> keptFrame;
  // A scale chosen by the user (BRINDLOW_SCALE, else the "ui.scale" setting), as given; ""
  // follows the display.
  std::string scaleOverride;
  // Whether the window was maximised when it was last closed: it opens maximised again (and
  // goes back to the kept frame when the user restores it).
  bool keptMaximised = false;
};

class WindowHost {
 public:
  WindowHost(Application& app, Renderer& renderer);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens the window (SDL_VIDEODRIVER chooses X11, Wayland or offscreen) at the size and scale
  // the display and the options give, and sets the application's screen to match: the whole
  // screen description (profile included) while the application has no window yet, else its
  // size and scale. False with a log line when there is no display.
  bool open(const WindowOptions& options);
  bool open(const std::string& title) { return open(WindowOptions{title, {}, {}, false}); }
  // Runs until the window is closed or stop() is called (from any thread).
  void run();
  // Handles the input waiting now and draws the frame asked for, without waiting (tests and
  // benchmarks that drive the loop themselves).
  void runPending();
  void stop();
  // Brings the window before the user: restored when minimised, shown when hidden, raised
  // above the others and offered the focus. On the main loop's thread.
  void raise();
  // Called after each frame is shown, with the frame count.
  std::function<void(std::size_t)> onFrame;
  // Called on the main loop's thread when the window is minimised (false) and when it is
  // shown again (true); once per change, never twice in a row with the same value.
  std::function<void(bool shown)> onVisibilityChanged;
  std::size_t framesShown() const { return mFrames; }
  // How long each frame shown since the last call took, from the start of its drawing to the
  // window's update, and the drawing alone (milliseconds; the first kFrameTimesKept), and the
  // pixels each redrew.
  struct FrameStat {
    double ms = 0;
    double drawMs = 0;
    std::size_t pixelsRedrawn = 0;
  };
  static constexpr std::size_t kFrameTimesKept = 20000;
  std::vector<FrameStat> takeFrameStats();

  // The scale in use and where it came from.
  const ScaleChoice& scaleChoice() const { return mScale; }
  // Whether the desktop's screen saver may start (SDL's switch, which follows the idle timer).
  bool screenSaverEnabled() const;
  // Whether open() put the window back where it was left.
  bool restoredFrame() const { return mRestored; }
  // The window's frame to keep for the next start: its origin in desktop pixels, its size in
  // points; for a maximised window the frame it had before it was maximised (where restoring
  // it takes it). Nothing before open().
  std::optional<Rect> frameToKeep() const;
  // Whether the window is maximised now (kept beside its frame).
  bool maximised() const;
  // The window's size in pixels as the display server has it.
  Size windowPixels() const { return {double(mPixelW), double(mPixelH)}; }
  // The window's title: the top screen's title before the program's ("Send — Brindlow"), the
  // program's alone when the screen has none (the desktop's window switcher shows where the
  // user is). Control and direction characters are left out.
  std::string windowTitle() const;

 private:
  // One turn of the loop; false when no event was taken.
  bool turn(bool wait);
  // The next event into *event (an SDL_Event), waiting up to ms (forever when negative);
  // false when none came.
  bool waitEvent(void* event, int ms);
  void present(bool everything);
  bool handle(const void* event);
  void setMinimised(bool minimised);
  void windowResized();
  void updateScale();
  void keepOnScreenUntilFramed();
  // Notes the window's place and size while it is neither maximised, full screen nor minimised:
  // the frame a maximised window is kept with.
  void noteNormalFrame();
  // The window's place and size now, in window units (x, y, width, height).
  void currentFrame(int frame[4]) const;
  bool sameAsNormal() const;
  bool makeTarget();
  void dropTarget();
  Point toPoints(double x, double y) const;
  // The display server's report of the press or release SDL's button event at hand is made
  // of, if it is the one kept; else nothing.
  const WindowSystemPress* systemPress(int button, bool pressed) const;
  Point pressPoint(int button, bool pressed, int x, int y);
  // Whether Ctrl was held as the press or release happened (before pressPoint forgets it).
  bool ctrlHeldAt(int button, bool pressed) const;
  void updateTextInput();
  void updateCursor();
  void updateTitle();

  Application& mApp;
  Renderer& mRenderer;
  SDL_Window* mWindow = nullptr;
  // One of the two: the window's own surface, or a renderer with a texture.
  SDL_Surface* mSurface = nullptr;
  SDL_Renderer* mSdlRenderer = nullptr;
  SDL_Texture* mTexture = nullptr;
  int mTextureW = 0, mTextureH = 0;
  std::uint32_t mWakeEvent = 0;
  std::shared_ptr<std::atomic<bool>> mPendingFlag;
  // On X11 the loop waits on the display's connection and this wake-up itself (waitEvent).
  struct LoopWake;
  int mDisplayFd = -1;
  std::shared_ptr<LoopWake> mLoopWake;
  std::atomic<bool> mStop{false};  // set from the signal thread
  bool mMouseDown = false;
  // The display server's own report of the press or release SDL's next button event is made
  // of (pressPoint).
  std::optional<WindowSystemPress> mSystemPress;
  PinchTracker mPinch{mApp};
  bool mMinimised = false;
  // Set once the window was kept on screen with its frame known, or the user acted on it.
  bool mPlacedOnce = false;
  bool mRestored = false;
  // The window's last place and size in window units while it was neither maximised, full
  // screen nor minimised (noteNormalFrame).
  int mNormal[4] = {0, 0, 0, 0};
  int mNormalBefore[4] = {0, 0, 0, 0};  // the one noted before it
  bool mFrameChanged = false;           // moved or resized since the events were last read
  std::size_t mFrames = 0;
  ScaleChoice mScale;
  std::string mScaleOverride;
  double mUnitPixels = 1;  // pixels per window unit (drawable over window size)
  int mPixelW = 0, mPixelH = 0;
  // The display's refresh interval that frames follow while something moves (seconds).
  double mFrameInterval = 1.0 / 60;
  std::chrono::steady_clock::time_point mLastFrame{};
  std::vector<FrameStat> mFrameStats;
  bool mTextInput = true;
  Application::Drop mDrop;
  bool mDropping = false;
  std::string mBaseTitle;
  std::string mShownTitle;
  int mTextRect[4] = {-1, -1, -1, -1};
  Cursor mCursor = Cursor::Arrow;
  SDL_Cursor* mCursors[3] = {nullptr, nullptr, nullptr};
};

}  // namespace platform::ui
