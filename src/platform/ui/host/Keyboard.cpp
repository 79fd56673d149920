/*
 * Keeps the keyboard's height and the views that hold it up, and turns a text input's focus change
 * into an accessory placement and a notification. The height must be set before the focus changes,
 * as textInputFocusChanged computes its frames from the value at that moment.
 */
#include "platform/ui/host/Keyboard.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {

namespace {
std::atomic<double> gHeight{0};
// The views a press on which keeps the keyboard up (UI thread only).
std::vector<std::weak_ptr<View>>& keepers() {
  // Never deleted, so the list stays usable while static objects are destroyed at exit.
  static auto* views = new std::vector<std::weak_ptr<View>>();
  return *views;
}
}  // namespace

void Keyboard::keepUpOnPress(const std::shared_ptr<View>& view) {
  auto& list = keepers();
  // Dead entries are dropped at each call; a null view only prunes.
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
             list.end());
  if (view) list.push_back(view);
}

bool Keyboard::keepsUpOnPress(const View& view) {
  for (const auto& w : keepers()) {
    // Only the registered view itself matches, not its subviews.
    if (auto v = w.lock(); v && v.get() == &view) return true;
  }
  return false;
}

double Keyboard::height() { return gHeight.load(); }

void Keyboard::setHeight(double points) { gHeight.store(points > 0 ? points : 0); }

void Keyboard::textInputFocusChanged(View& input, const std::shared_ptr<View>& accessory,
                                     bool focused) {
  Window* window = input.window();
  const Rect area = window ? window->bounds() : Rect{};
  const double keyboard = height();
  // Shown: the keyboard's top edge rises to keyboard points above the window's bottom;
  // hidden: it lies below the window.
  const Rect end{0, focused ? area.size.height - keyboard : area.size.height, area.size.width,
                 keyboard};
  // In a window 667 high with a keyboard of 216, end starts at 451 and an accessory 44 high goes
  // at 407.
  if (accessory) {
    if (focused && window) {
      const double h = accessory->frame().size.height;
      accessory->setFrame({0, end.origin.y - h, area.size.width, h});
      accessory->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
      window->addSubview(accessory);
    } else {
      // Also reached on focus without a window; the notification is still posted then, with a
      // frame of zero width.
      accessory->removeFromSuperview();
    }
  }
  notify::NotificationCenter::defaultCenter().post(
      focused ? kKeyboardWillShowNotification : kKeyboardWillHideNotification,
      {{kKeyboardFrameEndUserInfoKey, end},
       {kKeyboardAnimationDurationUserInfoKey, kSlideDuration}});
}

}  // namespace platform::ui
