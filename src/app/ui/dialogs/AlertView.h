// A question or message with buttons, each given a block and a parameter instead of a
// delegate. Make one with make(), fill it, show() it and forget it: it keeps itself alive
// while shown, runs the pressed button's block with its parameter once the alert has gone,
// and then lets go of everything.
//
// A dismissal by an index outside the buttons (negative, or past the last one) runs the
// cancel block (setCancelBlock); dismissWithClickedButtonIndex always dismisses so.
#pragma once

#include "app/ui/dialogs/BWAlertButtons.h"

class AlertView : public BWAlertButtons, public std::enable_shared_from_this<AlertView> {
 public:
  static std::shared_ptr<AlertView> make() { return std::shared_ptr<AlertView>(new AlertView()); }
  // Title and message; then the other buttons in order from index 0; then, when a cancel
  // title is given, the cancel button last with its block and parameter, made the cancel
  // button.
  static std::shared_ptr<AlertView> initWithTitle(const std::string& title,
                                                  const std::string& message,
                                                  const std::string& cancelButtonTitle,
                                                  Code cancelCode, std::any cancelParam,
                                                  const std::vector<Button>& otherButtons);

  const std::string& message() const { return mMessage; }
  void setMessage(std::string message) { mMessage = std::move(message); }

  void show();
  // Dismisses with the index -1 whatever index is given, so the cancel block runs.
  void dismissWithClickedButtonIndex(long index, bool animated);

 protected:
  void didDismissWithButtonIndex(long index) override;

 private:
  AlertView() = default;
  std::string mMessage;
};
