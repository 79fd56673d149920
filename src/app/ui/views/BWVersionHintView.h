// A "NEW" badge shown while a newer version of the application is known. Given no image of
// its own it draws the word on the stretched badge artwork; given one, it keeps it. The
// version notice may come from the lookup's thread: the badge changes on the main loop.
#pragma once

#include <memory>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/view/ImageView.h"

class BWVersionHintView : public platform::ui::ImageView {
 public:
  static std::shared_ptr<BWVersionHintView> make(
      platform::ui::Rect frame, std::shared_ptr<platform::ui::UiImage> image = nullptr);
  const char* className() const override { return "BWVersionHintView"; }
  void discoverNewVersion();

  explicit BWVersionHintView(platform::ui::Rect frame) : ImageView(frame) {}

 private:
  platform::notify::Registration mObserver;
};
