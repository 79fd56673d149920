// The on-screen keyboard as the screens hear of it. A text input that gains the focus
// announces the keyboard coming up ("will show"), and one that loses it the keyboard going
// ("will hide"), each with the frame the keyboard ends at (window points) and the duration of
// its slide, so a screen moves what the keyboard would cover as a phone's does.
//
// A desktop types on its own keyboard: the frame's height is 0 unless set (tests set the
// phone's 216 points to reproduce its layout). While an input with an accessory view (a bar
// with a Done button) has the focus, the accessory sits just above the keyboard's frame,
// across the window.
#pragma once

#include <memory>

#include "platform/ui/view/Geometry.h"

namespace platform::ui {

class View;

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
// User-info keys: a Rect (window points) and a double (seconds).
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey =
    "UIKeyboardAnimationDurationUserInfoKey";

class Keyboard {
 public:
  static constexpr double kPhoneHeight = 216;
  static constexpr double kSlideDuration = 0.25;

  // The height the keyboard takes at the bottom of the window (0 on the desktop).
  static double height();
  static void setHeight(double points);

  // A press on this view (or inside it) leaves the focus, and so the keyboard, where they are,
  // as a phone's tap on a button does: a Send button beside the text it sends. Held weakly.
  static void keepUpOnPress(const std::shared_ptr<View>& view);
  static bool keepsUpOnPress(const View& view);

  // The input gained (true) or lost the focus: the notification is posted on this thread and
  // the input's accessory view shown over the window or taken away.
  static void textInputFocusChanged(View& input, const std::shared_ptr<View>& accessory,
                                    bool focused);
};

}  // namespace platform::ui
