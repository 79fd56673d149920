// What the screens that send a selection take before they appear: the scan-for-receivers
// screen (transition "send_items") and the send screen (transition "continue_send", with the
// receiver it goes on sending to). The media picker hands its selection on through this.
#pragma once

#include <memory>
#include <vector>

#include "app/content/BWContentObject.h"
#include "app/foundation/database/BWUserInfo.h"

class BWSendItemsDestination {
 public:
  virtual ~BWSendItemsDestination() = default;
  // The content objects to send (items, albums, folders), in the order picked.
  virtual void setItems(std::vector<BWContentObjectPtr> items) = 0;
  // Whether the user may go back to the picker to add more for the same receiver.
  virtual void setPermitContinueSend(bool permit) = 0;
  // The receiver a running send goes on to; the scan screen finds its own.
  virtual void setReceiver(const BWUserInfoPtr& receiver) { (void)receiver; }
};
