// A choice of several buttons shown from the bottom, each given a block and a parameter
// instead of a delegate; kept alive while shown, like AlertView. The cancel button runs the
// cancel block when one is set (setCancelBlock), else its own block like any other button.
#pragma once

#include "app/ui/dialogs/BWAlertButtons.h"

namespace platform::ui {
class View;
}

class ActionSheet : public BWAlertButtons, public std::enable_shared_from_this<ActionSheet> {
 public:
  static std::shared_ptr<ActionSheet> make() {
    return std::shared_ptr<ActionSheet>(new ActionSheet());
  }
  // The title; the destructive button first (index 0) when given; the other buttons in
  // order; the cancel button last when given. Then the destructive index is 0 (when there is
  // one) and the cancel index the last (when there is a cancel title).
  static std::shared_ptr<ActionSheet> initWithTitle(const std::string& title,
                                                    const std::string& cancelButtonTitle,
                                                    Code cancelCode, std::any cancelParam,
                                                    const std::string& destructiveButtonTitle,
                                                    Code destructiveCode, std::any destructiveParam,
                                                    const std::vector<Button>& otherButtons);

  // Sheets show above every window; the view only says where the user asked for it.
  void showInView(platform::ui::View* view);
  void dismissWithClickedButtonIndex(long index, bool animated);

 protected:
  void didDismissWithButtonIndex(long index) override;

 private:
  ActionSheet() = default;
};
