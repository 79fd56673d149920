// The transfer history as the core writes it; the application implements it over its
// tables. Calls come from core threads and block until the history has answered.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/channel/share/ShareRecord.h"
#include "core/channel/wire/ErrorCode.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

class IShareHistory {
 public:
  virtual ~IShareHistory() = default;

  virtual std::list<ShareRecordPtr> listShareRecords() = 0;
  virtual bool exists(ShareType shareType, const std::string& recordId,
                      const std::string& deviceId) = 0;
  // Whether the item from that device is recorded as received before.
  virtual bool existsItem(ShareType shareType, const std::string& deviceId,
                          sdk::content::ContentType contentType, const std::string& itemId) = 0;
  // Of the items, those existsItem would tell are received before, asked at once. A history
  // that cannot ask in bulk asks item by item.
  virtual std::set<std::string> existingItems(ShareType shareType, const std::string& deviceId,
                                              sdk::content::ContentType contentType,
                                              const std::vector<std::string>& itemIds) {
    std::set<std::string> present;
    for (const std::string& id : itemIds) {
      if (existsItem(shareType, deviceId, contentType, id)) present.insert(id);
    }
    return present;
  }
  virtual bool existsCollection(ShareType shareType, const std::string& deviceId,
                                sdk::content::ContentType contentType,
                                const std::string& collectionId) = 0;
  virtual ShareRecordPtr queryShareRecord() = 0;
  virtual void updateStatus(ShareType shareType, const ShareRecordPtr& record, bool success,
                            ErrorCode code) = 0;
  virtual void insert(const ShareRecordPtr& record) = 0;
  virtual void batchInsert(const std::list<ShareRecordPtr>& records) = 0;
  virtual void deleteRecord(ShareType shareType, const std::string& recordId,
                            const std::string& deviceId) = 0;
  virtual void deleteAll() = 0;
  virtual void updateItemStatus() = 0;
  virtual void addTransferStatistics(ShareType shareType, sdk::content::ContentType contentType,
                                     int32_t count, int64_t size) = 0;
  virtual int32_t countOfShareType(ShareType shareType) = 0;
};

using IShareHistoryPtr = std::shared_ptr<IShareHistory>;

}  // namespace sdk::channel
