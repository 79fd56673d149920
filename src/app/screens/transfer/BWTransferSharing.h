// What the transfer screens ask of the sharing service, the network watcher and the web
// server: the real ones by default; tests put recorders in their place. Every screen reads
// the current set at each call, so a test's set applies to screens already shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/content/BWContentObject.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/library/BWRecord.h"
#include "app/network/BWNetworkInfo.h"
#include "app/service/BWShareServiceDelegates.h"

struct BWTransferSharing {
  std::function<void(const std::shared_ptr<BWShareServiceSendDelegate>&)> setSendDelegate;
  std::function<std::shared_ptr<BWShareServiceSendDelegate>()> sendDelegate;
  std::function<void(const std::shared_ptr<BWShareServiceReceiveDelegate>&)> setReceiveDelegate;
  std::function<std::shared_ptr<BWShareServiceReceiveDelegate>()> receiveDelegate;
  std::function<void(const std::shared_ptr<CloudRegisterListener>&)> setCloudRegisterListener;
  std::function<std::shared_ptr<CloudRegisterListener>()> cloudRegisterListener;
  std::function<std::vector<BWUserInfoPtr>()> remoteUsers;
  std::function<void(const BWUserInfoPtr&)> connectUser;
  std::function<void(const BWUserInfoPtr&, bool accept)> acceptUser;
  // Stops sharing (the serial switch queue of the service); runs on the background pool.
  std::function<void()> stopService;
  // Whether sharing runs now (a transfer screen is in use).
  std::function<bool()> isRunning;
  std::function<std::vector<BWRecordPtr>(const std::vector<BWContentObjectPtr>&,
                                         const BWUserInfoPtr&)>
      sendObjs;
  std::function<void(const BWRecordPtr&)> cancelSend;
  std::function<void(const BWRecordPtr&)> cancelReceive;
  std::function<bool(const BWRecordPtr&)> importContact;
  std::function<BWNetworkInfoPtr()> networkInfo;
  std::function<bool()> isHotspotClient;
  std::function<std::string()> hotspotIp;
  // The port the web server answers on now (0 when none runs).
  std::function<uint16_t()> webPort;
  // Posts the start-stop notification of the browser-upload service (peers' downloads).
  std::function<void(bool start)> switchUploader;
  // What a computer may use (the web server manager's switch): 0 nothing (both services
  // stop), 1 the browser page, 2 WebDAV; the one that stops goes first.
  std::function<void(int access)> connectComputer;
  // Closes the browser page and stops WebDAV, leaving the upload service to the peers.
  std::function<void()> closeComputerAccess;

  static BWTransferSharing standard();
  static void set(BWTransferSharing sharing);
  static BWTransferSharing current();
};
