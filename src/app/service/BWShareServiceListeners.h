// The bridges that carry the sharing core's events to the application: the send and
// receive listeners of the share channel, the user listener of the user registry and
// the relay-server registration. Each holds the service weakly (the service owns them);
// events that arrive after the service is gone are dropped.
//
// The send and receive listeners keep the record status in step (1 when sending starts,
// 2 or 3 with a final result) and move every observer call to the main loop. The file of
// an item record is reported once, with its final result (finishReceive...); members of
// albums and folders are reported one by one as they land.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/system/BWSettings.h"
#include "core/channel/discovery/ICloudRegister.h"
#include "core/channel/discovery/UserInfo.h"
#include "core/channel/share/IShareReceiveListener.h"
#include "core/channel/share/IShareSendListener.h"

class BWShareService;

class ShareSendListener : public sdk::channel::IShareSendListener {
 public:
  explicit ShareSendListener(std::weak_ptr<BWShareService> service)
      : mService(std::move(service)) {}
  void onSent(std::list<sdk::channel::ShareRecordPtr>& records) override;
  void onSendStarted(sdk::channel::ShareRecordPtr record, int64_t total) override;
  void onSendProgress(sdk::channel::ShareRecordPtr record, int64_t total,
                      int64_t completed) override;
  void onSendResult(sdk::channel::ShareRecordPtr record, bool success,
                    sdk::channel::ErrorCode code) override;

 private:
  std::weak_ptr<BWShareService> mService;
};

class ShareReceiveListener : public sdk::channel::IShareReceiveListener {
 public:
  explicit ShareReceiveListener(std::weak_ptr<BWShareService> service)
      : mService(std::move(service)) {}
  void onReceived(std::list<sdk::channel::ShareRecordPtr>& records) override;
  void onReceiveProgress(sdk::channel::ShareRecordPtr record, int64_t total,
                         int64_t completed) override;
  void onItemReceived(sdk::channel::ShareRecordPtr record, std::string itemId,
                      std::wstring localPath) override;
  void onReceiveResult(sdk::channel::ShareRecordPtr record, bool success,
                       sdk::channel::ErrorCode code, bool thumbnail) override;

 private:
  std::weak_ptr<BWShareService> mService;
};

class UserListener : public sdk::channel::IUserListener {
 public:
  explicit UserListener(std::weak_ptr<BWShareService> service) : mService(std::move(service)) {}
  void onUserChanged(sdk::channel::UserEventType type, const sdk::channel::UserInfo& user) override;

 private:
  std::weak_ptr<BWShareService> mService;
};

// Registers this device with the relay server named by the user default kRelayHostKey
// ("host" or "host:port"). Without a configured relay nothing is sent: the registration
// answers an empty text and reports not connected.
class RegToCloudImpl : public sdk::channel::ICloudRegister {
 public:
  static constexpr const char* kRelayHostKey = kBWSettingRelayHost;
  static constexpr const char* kRegisterPath = "/relayserver/register?";
  static constexpr const char* kUnregisterPath = "/relayserver/unregister?";

  explicit RegToCloudImpl(std::weak_ptr<BWShareService> service) : mService(std::move(service)) {}
  std::string registerToCloud() override;
  void unregisterToCloud() override;
  bool isPeerListInUse() override { return false; }

  // "net_id=..&ip=..&netmask=..&bssid=..&gateway=..&device_id=..": the SSID in form
  // encoding, the address list with its "#" separators encoded, the rest as they are.
  static std::string query(const std::string& ssid, const std::string& ips,
                           const std::string& netmask, const std::string& bssid,
                           const std::string& gateway, const std::string& deviceId);
  // "http://<host><path><query>"; empty without a host.
  static std::string url(const std::string& host, const char* path, const std::string& query);

 private:
  std::string currentUrl(const char* path) const;
  // The body of a GET; none when the request failed.
  static std::optional<std::string> get(const std::string& url);
  std::weak_ptr<BWShareService> mService;
};
