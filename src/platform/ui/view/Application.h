// The application object of the screens: the windows in level order, the key window, the
// input that reaches the views (touches, drags, wheel, keys), whether a new frame is needed,
// and the main loop's clock. One exists at a time; it belongs to the thread that made it,
// which must be the main loop's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/view/View.h"

namespace platform::ui {

class Window;
class GestureRecognizer;

struct ScreenSpec {
  double width = 320;
  double height = 568;
  double scale = 2;
  bool tablet = false;

  static ScreenSpec phone() { return {}; }
  static ScreenSpec phone47() { return {375, 667, 2, false}; }
  static ScreenSpec tabletScreen() { return {768, 1024, 1, true}; }
  // A desktop window of that many points at that scale. Its profile is the phone's at any size:
  // the user resizes and maximises the window at will, and every screen lays out for its width
  // as it is now (a wide window keeps a readable column) rather than for the width it happened
  // to open at.
  static ScreenSpec desktop(double width, double height, double scale);
  bool operator==(const ScreenSpec&) const = default;
};

class Application {
 public:
  Application(std::shared_ptr<dispatch::Dispatcher> dispatcher, ScreenSpec screen);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application of the process, or null.
  static Application* current();

  dispatch::Dispatcher& dispatcher() { return *mDispatcher; }
  dispatch::RunLoop& mainLoop() { return mDispatcher->main(); }
  // Seconds on the dispatcher's clock since the application was made.
  double now() const;
  // Runs the function on the main loop after the delay (seconds).
  dispatch::DelayedCall after(double seconds, std::function<void()> fn);

  const ScreenSpec& screen() const { return mScreen; }
  Rect screenBounds() const { return {0, 0, mScreen.width, mScreen.height}; }
  // The window was resized (points): every window resizes by its autoresizing mask as if the
  // screen were its superview (a window made at the screen's bounds fills it), so the screens
  // lay out again from their new bounds. The profile (phone or tablet) stays what it was at
  // start: the screens built their views for it (a desktop window's is the phone's).
  void setScreenSize(Size points);
  // The window moved to a display of another scale: the next frame is drawn at the new one.
  void setScale(double scale);
  // The whole description, profile included, before any window exists (the window host sets
  // it once it knows the display); with windows, only the size and the scale change.
  void resetScreen(const ScreenSpec& screen);

  // Windows, lowest level first (equal levels in the order they were shown).
  std::vector<Window*> windows() const;
  Window* keyWindow() const { return mKey; }
  void registerWindow(Window* w);
  void unregisterWindow(Window* w);
  void makeKey(Window* w);
  void windowLevelChanged();

  // Frames: every visible change asks for one; the presenter draws when one is asked. What a
  // frame redraws the renderer finds itself (the views that changed); a change it cannot see
  // adds its own damage (window points), or redraws everything.
  void setNeedsDisplay() { mNeedsDisplay = true; }
  bool needsDisplay() const { return mNeedsDisplay; }
  void clearNeedsDisplay() { mNeedsDisplay = false; }
  void addDamage(const Rect& windowPoints);
  void invalidateScreen() {
    mFullDamage = true;
    mNeedsDisplay = true;
  }
  // The damage added since the last call; true when everything is to be redrawn.
  bool takeDamage(std::vector<Rect>& out);
  // Lays out every window (before drawing and hit testing).
  void layoutWindows();

  // Input in window points. A touch that moves less than 10 points is a tap; more is a drag.
  void touchDown(Point p);
  void touchMove(Point p);
  void touchUp(Point p);
  void touchCancel();
  void wheel(Point p, double dx, double dy);
  // Two fingers pinching (window points): the touch in progress, if any, is cancelled, and the
  // view under the midpoint (or the nearest ancestor) that zooms takes the pinch, at the scale
  // of the fingers' distance to their distance when they went down.
  void pinchBegan(Point a, Point b);
  void pinchMoved(Point a, Point b);
  void pinchEnded();
  bool pinchActive() const { return mPinch.active; }
  // The wheel with Ctrl held: the view under the point (or the nearest ancestor) that zooms
  // zooms by the steps about it (a positive step zooms in).
  void zoomWheel(Point p, double steps);
  void keyText(const std::string& utf8);
  // A key with the modifiers held (KeyModifier bits): see Responder::keyDown for who hears it.
  // Ctrl+W closes the top screen as Escape does; Ctrl+Q ends the application (quitHandler).
  void keyPress(Key key, unsigned modifiers = 0);
  // The input method's composition (SDL's text editing): shown in the focused text view until
  // committed as typed text; an empty text ends it.
  void keyComposition(const std::string& utf8, int cursor);
  // The view under the point in the topmost window that has one.
  View* hitTest(Point p);

