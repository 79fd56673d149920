// The core's transfer history over the application's tables: each core record becomes a row
// of the history table (BWShareRecordAgent) plus the row of its item (BWContentAgent) or
// collection (BWContainerAgent), written together in one transaction on the database thread.
// Called from core threads; every call blocks until the database thread has answered. The
// object holds no state.
#pragma once

#include <list>
#include <string>

#include "app/library/BWShareRecord.h"
#include "core/channel/share/IShareHistory.h"

namespace app {

class ShareHistoryImpl : public sdk::channel::IShareHistory {
 public:
  ShareHistoryImpl() = default;
  ~ShareHistoryImpl() override = default;

  // Not kept by this history: reported, and an empty list / null record.
  std::list<sdk::channel::ShareRecordPtr> listShareRecords() override;
  sdk::channel::ShareRecordPtr queryShareRecord() override;
  void updateItemStatus() override;

  // Whether a history row of that share type, history id and device exists.
  bool exists(sdk::channel::ShareType shareType, const std::string& recordId,
              const std::string& deviceId) override;
  // Whether the item of that type from that device has been received and is still here (see
  // BWContentAgent::existOfTypeDeviceIdContentIdObj). The share type is not used.
  bool existsItem(sdk::channel::ShareType shareType, const std::string& deviceId,
                  sdk::content::ContentType contentType, const std::string& itemId) override;
  std::set<std::string> existingItems(sdk::channel::ShareType shareType,
                                      const std::string& deviceId,
                                      sdk::content::ContentType contentType,
                                      const std::vector<std::string>& itemIds) override;
  // Whether the collection of that type from that device has a row. The share type is not used.
  bool existsCollection(sdk::channel::ShareType shareType, const std::string& deviceId,
                        sdk::content::ContentType contentType,
                        const std::string& collectionId) override;
  // Records the result: status 2 on success, 3 otherwise, with the code (a failure is never
  // replaced by a success or a lower code). The record's item or collection row is written
  // again, in the same transaction.
  void updateStatus(sdk::channel::ShareType shareType, const sdk::channel::ShareRecordPtr& record,
                    bool success, sdk::channel::ErrorCode code) override;
  // Records one share: its history row and its item or collection row, in one transaction.
  void insert(const sdk::channel::ShareRecordPtr& record) override;
  // Records the shares, all in one transaction: every row or none.
  void batchInsert(const std::list<sdk::channel::ShareRecordPtr>& records) override;
  void deleteRecord(sdk::channel::ShareType shareType, const std::string& recordId,
                    const std::string& deviceId) override;
  void deleteAll() override;
  // Adds to the sent (share type 0) or received (any other) counters and reports the transfer
  // to the usage log.
  void addTransferStatistics(sdk::channel::ShareType shareType,
                             sdk::content::ContentType contentType, int32_t count,
                             int64_t size) override;
  int32_t countOfShareType(sdk::channel::ShareType shareType) override;

  // The history record of a core record, with its item or collection row written. Null for a
  // null record or one of another kind (reported). A record without its item or collection is
  // reported and converted without it. written tells whether the row writes succeeded.
  static BWShareRecordPtr convert(const sdk::channel::ShareRecordPtr& record, bool& written);
  static BWShareRecordPtr convertItemRecord(const sdk::channel::ShareRecordPtr& record,
                                            bool& written);
  static BWShareRecordPtr convertCollectionRecord(const sdk::channel::ShareRecordPtr& record,
                                                  bool& written);
};

}  // namespace app
