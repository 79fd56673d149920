/*
 * Builds a sheet's buttons in a fixed order and brings a pressed button, a close without a button
 * and a dismissal by code to one ending, which runs at most one block and then releases the sheet.
 */
#include "app/ui/dialogs/ActionSheet.h"

std::shared_ptr<ActionSheet> ActionSheet::initWithTitle(
    const std::string& title, const std::string& cancelButtonTitle, Code cancelCode,
    std::any cancelParam, const std::string& destructiveButtonTitle, Code destructiveCode,
    std::any destructiveParam, const std::vector<Button>& otherButtons) {
  auto sheet = make();
  sheet->setTitle(title);
  const bool destructive = !destructiveButtonTitle.empty();
  if (destructive) {
    sheet->addButtonWithTitle(destructiveButtonTitle, std::move(destructiveCode),
                              std::move(destructiveParam));
  }
  for (const auto& b : otherButtons) sheet->addButtonWithTitle(b.title, b.code, b.param);
  long cancel = -1;
  if (!cancelButtonTitle.empty()) {
    cancel =
        sheet->addButtonWithTitle(cancelButtonTitle, std::move(cancelCode), std::move(cancelParam));
  }
  // The index 0 holds because the destructive button was added before the others. With it, two
  // others and a cancel title, the indexes are 0, 1 and 2, and 3 for cancel.
  if (destructive) sheet->setDestructiveButtonIndex(0);
  if (cancel >= 0) sheet->setCancelButtonIndex(cancel);
  return sheet;
}

void ActionSheet::showInView(platform::ui::View* view) {
  (void)view;
  showWrapped(shared_from_this(), {}, platform::ui::AlertStyle::ActionSheet,
              destructiveButtonIndex());
}

void ActionSheet::dismissWithClickedButtonIndex(long index, bool animated) {
  (void)animated;
  auto keep = shared_from_this();
  if (auto view = wrappedView()) view->dismiss();
  didDismissWithButtonIndex(index);
}

void ActionSheet::didDismissWithButtonIndex(long index) {
  auto keep = shared_from_this();  // the release below may drop the last other reference
  if (auto view = wrappedView()) view->onClosedWithoutButton = nullptr;
  // Without a cancel button the cancel index is -1, so a close without a button (-1) matches it
  // and runs the cancel block; with no such block, runBlockAt finds nothing under -1.
  if (!(index == cancelButtonIndex() && runCancelBlock())) runBlockAt(index);
  releaseResource();
}
