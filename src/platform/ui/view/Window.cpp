#include "platform/ui/view/Window.h"

#include "platform/ui/view/Application.h"
#include "platform/ui/view/Controller.h"

namespace platform::ui {

Window::Window(Rect frame) : View(frame) {
  setHidden(true);  // a window shows once made visible
  if (auto* app = Application::current()) {
    // A window made at the screen's bounds fills the screen at every size the user gives it.
    if (frame == app->screenBounds()) {
      setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    }
    app->registerWindow(this);
  }
}

Window::~Window() {
  if (auto* app = Application::current()) app->unregisterWindow(this);
  if (mRoot) mRoot->detachFromWindow();
}

void Window::setWindowLevel(double level) {
  mLevel = level;
  if (auto* app = Application::current()) app->windowLevelChanged();
  requestDisplay();
}

void Window::makeKeyAndVisible() {
  setHidden(false);
  if (auto* app = Application::current()) app->makeKey(this);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (mRoot == controller) return;
  if (mRoot) mRoot->detachFromWindow();
  mRoot = std::move(controller);
  if (mRoot) mRoot->attachToWindow(this);
}

void Window::layoutSubviews() {
  if (mRoot && mRoot->isViewLoaded()) mRoot->view()->setFrame(bounds());
}

}  // namespace platform::ui
