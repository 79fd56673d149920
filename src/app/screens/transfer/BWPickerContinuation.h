// What the send screen tells the media picker below it in the stack when it goes back to it:
// clear the last selection, and send the next one straight to this receiver (or, with none,
// scan for one again). The picker adopts it; the send screen finds the picker by its class
// name ("BWMediaPickerController") in its navigation stack.
#pragma once

#include "app/foundation/database/BWUserInfo.h"

class BWPickerContinuation {
 public:
  static constexpr const char* kPickerClass = "BWMediaPickerController";
  virtual ~BWPickerContinuation() = default;
  virtual void setNeedClearSelected(bool clear) = 0;
  virtual void setContinueUser(const BWUserInfoPtr& user) = 0;
};
