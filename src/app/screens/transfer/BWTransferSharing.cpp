/*
 * Fills a set of functions with lambdas that forward to the share service, the network classes and
 * the web server manager. The screens take the set through current and call its members, while set
 * replaces what gSharing holds. Each lambda looks its singleton up when it is called, so building
 * the standard set touches none of them.
 */
#include "app/screens/transfer/BWTransferSharing.h"

#include <mutex>

#include "app/network/BWNetworkManager.h"
#include "app/network/BWNetworkUtils.h"
#include "app/service/BWShareService.h"
#include "app/ui/base/BWScreenServices.h"
#include "app/web/WebServerManager.h"
#include "platform/notify/NotificationCenter.h"

namespace {

BWScreenServices<BWTransferSharing> gSharing;

// The flag travels as a bool inside std::any, so an observer has to cast it back to exactly bool;
// a cast to int would fail.
void post(const char* name, bool start) {
  platform::notify::NotificationCenter::defaultCenter().post(
      platform::notify::Notification(name, std::any(start), nullptr));
}

}  // namespace

BWTransferSharing BWTransferSharing::standard() {
  BWTransferSharing s;
  // Captures nothing, so each function below keeps its own copy of this lookup and asks for the
  // default service again at every call.
  auto service = [] { return BWShareService::defaultShareService(); };
  s.setSendDelegate = [service](const std::shared_ptr<BWShareServiceSendDelegate>& d) {
    service()->setSendDelegate(d);
  };
  s.sendDelegate = [service] { return service()->sendDelegate(); };
  s.setReceiveDelegate = [service](const std::shared_ptr<BWShareServiceReceiveDelegate>& d) {
    service()->setReceiveDelegate(d);
  };
  s.receiveDelegate = [service] { return service()->receiveDelegate(); };
  s.setCloudRegisterListener = [service](const std::shared_ptr<CloudRegisterListener>& l) {
    service()->setCloudRegisterListener(l);
  };
  s.cloudRegisterListener = [service] { return service()->cloudRegisterListener(); };
  s.remoteUsers = [service] { return service()->remoteUsers(); };
  s.connectUser = [service](const BWUserInfoPtr& user) { service()->connectUser(user); };
  s.acceptUser = [service](const BWUserInfoPtr& user, bool accept) {
    service()->acceptUserWithValue(user, accept);
  };
  s.stopService = [service] { service()->stopService(); };
  s.isRunning = [service] { return service()->isRunning(); };
  s.sendObjs = [service](const std::vector<BWContentObjectPtr>& objects,
                         const BWUserInfoPtr& receiver) {
    return service()->sendObjsAsyncToReceiver(objects, receiver);
  };
  s.cancelSend = [service](const BWRecordPtr& record) {
    service()->cancelSendTaskByRecord(record);
  };
  s.cancelReceive = [service](const BWRecordPtr& record) {
    service()->cancelReceiveTaskByRecord(record);
  };
  s.importContact = [service](const BWRecordPtr& record) {
    return service()->importContactByBWRocord(record);
  };
  s.networkInfo = [] {
    auto manager = BWNetworkManager::defaultNetworkManager();
    // Without a manager, or when the manager has no info yet, a fresh default BWNetworkInfo is
    // returned, so callers of networkInfo can read the result without a null check.
    auto info = manager ? manager->localNetworkInfo() : nullptr;
    return info ? info : std::make_shared<BWNetworkInfo>();
  };
  s.isHotspotClient = [] { return BWNetworkUtils::isHotspotClient(); };
  s.hotspotIp = [] { return BWNetworkUtils::getHotspotIp(); };
  s.webPort = [] {
    auto manager = WebServerManager::defaultInstance();
    return manager ? manager->port() : uint16_t(0);
  };
  s.switchUploader = [](bool start) { post(WebServerManager::kUploaderStartStop, start); };
  s.connectComputer = [](int access) {
    if (auto manager = WebServerManager::defaultInstance()) {
      // Only 2 and 1 select a service; 0 and any other number, such as 3 or -1, fall through to
      // None. Without a manager the call does nothing.
      manager->connectComputer(access == 2   ? WebServerManager::ComputerAccess::WebDAV
                               : access == 1 ? WebServerManager::ComputerAccess::Browser
                                             : WebServerManager::ComputerAccess::None);
    }
  };
  s.closeComputerAccess = [] {
    auto manager = WebServerManager::defaultInstance();
    if (!manager) return;
    manager->stopWebDAVServer();
    // The uploader may be missing even when the manager exists, so it has its own check; WebDAV
    // has been stopped by then in either case.
    if (auto uploader = manager->uploaderServer()) uploader->setPageOpen(false);
  };
  return s;
}

void BWTransferSharing::set(BWTransferSharing sharing) { gSharing.set(std::move(sharing)); }

// Returns the set by value: a caller that keeps the result goes on using the old functions after a
// later set, so take it afresh for each call.
BWTransferSharing BWTransferSharing::current() { return gSharing.get(); }
