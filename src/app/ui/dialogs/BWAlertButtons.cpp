#include "app/ui/dialogs/BWAlertButtons.h"

using platform::ui::Alert;
using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;

std::string BWAlertButtons::buttonTitleAtIndex(long index) const {
  if (index < 0 || index >= numberOfButtons()) return {};
  return mButtonTitles[static_cast<std::size_t>(index)];
}

long BWAlertButtons::addButtonWithTitle(const std::string& title, Code code, std::any param) {
  const long index = numberOfButtons();
  mButtonTitles.push_back(title);
  if (code) mCodes[index] = std::move(code);
  if (param.has_value()) mParams[index] = std::move(param);
  return index;
}

void BWAlertButtons::releaseResource() {
  mView.reset();
  mCodes.clear();
  mParams.clear();
  mCancelCode = nullptr;
  // Last: it may be the only reference to this wrapper.
  auto self = std::move(mSelf);
}

void BWAlertButtons::showWrapped(std::shared_ptr<BWAlertButtons> self, const std::string& message,
                                 platform::ui::AlertStyle style, long destructiveIndex) {
  if (mView) mView->dismiss();  // a second show replaces the first view, which ran nothing
  mView = std::make_shared<Alert>(mTitle, message, style);
  std::weak_ptr<BWAlertButtons> weak = self;
  for (long i = 0; i < numberOfButtons(); ++i) {
    AlertAction action;
    action.title = mButtonTitles[static_cast<std::size_t>(i)];
    action.style = i == mCancelIndex       ? AlertActionStyle::Cancel
                   : i == destructiveIndex ? AlertActionStyle::Destructive
                                           : AlertActionStyle::Default;
    action.handler = [weak, i] {
      if (auto w = weak.lock()) w->didDismissWithButtonIndex(i);
    };
    mView->addAction(std::move(action));
  }
  // Escape on a view without a cancel button closes it as a dismissal by no button.
  mView->onClosedWithoutButton = [weak] {
    if (auto w = weak.lock()) w->didDismissWithButtonIndex(-1);
  };
  mSelf = std::move(self);
  mView->show();
}

bool BWAlertButtons::runBlockAt(long index) {
  auto code = mCodes.find(index);
  if (code == mCodes.end()) return false;
  auto param = mParams.find(index);
  // Copies: the block may show this wrapper's successor or drop the caller's reference.
  Code block = code->second;
  std::any value = param == mParams.end() ? std::any{} : param->second;
  block(value);
  return true;
}

bool BWAlertButtons::runCancelBlock() {
  if (!mCancelCode) return false;
  CancelCode block = mCancelCode;
  block();
  return true;
}
