// The multipeer transport as the sharing service drives it. This realisation has no
// nearby-peer radio behind it: it follows the role it is given, but it never finds a
// peer, so availableUsers is always empty and nothing offered through it can be
// fetched. Offers addressed to it are refused (insertPrepareRecordsToUser answers
// false) so that the caller can end those records instead of leaving them waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/foundation/BWUserInfo.h"

class ADPeer;
// The sharing service's transfer record: this transport only passes records along, so it
// names the type without depending on the service that defines it.
class BWRecord;
using BWRecordPtr = std::shared_ptr<BWRecord>;

class BWAirDropService {
 public:
  enum class Role { None, Sender, Receiver };

  BWAirDropService() = default;
  BWAirDropService(const BWAirDropService&) = delete;
  BWAirDropService& operator=(const BWAirDropService&) = delete;

  // Browsing for peers as a sender, or advertising this device as a receiver.
  void startServiceAsSender();
  void startServiceAsReceiver();
  // Back to no role; every offer made through it is forgotten.
  void stopService();
  Role role() const;

  // The users of the peers found nearby: none.
  std::vector<BWUserInfoPtr> availableUsers() const;
  // Invites the peer; false: there is no such peer on this transport.
  bool connectToPeer(const std::shared_ptr<ADPeer>& peer);
  // Registers records offered to the user's peer; false (nothing kept) without that peer.
  bool insertPrepareRecordsToUser(const std::vector<BWRecordPtr>& records,
                                  const BWUserInfoPtr& user);
  // Queues the bytes on the user's peer stream; false without that peer.
  bool sendMessageToUser(const std::vector<uint8_t>& data, const BWUserInfoPtr& user);
  // Cancels the record when this transport carries it; false when it does not.
  bool cancelSendTaskByRecord(const BWRecordPtr& record);
  bool cancelReceiveTaskByRecord(const BWRecordPtr& record);

 private:
  mutable std::mutex mMutex;
  Role mRole = Role::None;
};

using BWAirDropServicePtr = std::shared_ptr<BWAirDropService>;
