// The observers of the sharing service: one send observer and one receive observer at a
// time (held weakly by the service) and one cloud-register listener (held strongly).
// Every observer call arrives on the main loop, except onOnlineCloudConnected, which
// arrives on the caller's thread when the listener is set and on a core job thread after
// each relay-server registration.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "app/foundation/database/BWUserInfo.h"
#include "app/library/BWRecord.h"
#include "core/channel/share/ShareRecord.h"

class BWShareServiceSendDelegate {
 public:
  virtual ~BWShareServiceSendDelegate() = default;
  // A remote user changed: event 1 online, 2 offline, 3 kick-off, 4 connect, 5 disconnect.
  virtual void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) = 0;
  // Records were just offered to a receiver.
  virtual void shareRecordBeginSend(const std::list<sdk::channel::ShareRecordPtr>& records) = 0;
  // The receiver started (sent 0) or goes on downloading a record.
  virtual void shareRecordSentTotal(const sdk::channel::ShareRecordPtr& record, uint64_t sent,
                                    uint64_t total) = 0;
  // The one final result of a sent record.
  virtual void shareRecordSendResultWithError(const sdk::channel::ShareRecordPtr& record,
                                              bool success, int32_t errorCode) = 0;
};

class BWShareServiceReceiveDelegate {
 public:
  virtual ~BWShareServiceReceiveDelegate() = default;
  virtual void remoteUserChanged(const BWUserInfoPtr& user, int32_t event) = 0;
  // Records were just offered to this device.
  virtual void shareRecordBeginReceive(const std::vector<BWRecordPtr>& records) = 0;
  virtual void shareRecordReceivedTotal(const BWRecordPtr& record, uint64_t received,
                                        uint64_t total) = 0;
  // One received file is in place: the file of an item record (once, with its final
  // result) or one member of an album or folder.
  virtual void shareRecordItemCompleteRawItemIdItemPath(const BWRecordPtr& record,
                                                        const std::string& itemId,
                                                        const std::string& itemPath) = 0;
  // A result: with thumbnail false the record's one final result.
  virtual void shareRecordReceiveResultWithErrorIsThumbnail(const BWRecordPtr& record,
                                                            bool success, int32_t errorCode,
                                                            bool thumbnail) = 0;
};

class CloudRegisterListener {
 public:
  virtual ~CloudRegisterListener() = default;
  virtual void onOnlineCloudConnected(bool connected) = 0;
  virtual void onOfflineCloudConnected(bool connected) = 0;
};
