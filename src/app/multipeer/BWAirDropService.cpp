#include "app/multipeer/BWAirDropService.h"

#include "core/common/Log.h"

namespace {
constexpr const char* kTag = "BWAirDropService";
}

void BWAirDropService::startServiceAsSender() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRole = Role::Sender;
}

void BWAirDropService::startServiceAsReceiver() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRole = Role::Receiver;
}

void BWAirDropService::stopService() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRole = Role::None;
}

BWAirDropService::Role BWAirDropService::role() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRole;
}

std::vector<BWUserInfoPtr> BWAirDropService::availableUsers() const { return {}; }

bool BWAirDropService::connectToPeer(const std::shared_ptr<ADPeer>& peer) {
  LogMgr::warn(kTag, "no multipeer transport: cannot invite %s",
               peer ? "the peer" : "an empty peer");
  return false;
}

bool BWAirDropService::insertPrepareRecordsToUser(const std::vector<BWRecordPtr>& records,
                                                  const BWUserInfoPtr& user) {
  LogMgr::warn(kTag, "no multipeer transport: %zu records for %s not offered", records.size(),
               user ? user->deviceId().c_str() : "nobody");
  return false;
}

bool BWAirDropService::sendMessageToUser(const std::vector<uint8_t>& data,
                                         const BWUserInfoPtr& user) {
  LogMgr::warn(kTag, "no multipeer transport: %zu bytes for %s dropped", data.size(),
               user ? user->deviceId().c_str() : "nobody");
  return false;
}

bool BWAirDropService::cancelSendTaskByRecord(const BWRecordPtr&) { return false; }

bool BWAirDropService::cancelReceiveTaskByRecord(const BWRecordPtr&) { return false; }
