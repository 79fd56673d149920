// The bar at the foot of both croppers: Cancel on the left, OK on the right, over the dimmed
// part of the picture.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"

class BWCropperBar {
 public:
  static constexpr double kHeight = 56;
  // The bar (outlet "cropperBar") with the buttons "btnCancel" and "btnOk", laid across the
  // bottom of the given width and height, staying there when the view is resized.
  static std::shared_ptr<platform::ui::View> make(platform::ui::Size in,
                                                  std::function<void()> cancel,
                                                  std::function<void()> ok);
};
