// Alerts and action sheets: a title, a message and buttons, shown above every window. One shows
// at a time; the others wait in order. A pressed button first takes the alert away, then runs
// its handler, so a handler that shows another alert sees the screen free. Escape presses the
// cancel button (or, without one, closes the alert without a handler).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view/Window.h"

namespace platform::ui {

enum class AlertActionStyle { Default, Cancel, Destructive };
enum class AlertStyle { Alert, ActionSheet };

struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void()> handler;
};

class Alert : public std::enable_shared_from_this<Alert> {
 public:
  Alert(std::string title, std::string message, AlertStyle style = AlertStyle::Alert);
  void addAction(AlertAction action) { mActions.push_back(std::move(action)); }
  const std::string& title() const { return mTitle; }
  const std::string& message() const { return mMessage; }
  AlertStyle style() const { return mStyle; }
  const std::vector<AlertAction>& actions() const { return mActions; }
  int tag = 0;

  // Shows it now, or after the alerts before it.
  void show();
  // Takes it away without running a handler (shown or waiting).
  void dismiss();
  bool isVisible() const;
  // Presses the button with the title: the alert goes, then its handler runs. False when
  // the alert is not the one shown or has no such button.
  bool pressButton(const std::string& title);
  bool pressButtonAtIndex(std::size_t index);
  // The cancel action's index, if it has one.
  std::optional<std::size_t> cancelIndex() const;
  // The button Return presses: an alert's last button that is not the cancel one (its only
  // button when it has one); an action sheet has none.
  std::optional<std::size_t> preferredIndex() const;
  // Runs when Escape closes an alert that has no cancel button (no handler runs then), so
  // its owner still learns that it went.
  std::function<void()> onClosedWithoutButton;

 private:
  friend class AlertCenter;
  std::string mTitle, mMessage;
  AlertStyle mStyle;
  std::vector<AlertAction> mActions;
};

// The queue of alerts of the application.
class AlertCenter {
 public:
  static AlertCenter& shared();
  const std::shared_ptr<Alert>& visible() const { return mVisible; }
  std::vector<std::shared_ptr<Alert>> queued() const { return mQueue; }
  void enqueue(std::shared_ptr<Alert> a);
  void remove(const Alert* a);
  // Escape: cancels the visible alert; true when there was one.
  bool cancelVisible();
  // Drops everything (the application is going away).
  void reset();
  Window* window() const { return mWindow.get(); }

 private:
  void showNext();
  std::shared_ptr<Alert> mVisible;
  std::vector<std::shared_ptr<Alert>> mQueue;
  std::shared_ptr<Window> mWindow;
};

}  // namespace platform::ui
