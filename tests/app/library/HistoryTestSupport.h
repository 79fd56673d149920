// Helpers of the history tests: records with chosen fields and fixed times.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWShareRecord.h"

namespace brindlow_test {

// The local time of the text "yyyy-MM-dd HH:mm:ss".
inline BWShareRecord::Date localTime(const std::string& text) {
  return *BWUtils::dateFromDbString(text);
}

inline BWShareRecordPtr historyRecord(const std::string& historyId, int32_t shareType,
                                      const std::string& deviceId, const std::string& time,
                                      int32_t status = 2) {
  auto record = std::make_shared<BWShareRecord>();
  record->setHistoryId(historyId);
  record->setShareType(shareType);
  record->setDeviceId(deviceId);
  record->setDeviceName("Peer " + deviceId);
  record->setTimestamp(localTime(time));
  record->setStatus(status);
  record->setContentType(2);
  record->setContentId("c-" + historyId);
  record->setMimeType("image/jpeg");
  return record;
}

}  // namespace brindlow_test
