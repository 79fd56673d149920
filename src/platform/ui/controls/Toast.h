// A toast: a short message in a dark rounded box over a view (by default the key window),
// optionally with a spinning activity indicator. It hides itself after its duration, or stays
// until hidden when the duration is 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Task.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

namespace platform::ui {

enum class ToastPosition { Center, Bottom };

class Toast : public View {
 public:
  const char* className() const override { return "Toast"; }
  // Shows a toast over the host (null: the key window). Returns it, for hide().
  static std::shared_ptr<Toast> show(View* host, const std::string& text, double duration = 2,
                                     bool activity = false);
  // The same toast at a given place: the centre, or near the bottom edge.
  static std::shared_ptr<Toast> showAt(View* host, const std::string& text, double duration,
                                       ToastPosition position);
  // Hides every toast over the host (null: the key window).
  static void hideAll(View* host = nullptr);
  // The toasts shown now, oldest first.
  static std::vector<std::shared_ptr<Toast>> visibleToasts();
  // Told the text of every toast shown, on the main loop: a toast lasts seconds, and a driver
  // of the program reads what it said after it has gone. One listener; an empty one stops it.
  static void setShownListener(std::function<void(const std::string&)> listener);

  void hide();
  const std::string& text() const { return mLabel->text(); }
  ActivityIndicator* activityIndicator() const { return mSpinner.get(); }
  std::string textContent() const override { return text(); }

  Toast();

 private:
  std::shared_ptr<Label> mLabel;
  std::shared_ptr<ActivityIndicator> mSpinner;
  dispatch::DelayedCall mHide;
};

}  // namespace platform::ui
