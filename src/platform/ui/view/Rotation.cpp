/*
 * Carries a turn of the interface through the controllers on screen. rotateInterface gathers them
 * once, announces the turn, stores the new orientation, resizes and lays out the windows, then
 * reports the old orientation to the same controllers.
 */
#include "platform/ui/view/Rotation.h"

#include "platform/ui/view/Application.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {
namespace {

// Only touched on the main thread. A turn belongs to the application it was made in: a new
// one starts in portrait.
const Application* gTurned = nullptr;
int gOrientation = 1;

void collect(ViewController* c, std::vector<std::shared_ptr<ViewController>>& out) {
  if (!c) return;
  out.push_back(c->shared_from_this());
  for (ViewController* child : c->appearanceChildren()) collect(child, out);
  if (auto& presented = c->presentedViewController()) collect(presented.get(), out);
}

}  // namespace

int interfaceOrientation() {
  // A turn made in another application does not count, so the answer falls back to 1.
  return gTurned && gTurned == Application::current() ? gOrientation : 1;
}

void rotateInterface(Application& app, int orientation, const std::function<void()>& resize,
                     double duration) {
  checkUiThread("rotateInterface");
  const int from = interfaceOrientation();
  // Strong references keep the controllers alive until the second round, even if a callback
  // dismisses one.
  std::vector<std::shared_ptr<ViewController>> shown;
  for (Window* w : app.windows()) collect(w->rootViewController().get(), shown);
  for (auto& c : shown) c->willRotateToInterfaceOrientationDuration(orientation, duration);
  // Stored before resize and layout, so code that asks for the orientation there gets the new one.
  gTurned = &app;
  gOrientation = orientation;
  if (resize) resize();
  app.layoutWindows();
  for (auto& c : shown) c->didRotateFromInterfaceOrientation(from);
}

}  // namespace platform::ui
