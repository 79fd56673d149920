// Drives the screens in tests: an application on a virtual clock with one key window, views
// found by outlet, class, text or tag, and input through the same hit testing a person's
// touches go through (a hidden or covered view cannot be tapped). Time moves only in advance().
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/TableView.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {
class CollectionView;
}

namespace platform::ui::testing {

class UiTestDriver {
 public:
  explicit UiTestDriver(ScreenSpec screen = {});
  ~UiTestDriver();
  UiTestDriver(const UiTestDriver&) = delete;
  UiTestDriver& operator=(const UiTestDriver&) = delete;

  Application& app() { return *mApp; }
  dispatch::Dispatcher& dispatcher() { return *mDispatcher; }
  // The same dispatcher shared, to make it the process's (code that posts to "the main queue").
  const std::shared_ptr<dispatch::Dispatcher>& sharedDispatcher() const { return mDispatcher; }
  Window& window() { return *mWindow; }
  void setRoot(std::shared_ptr<ViewController> root);

  // Finding: the first match in window order (topmost window first), depth first.
  View* find(const std::string& outlet) const;
  View* findByText(const std::string& text) const;
  View* findByClass(const std::string& className, std::size_t index = 0) const;
  template <class T>
  T* findAs(const std::string& outlet) const { return dynamic_cast<T*>(find(outlet)); }

  // Taps the centre of the view's visible part; false (nothing happens) when another view
  // would get the touch there, or the view is off screen.
  bool tap(const View* view);
  bool tap(const std::string& outlet) { return tap(find(outlet)); }
  void tapAt(Point windowPoint);
  bool tapRow(TableView& table, IndexPath ip);
  bool tapItem(CollectionView& grid, IndexPath ip);
  bool longPress(const View* view, double seconds = 0.6);
  bool swipeRow(TableView& table, IndexPath ip);
  // Drags in steps over the time given (virtual seconds); a pause at the end drops velocity.
  void drag(Point from, Point to, double seconds = 0.2, int steps = 10, double pauseAtEnd = 0);
  // Two taps on the view in a row, as a double tap (no time passes between them).
  bool doubleTap(const View* view);
  // Two fingers about the centre, from one distance apart to another, in steps over the time
  // given (virtual seconds).
  void pinch(Point center, double fromDistance, double toDistance, double seconds = 0.2,
             int steps = 10);
  // The wheel over the point: points to scroll (positive: towards the end), or with Ctrl held
  // notches to zoom (positive: in).
  void wheel(Point p, double dx, double dy);
  void zoomWheel(Point p, double steps);
  void typeText(const std::string& utf8);
  void pressKey(Key key, unsigned modifiers = ModNone);
  // An input method's composition in progress (empty text ends it).
  void compose(const std::string& utf8, int cursor);
  // The pointer moved to the point with no button down (hover, cursor).
  void hover(Point windowPoint);
  // The right button on the view's middle: its long press, at once.
  bool rightClick(const View* view);
  bool pressAlertButton(const std::string& title);

  // Moves virtual time forward in small steps, running what falls due.
  void advance(double seconds);
  // Runs the main loop and the background pool until both are idle (bounded).
  void settle();
  // One turn of a window's loop: virtual time moves forward by the seconds and the main loop
  // runs what is due, without waiting for the background pool (work running there, such as a
  // download, is not waited for, as a window does not wait for it between frames).
  void turn(double seconds);

  // The navigation stack of the first navigation controller under the root, bottom first.
  std::vector<ViewController*> stack() const;
  // The top of the chain of modal presentations from the root, or null.
  ViewController* presented() const;
  // Closes the modal screens, the top one first, without animation, as their own close
  // would: what a test opened ends before the window goes (a player stops playing and gives
  // back what it held), not when the window drops it.
  void closePresented();
  std::vector<std::shared_ptr<Alert>> alerts() const;  // the shown one first, then the queue
  std::vector<std::shared_ptr<Toast>> toasts() const { return Toast::visibleToasts(); }

  // One line per visible view: class, outlet, tag, text, image, frame in window pixels,
  // hidden, alpha, enabled, selected.
  std::string dump() const;
  bool renderPng(const std::filesystem::path& path);
  Renderer& renderer() { return *mRenderer; }

  // The point (window points) where a tap on the view lands, if one can.
  std::optional<Point> tapPoint(const View* view) const;

 private:
  std::shared_ptr<dispatch::VirtualClock> mClock;
  std::shared_ptr<dispatch::Dispatcher> mDispatcher;
  std::unique_ptr<Application> mApp;
  std::shared_ptr<Window> mWindow;
  std::unique_ptr<Renderer> mRenderer;
};

}  // namespace platform::ui::testing
