// Shows the application's frames in an SDL2 window and turns the window's input into touches,
// drags, wheel and keys. Frames are drawn by the same renderer as PNG files and shown through
// SDL's own renderer with one streaming texture: Cairo draws on the CPU, so one upload per
// frame is all the GPU is needed for, and SDL falls back to software where there is no GL.
//
// The loop sleeps until input, a task of the main loop or a timer (a timer queues a task), and
// draws a frame only when something asked for one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/PinchTracker.h"
#include "platform/ui/Renderer.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace platform::ui {

class WindowHost {
 public:
  WindowHost(Application& app, Renderer& renderer);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens the window (SDL_VIDEODRIVER chooses X11, Wayland or offscreen); false with a log
  // line when there is no display.
  bool open(const std::string& title);
  // Runs until the window is closed or stop() is called (from any thread).
  void run();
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

 private:
  void present();
  bool handle(const void* event);
  void setMinimised(bool minimised);

  Application& mApp;
  Renderer& mRenderer;
  SDL_Window* mWindow = nullptr;
  SDL_Renderer* mSdlRenderer = nullptr;
  SDL_Texture* mTexture = nullptr;
  std::uint32_t mWakeEvent = 0;
  std::shared_ptr<std::atomic<bool>> mPendingFlag;
  std::atomic<bool> mStop{false};  // set from the signal thread
  bool mMouseDown = false;
  PinchTracker mPinch{mApp};
  bool mMinimised = false;
  std::size_t mFrames = 0;
};

}  // namespace platform::ui