  // The pointer moved with no button down (window points): hover and the cursor follow it.
  void pointerMoved(Point p);
  // The pointer left the window.
  void pointerLeft();
  // The view under the pointer as the last pointer event left it (null when none), and where
  // the pointer last moved to (window points; none once it left the window).
  View* hoveredView() const;
  std::optional<Point> pointerPoint() const { return mPointer; }
  // The shape the pointer takes now (the hovered view's).
  Cursor currentCursor() const { return mCursor; }
  // The secondary button (the right one) at the point: a long press there, at once (the
  // screens' context commands). False when nothing under it takes a long press.
  bool secondaryClick(Point p);

  // The view with the keyboard focus: it receives typed text and keys first. A view that is no
  // longer on screen (its screen went away, an alert covers it) has none of them.
  View* focusedView() const;
  void setFocusedView(View* v);
  // Moves the focus to the next view that can take it (the previous one backward), from the
  // focused one, in reading order, round the end; shows the focus ring. False when no view
  // can take it.
  bool focusNext(bool backward);
  // The views that can take the focus now, in reading order (the alert's when one shows).
  std::vector<View*> focusableViews();
  // The ring shows while the keyboard moves the focus; a click hides it.
  bool focusRingVisible() const { return mFocusRingVisible && focusedView(); }
  // Whether the focused view takes text (the window host then lets the input method in), and
  // where its text goes (window points).
  bool wantsTextInput();
  Rect textInputRect();

  // The desktop's clipboard (the window host connects it; by default one kept in memory).
  std::string clipboardText() const;
  void setClipboardText(const std::string& utf8);
  void setClipboard(std::function<std::string()> get, std::function<void(const std::string&)> set);

  // Something was dropped on the window: the files (paths as the window system gives them, at
  // most kMaxDroppedFiles of them), how many more there were, and whether anything that is
  // not a file came with them (text, a link). The program decides what to do (the shell hands
  // the files over as `brindlow open` does).
  struct Drop {
    std::vector<std::string> files;
    std::size_t filesLeftOut = 0;
    bool notFiles = false;
  };
  static constexpr std::size_t kMaxDroppedFiles = 1000;
  void setDropHandler(std::function<void(const Drop&)> h) { mDropHandler = std::move(h); }
  void drop(const Drop& d);

  // Ctrl+Q: ends the application (the window host connects it).
  void setQuitHandler(std::function<void()> h) { mQuitHandler = std::move(h); }

  // Memory is short: every window's controllers hear of it, and named images not in use are
  // dropped (read again when next asked for).
  void memoryWarning();

  // The idle-timer switch (the screen may dim); only remembered here.
  bool idleTimerDisabled() const { return mIdleTimerDisabled; }
  void setIdleTimerDisabled(bool on) { mIdleTimerDisabled = on; }

 private:
  struct TouchState {
    bool active = false;
    bool panning = false;
    bool longPressed = false;
    Point start;
    Point last;
    double startTime = 0;
    double lastTime = 0;
    Point velocity;
    std::weak_ptr<View> target;
    std::weak_ptr<View> panner;
    int tapCount = 1;
    std::vector<std::weak_ptr<GestureRecognizer>> longPresses;
    std::vector<std::weak_ptr<GestureRecognizer>> taps;
    dispatch::DelayedCall longPressCall;
  };
  struct PinchState {
    bool active = false;
    double startDistance = 1;
    Point center;
    double scale = 1;
    std::weak_ptr<View> view;
  };
  void failTaps(TouchState& touch);
  Touch makeTouch(Point p) const;
  void fireLongPress();
  bool defaultKey(Key key, unsigned modifiers);
  Window* modalWindow() const;
  void setFocus(View* v, bool byKeyboard);
  void setHovered(View* v);

  std::shared_ptr<dispatch::Dispatcher> mDispatcher;
  ScreenSpec mScreen;
  dispatch::Clock::time_point mStart;
  std::vector<Window*> mWindows;
  Window* mKey = nullptr;
  bool mNeedsDisplay = true;
  bool mFullDamage = true;
  std::vector<Rect> mDamage;
  TouchState mTouch;
  PinchState mPinch;
  std::weak_ptr<View> mFocused;
  bool mFocusRingVisible = false;
  std::vector<std::weak_ptr<View>> mHovered;  // the hovered view, then its ancestors
  std::optional<Point> mPointer;
  Cursor mCursor = Cursor::Arrow;
  Point mLastDown;
  double mLastDownTime = -1;
  int mTapCount = 0;
  std::string mClipboard;
  std::function<std::string()> mClipboardGet;
  std::function<void(const std::string&)> mClipboardSet;
  std::function<void()> mQuitHandler;
  std::function<void(const Drop&)> mDropHandler;
  bool mIdleTimerDisabled = false;
};

}  // namespace platform::ui
