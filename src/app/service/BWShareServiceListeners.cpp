/*
 * Turns the sharing core's callbacks into observer calls, and registers the device with the relay
 * server over HTTP. A callback first locks its weak pointer to the service, then brings the record
 * status up to date where the event calls for it, and last queues a closure that holds its own
 * copies, since it may run after the callback has returned. A final status keeps a late start from
 * reopening a sent record and makes the receiving side drop late progress and files. Receive
 * results go through the service, which also updates the history.
 */
#include "app/service/BWShareServiceListeners.h"

#include <chrono>
#include <utility>
#include <vector>

#include "app/cloud/BWDataCollection.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWSettings.h"
#include "app/library/BWRecord.h"
#include "app/service/BWShareService.h"
#include "core/channel/discovery/LocalUser.h"
#include "core/channel/share/ShareChannel.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/common/UrlUtils.h"
#include "platform/http/HttpClient.h"

using sdk::channel::ShareRecordPtr;

namespace {

constexpr const char* kDiscoveryTag = "PeerDeviceDiscovery";

bool isFinal(sdk::channel::Status status) {
  return status == sdk::channel::STATUS_COMPLETED || status == sdk::channel::STATUS_FAILED;
}

// The core counts in signed sizes, the observers in unsigned ones. A negative size such as -1
// becomes 0 here; a plain cast would turn it into 18446744073709551615.
uint64_t unsignedSize(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

// --- sending -----------------------------------------------------------------------------------

void ShareSendListener::onSent(std::list<ShareRecordPtr>& records) {
  auto service = mService.lock();
  if (!service || records.empty()) return;
  for (const ShareRecordPtr& record : records) BWDataCollection::trySend(record);
  // The list belongs to the caller and the closure runs later, so it captures a copy. The copied
  // pointers also keep the records alive until then.
  std::list<ShareRecordPtr> copy = records;
  service->callSendDelegate([copy](BWShareServiceSendDelegate& d) { d.shareRecordBeginSend(copy); });
}

void ShareSendListener::onSendStarted(ShareRecordPtr record, int64_t total) {
  auto service = mService.lock();
  if (!service || !record) return;
  // A start that arrives after the result must not reopen the record, so a completed or failed
  // status stays.
  if (!isFinal(record->getStatus())) record->setStatus(sdk::channel::STATUS_TRANSFERRING);
  service->callSendDelegate([record, total](BWShareServiceSendDelegate& d) {
    d.shareRecordSentTotal(record, 0, unsignedSize(total));
  });
}

void ShareSendListener::onSendProgress(ShareRecordPtr record, int64_t total, int64_t completed) {
  auto service = mService.lock();
  if (!service || !record) return;
  service->callSendDelegate([record, total, completed](BWShareServiceSendDelegate& d) {
    d.shareRecordSentTotal(record, unsignedSize(completed), unsignedSize(total));
  });
}

void ShareSendListener::onSendResult(ShareRecordPtr record, bool success,
                                     sdk::channel::ErrorCode code) {
  auto service = mService.lock();
  if (!service || !record) return;
  // The status is set before the closure is queued, so an observer that reads the record finds it
  // already final. The service also calls this method for records its multipeer transport did not
  // take, so both ways of sending end alike.
  record->setStatus(success ? sdk::channel::STATUS_COMPLETED : sdk::channel::STATUS_FAILED);
  const int32_t error = static_cast<int32_t>(code);
  service->callSendDelegate([record, success, error](BWShareServiceSendDelegate& d) {
    d.shareRecordSendResultWithError(record, success, error);
  });
}

// --- receiving ---------------------------------------------------------------------------------

void ShareReceiveListener::onReceived(std::list<ShareRecordPtr>& records) {
  auto service = mService.lock();
  if (!service) return;
  std::vector<BWRecordPtr> views;
  for (const ShareRecordPtr& record : records) {
    // Null entries are left out of both the views and the count: three records with one null among
    // them are counted and announced as two, and a list of nulls alone announces nothing.
    if (!record) continue;
    BWDataCollection::tryRecieve(record);
    views.push_back(BWRecord::initWitchRecievedShareRecordPtr(record));
  }
  if (views.empty()) return;
  BWDataCollection::tryReceiveCount(static_cast<int32_t>(views.size()));
  service->callReceiveDelegate(
      [views](BWShareServiceReceiveDelegate& d) { d.shareRecordBeginReceive(views); });
}

void ShareReceiveListener::onReceiveProgress(ShareRecordPtr record, int64_t total,
                                             int64_t completed) {
  auto service = mService.lock();
  // Progress that comes after the final result is dropped here, so that no observer is told of a
  // running transfer once it has ended.
  if (!service || !record || isFinal(record->getStatus())) return;
  BWRecordPtr view = BWRecord::initWitchRecievedShareRecordPtr(record);
  view->setProgress(unsignedSize(completed));
  service->callReceiveDelegate([view, total, completed](BWShareServiceReceiveDelegate& d) {
    d.shareRecordReceivedTotal(view, unsignedSize(completed), unsignedSize(total));
  });
}

void ShareReceiveListener::onItemReceived(ShareRecordPtr record, std::string itemId,
                                          std::wstring localPath) {
  BW_ASSERT(!sdk::common::isBlank(itemId), "a received member has an item id");
  auto service = mService.lock();
  if (!service || !record || isFinal(record->getStatus())) return;
  // An item record's file is otherwise reported with its result: once is enough.
  if (record->mRecordType == sdk::channel::kRecordTypeItem) {
    // The note has to be made before the record's result is handled: the service then finds and
    // erases this id and skips its own report of the file. Members of albums and folders need no
    // note, because the result reports a file only for item records.
    service->noteItemFileReported(record->getUniqueId());
  }
  BWRecordPtr view = BWRecord::initWitchRecievedShareRecordPtr(record);
  const std::string path = sdk::common::WStringToString(localPath);
  service->callReceiveDelegate([view, itemId, path](BWShareServiceReceiveDelegate& d) {
    d.shareRecordItemCompleteRawItemIdItemPath(view, itemId, path);
  });
}

void ShareReceiveListener::onReceiveResult(ShareRecordPtr record, bool success,
                                           sdk::channel::ErrorCode code, bool thumbnail) {
  auto service = mService.lock();
  if (!service || !record) return;
  // A thumbnail's result leaves the status alone. Marking the record final here would make
  // onReceiveProgress and onItemReceived drop the events of the file itself.
  if (!thumbnail) {
    record->setStatus(success ? sdk::channel::STATUS_COMPLETED : sdk::channel::STATUS_FAILED);
  }
  service->finishReceiveShareRecordReceiveResultWithErrorIsThumbnail(
      record, success, static_cast<int32_t>(code), thumbnail);
}

// --- users -------------------------------------------------------------------------------------

void UserListener::onUserChanged(sdk::channel::UserEventType type,
                                 const sdk::channel::UserInfo& user) {
  // The event is passed on directly, on the thread that called, and not through a delegate closure
  // as in the listeners above.
  if (auto service = mService.lock()) service->onCoreUserChanged(type, user);
}

// --- relay server ------------------------------------------------------------------------------

std::string RegToCloudImpl::query(const std::string& ssid, const std::string& ips,
                                  const std::string& netmask, const std::string& bssid,
                                  const std::string& gateway, const std::string& deviceId) {
  // The address list's "#" would start the URL's fragment: it travels encoded.
  std::string list;
  // With the list "a#b" the query carries "a%23b"; unencoded, everything from the "#" on would be
  // lost to the server.
  for (char c : ips) list += c == '#' ? std::string("%23") : std::string(1, c);
  // A network name is free text, and an "&" or a space in it would break the query apart, so it is
  // encoded. The other values are joined unchanged and must hold no such characters.
  return "net_id=" + urlEncode(ssid, true, 0) + "&ip=" + list + "&netmask=" + netmask +
         "&bssid=" + bssid + "&gateway=" + gateway + "&device_id=" + deviceId;
}

std::string RegToCloudImpl::url(const std::string& host, const char* path,
                                const std::string& query) {
  // The empty answer is how both callers learn that no relay is set, so they must test for it
  // before sending. The path constants end in "?", which is why the query can follow directly.
  if (sdk::common::isBlank(host)) return "";
  return "http://" + sdk::common::trim(host) + path + query;
}

std::string RegToCloudImpl::currentUrl(const char* path) const {
  const std::string host = BWSettings::stored(kRelayHostKey).value_or("");
  const auto network = sdk::channel::ShareChannel::getNetworkInfo();
  return url(host, path,
             query(network.ssid, sdk::channel::LocalUserManager::getLocalIp(), network.netmask,
                   network.bssid, network.gateway,
                   sdk::channel::LocalUserManager::getLocalUserId()));
}

std::optional<std::string> RegToCloudImpl::get(const std::string& url) {
  platform::http::ClientRequest request;
  request.method = "get";
  request.url = url;
  request.headers = {{"Content-type", "text/xml"}};
  request.timeout = std::chrono::seconds(60);
  request.maxReplyBytes = 1 << 20;
  platform::http::ClientReply reply = platform::http::perform(request);
  // No value means that the request failed. A delivered reply with an empty body is still a value,
  // and registerToCloud counts it as connected.
  if (!reply.delivered) return std::nullopt;
  // The body is a member of a local object and would be copied without the explicit move.
  return std::move(reply.body);
}

std::string RegToCloudImpl::registerToCloud() {
  const std::string target = currentUrl(kRegisterPath);
  std::optional<std::string> reply;
  if (target.empty()) {
    LogMgr::debug(kDiscoveryTag, "PeerDeviceDiscovery::registerToCloud() no relay server set");
  } else {
    LogMgr::debug(kDiscoveryTag, "PeerDeviceDiscovery::registerToCloud() url=%s", target.c_str());
    reply = get(target);
  }
  const bool connected = reply.has_value();
  // The service is locked only after the request has ended, so a slow relay does not keep it
  // alive. If it is gone by now, the reply is still returned.
  if (auto service = mService.lock()) {
    // The flag is set before the listener is called, so a listener that asks the service sees the
    // new state.
    service->setIsConnectedCloud(connected);
    if (auto listener = service->cloudRegisterListener()) {
      listener->onOnlineCloudConnected(connected);
    }
  }
  // The reply comes from the network, so it is cleaned to valid UTF-8 before it is logged and
  // returned. The limit of 1 << 20 (1048576) matches the one set on the request.
  std::string result = sdk::common::sanitizeUtf8(reply.value_or(""), 1 << 20);
  LogMgr::debug(kDiscoveryTag, "result: %s", result.c_str());
  return result;
}

void RegToCloudImpl::unregisterToCloud() {
  const std::string target = currentUrl(kUnregisterPath);
  // Without a relay there is nothing to take back. Otherwise the reply is discarded, and the
  // connected flag and the listener are left as they are.
  if (target.empty()) return;
  LogMgr::debug(kDiscoveryTag, "PeerDeviceDiscovery::unregisterToCloud() path=%s", target.c_str());
  get(target);
}
