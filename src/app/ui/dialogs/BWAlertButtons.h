// What the alert and the action-sheet wrappers share: the buttons in the order added (index 0
// first, as the platform counts them), the block and the parameter of each button, the cancel
// block, and the self-reference that keeps a shown wrapper alive until its view has gone. A
// wrapper runs at most one block per showing and then lets go of everything, so a caller can
// make one, show it and forget it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/Alert.h"

class BWAlertButtons {
 public:
  using Code = std::function<void(const std::any& param)>;
  using CancelCode = std::function<void()>;
  // One button of an initialiser's list: a missing block or parameter is not stored.
  struct Button {
    std::string title;
    Code code;
    std::any param;
  };

  virtual ~BWAlertButtons() = default;

  const std::string& title() const { return mTitle; }
  void setTitle(std::string title) { mTitle = std::move(title); }
  long cancelButtonIndex() const { return mCancelIndex; }
  void setCancelButtonIndex(long index) { mCancelIndex = index; }
  // The button drawn as the one that destroys something (a deletion); -1 for none.
  long destructiveButtonIndex() const { return mDestructiveIndex; }
  void setDestructiveButtonIndex(long index) { mDestructiveIndex = index; }
  long numberOfButtons() const { return static_cast<long>(mButtonTitles.size()); }
  std::string buttonTitleAtIndex(long index) const;

  // Adds a button and answers its index; the block and the parameter, when given, are kept
  // under that index.
  long addButtonWithTitle(const std::string& title, Code code = {}, std::any param = {});
  void setCancelBlock(CancelCode code) { mCancelCode = std::move(code); }

  // Drops the wrapped view, the blocks, the parameters, the cancel block and the
  // self-reference, in this order.
  void releaseResource();

  // The platform's alert while the wrapper is shown or waits to be (tests press its buttons).
  std::shared_ptr<platform::ui::Alert> wrappedView() const { return mView; }
  bool isHoldingItself() const { return mSelf != nullptr; }
  std::size_t storedBlockCount() const { return mCodes.size(); }

 protected:
  // Builds the platform's view from the buttons and shows it, holding the wrapper meanwhile.
  void showWrapped(std::shared_ptr<BWAlertButtons> self, const std::string& message,
                   platform::ui::AlertStyle style, long destructiveIndex);
  // Runs the block stored under the index with its parameter; false when none is stored.
  bool runBlockAt(long index);
  bool runCancelBlock();
  virtual void didDismissWithButtonIndex(long index) = 0;

  std::string mTitle;
  long mCancelIndex = -1;
  long mDestructiveIndex = -1;

 private:
  std::vector<std::string> mButtonTitles;
  std::map<long, Code> mCodes;
  std::map<long, std::any> mParams;
  CancelCode mCancelCode;
  std::shared_ptr<platform::ui::Alert> mView;
  std::shared_ptr<BWAlertButtons> mSelf;
};
