// How the radar and the receiver list tell the scan screen what the user did.
#pragma once

#include "app/foundation/database/BWUserInfo.h"
#include "platform/ui/view/View.h"

class BWReceiverListViewDelegate {
 public:
  virtual ~BWReceiverListViewDelegate() = default;
  // The list's close button was tapped.
  virtual void receiverListViewCancelled(platform::ui::View& list) = 0;
  // A receiver was chosen on the list or on the radar (the sender view).
  virtual void receiverListViewSelectedUserInfo(platform::ui::View& sender,
                                                const BWUserInfoPtr& user) = 0;
  // The radar's see-more slot was tapped.
  virtual void needShowMore() = 0;
};
