// A red dot shown while anything in the menu is new: an unread feedback reply, a newer
// version of the application, or a page of the menu never opened. It re-evaluates on every
// notification that can change that, always on the main loop.
#pragma once

#include <memory>
#include <vector>

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/view/ImageView.h"

class BWNewEventView : public platform::ui::ImageView {
 public:
  static std::shared_ptr<BWNewEventView> make(platform::ui::Rect frame);
  const char* className() const override { return "BWNewEventView"; }

  static bool hasNewEvent();
  // Schedules hidden = !hasNewEvent() on the main loop.
  void onHasNewEvent();

  explicit BWNewEventView(platform::ui::Rect frame) : ImageView(frame) {}

 private:
  std::vector<platform::notify::Registration> mObservers;
};
