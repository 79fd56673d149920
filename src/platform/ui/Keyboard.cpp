/*
 * Stores the keyboard's height and, when a text input gains or loses focus, places or removes its
 * accessory view and then posts the keyboard's end frame.
 */
#include "platform/ui/Keyboard.h"

#include <atomic>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
std::atomic<double> gHeight{0};
}  // namespace

double Keyboard::height() { return gHeight.load(); }

// Negative values and NaN are stored as 0.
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
  if (accessory) {
    if (focused && window) {
      // In a 320 by 480 window with a 216-point keyboard the top edge lies at 264, so a 44-point
      // accessory starts at 220.
      const double h = accessory->frame().size.height;
      accessory->setFrame({0, end.origin.y - h, area.size.width, h});
      // The flexible top margin keeps the accessory's distance from the window's bottom when the
      // window is resized.
      accessory->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
      window->addSubview(accessory);
    } else {
      accessory->removeFromSuperview();
    }
  }
  notify::NotificationCenter::defaultCenter().post(
      focused ? kKeyboardWillShowNotification : kKeyboardWillHideNotification,
      {{kKeyboardFrameEndUserInfoKey, end},
       {kKeyboardAnimationDurationUserInfoKey, kSlideDuration}});
}

}  // namespace platform::ui
