// Hears the receiving side of shares: records offered to this device, download
// progress, members of albums and folders stored, and results.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"

namespace sdk::channel {

class IShareReceiveListener {
 public:
  virtual ~IShareReceiveListener() = default;
  virtual void onReceived(std::list<ShareRecordPtr>& records) = 0;
  virtual void onReceiveProgress(ShareRecordPtr record, int64_t total, int64_t completed) = 0;
  // One member of a received album or folder is stored at the path.
  virtual void onItemReceived(ShareRecordPtr record, std::string itemId,
                              std::wstring localPath) = 0;
  // A task of the record ended. With thumbnail false this is the record's one final
  // result (status already 2 or 3); with thumbnail true only its thumbnail's.
  virtual void onReceiveResult(ShareRecordPtr record, bool success, ErrorCode code,
                               bool thumbnail) = 0;
};

}  // namespace sdk::channel
