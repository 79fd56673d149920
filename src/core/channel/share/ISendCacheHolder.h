// Answers which offered record a download request of a peer belongs to.
#pragma once

#include <string>

#include "core/channel/share/ShareRecord.h"

namespace sdk::channel {

class ISendCacheHolder {
 public:
  virtual ~ISendCacheHolder() = default;
  // The offered record named by the request URL's "collection_share_id" (else "msgid");
  // null when the URL names none or the record is no longer offered.
  virtual ShareRecordPtr mapToShareRecord(const std::string& fromIp, const std::string& url) = 0;
};

}  // namespace sdk::channel
