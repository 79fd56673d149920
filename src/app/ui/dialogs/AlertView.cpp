/*
 * Builds an alert from its buttons, shows it, and ends it in one place that picks a block by index
 * and then releases the alert.
 */
#include "app/ui/dialogs/AlertView.h"

std::shared_ptr<AlertView> AlertView::initWithTitle(const std::string& title,
                                                    const std::string& message,
                                                    const std::string& cancelButtonTitle,
                                                    Code cancelCode, std::any cancelParam,
                                                    const std::vector<Button>& otherButtons) {
  auto alert = make();
  alert->setTitle(title);
  alert->setMessage(message);
  for (const auto& b : otherButtons) alert->addButtonWithTitle(b.title, b.code, b.param);
  // This block belongs to the button, not to setCancelBlock: pressing the button runs it, while a
  // dismissal by code does not.
  if (!cancelButtonTitle.empty()) {
    alert->setCancelButtonIndex(alert->addButtonWithTitle(cancelButtonTitle, std::move(cancelCode),
                                                          std::move(cancelParam)));
  }
  return alert;
}

void AlertView::show() {
  showWrapped(shared_from_this(), mMessage, platform::ui::AlertStyle::Alert,
              destructiveButtonIndex());
}

void AlertView::dismissWithClickedButtonIndex(long index, bool animated) {
  (void)index;
  (void)animated;
  auto keep = shared_from_this();
  if (auto view = wrappedView()) view->dismiss();
  didDismissWithButtonIndex(-1);
}

void AlertView::didDismissWithButtonIndex(long index) {
  auto keep = shared_from_this();  // the release below may drop the last other reference
  // Cleared first, so that a later close of the view cannot end the alert a second time.
  if (auto view = wrappedView()) view->onClosedWithoutButton = nullptr;
  // With three buttons, 0 to 2 run their own blocks, the cancel button's included; -1 or 3 runs
  // the cancel block.
  if (index < 0 || index >= numberOfButtons()) {
    runCancelBlock();
  } else {
    runBlockAt(index);
  }
  releaseResource();
}
