/*
 * Turns happenings in the application into BWAnalysiser events by choosing an event name and,
 * where one applies, a label or number. Connect steps, final record results and the network kind
 * are worked out on the caller's thread and then handed to the background pool as copied strings,
 * so the caller's objects need not outlive the call. The other events are reported directly. Peer
 * labels come from the core's user registry through peerSystemKind, and the callers differ in what
 * they do when the peer is not found.
 */
#include "app/cloud/BWDataCollection.h"

#include <cmath>

#include "app/cloud/BWAnalysiser.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWRecord.h"
#include "app/network/BWNetworkInfo.h"
#include "app/network/BWNetworkUtils.h"
#include "core/channel/discovery/UserManager.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/Log.h"

namespace {

constexpr const char* kTag = "BWDataCollection";

// Counts are sent as unsigned 64-bit numbers, widened with their sign.
uint64_t widened(int32_t count) { return static_cast<uint64_t>(static_cast<int64_t>(count)); }

// Shared by the three connect steps. A kind without a row in the name table ends here with a log
// line and no event.
void connectEvent(BWDataCollection::ConnectStep step, const BWUserInfo& user) {
  const std::string osType = user.osType();
  const std::optional<std::string> name = BWDataCollection::connectEventName(step, osType);
  if (!name) {
    // An event without a name would be counted as nothing the service knows.
    LogMgr::info(kTag, "no connect event for a peer of system kind \"%s\"", osType.c_str());
    return;
  }
  const std::string label = BWUserInfo::getNetworkType(user);
  // The lambda owns copies of both strings, because user is a reference that may be gone when the
  // pool runs it.
  BWThreadUtils::backAsyncRun([name = *name, label] { BWAnalysiser::eventLabel(name, label); });
}

bool isCollection(int32_t recordType) { return recordType == sdk::channel::kRecordTypeCollection; }

// Reports an offered record on the caller's thread, under the container name for a collection and
// the item name otherwise. A null record or an unknown peer is skipped, whereas recordResult still
// reports an unknown peer.
void offeredRecord(const std::shared_ptr<sdk::channel::ShareRecord>& record, const char* container,
                   const char* item) {
  if (!record) return;
  const std::optional<std::string> kind = BWDataCollection::peerSystemKind(record->mDeviceId);
  if (!kind) return;
  BWAnalysiser::eventLabel(isCollection(record->mRecordType) ? container : item, *kind);
}

// A final result is counted even when the peer has left the registry; its label is then "Unknown".
void recordResult(const BWRecord& record, const std::string& name) {
  const std::string label =
      BWDataCollection::peerSystemKind(BWRecord::deviceIdOfRecord(record)).value_or("Unknown");
  BWThreadUtils::backAsyncRun([name, label] { BWAnalysiser::eventLabel(name, label); });
}

}  // namespace

std::optional<std::string> BWDataCollection::connectEventName(ConnectStep step,
                                                              const std::string& osType) {
  // The columns must stay in the order of ConnectStep, whose value is the index into names:
  // Success is 2, so "android" gives "SuccConectAndroid". A new step needs a new column in each
  // row.
  static const struct {
    const char* osType;
    const char* names[3];  // try, failed, success
  } kNames[] = {
      {"ios", {"TryConnectIOS", "FailedConnectIOS", "SuccConnectIOS"}},
      {"android", {"TryConectAndroid", "FailedConnectAndroid", "SuccConectAndroid"}},
      {"windows", {"TryConnectPC", "FailedConnectPC", "SuccConnectPC"}},
      {"wp", {"TryConnectWP", "FailedConnectWP", "SuccConnectWP"}},
  };
  for (const auto& row : kNames) {
    // The match is exact and case-sensitive: "iOS" finds no row.
    if (osType == row.osType) return std::string(row.names[static_cast<int>(step)]);
  }
  return std::nullopt;
}

// No value means an empty id or a peer the registry lacks. A known peer's osType is returned as it
// stands, even if empty.
std::optional<std::string> BWDataCollection::peerSystemKind(const std::string& deviceId) {
  if (deviceId.empty()) return std::nullopt;
  const std::optional<sdk::channel::UserInfo> user =
      sdk::channel::UserManager::findUserById(deviceId);
  if (!user) return std::nullopt;
  return user->osType;
}

// 511 bytes give 0, 512 give 1 and 1536 give 2. The double holds byte counts exactly up to 2^53.
uint64_t BWDataCollection::kilobytes(uint64_t bytes) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(bytes) * (1.0 / 1024.0)));
}

void BWDataCollection::tryConnectToUser(const BWUserInfo& user) {
  connectEvent(ConnectStep::Try, user);
}
void BWDataCollection::failedConnectToUser(const BWUserInfo& user) {
  connectEvent(ConnectStep::Failed, user);
}
void BWDataCollection::successConnectToUser(const BWUserInfo& user) {
  connectEvent(ConnectStep::Success, user);
}

void BWDataCollection::trySendCount(int32_t count) {
  BWAnalysiser::eventNumber("WillToSent", widened(count));
}
void BWDataCollection::tryReceiveCount(int32_t count) {
  BWAnalysiser::eventNumber("WillBeReceived", widened(count));
}

void BWDataCollection::trySend(const std::shared_ptr<sdk::channel::ShareRecord>& record) {
  offeredRecord(record, "TrySendContainer", "TrySendItem");
}
void BWDataCollection::tryRecieve(const std::shared_ptr<sdk::channel::ShareRecord>& record) {
  offeredRecord(record, "TryRcvContainer", "TryRcvItem");
}

// Any share type other than 0 counts as received. Sending 1536 bytes reports "RealSent" and then
// "DataSentKB" with 2, both under the same content type text.
void BWDataCollection::transferShareTypeWithContentTypeWithSize(int32_t shareType,
                                                                int32_t contentType,
                                                                uint64_t size) {
  // The share history counts transfers on the core's own threads, never on the main loop:
  // the report is written there, without a hop to the pool that could outlive the history.
  const bool sent = shareType == 0;
  const std::string type = BWUtils::contentTypeToNSString(contentType);
  BWAnalysiser::eventLabel(sent ? "RealSent" : "RealReceived", type);
  BWAnalysiser::eventFileTypeNumber(sent ? "DataSentKB" : "DataReceivedKB", type, kilobytes(size));
}

void BWDataCollection::onSendWithResultWithErrorCode(const BWRecord& record, bool success,
                                                     int32_t /*errorCode*/) {
  // The record's type picks between the container and item names, and success picks within the
  // pair.
  const bool container = isCollection(BWRecord::recordTypeOfRecord(record));
  recordResult(record, success ? (container ? "SuccSendContainer" : "SuccSendItem")
                               : (container ? "FailedSendContainer" : "FailedSendItem"));
}

void BWDataCollection::onReceiveItemWithResult(const BWRecord& record, bool success) {
  const bool container = isCollection(BWRecord::recordTypeOfRecord(record));
  recordResult(record, success ? (container ? "SuccRcvContainer" : "SuccRcvItem")
                               : (container ? "FailedRcvContainer" : "FailedRcvItem"));
}

// The order of the tests decides when several hold: a hotspot wins over Wi-Fi, and a private iOS
// address wins over a matching SSID. "wifi" is what remains for a Wi-Fi network that passes
// neither test.
std::string BWDataCollection::networkKind(const BWNetworkInfo& info) {
  if (info.isHotspotEnabled()) return "ios_hotspot";
  if (info.isWifiEnabled()) {
    if (BWNetworkUtils::isIosPrivateWifi(info.address())) return "ios_lan";
    if (BWNetworkUtils::isBrindlowWifi(info.SSID())) return "tarvolo";
    return "wifi";
  }
  return "none";
}

void BWDataCollection::curentNetworkInfo(const BWNetworkInfo& info) {
  // Worked out before the hop, so the background job does not touch info.
  const std::string kind = networkKind(info);
  BWThreadUtils::backAsyncRun([kind] { BWAnalysiser::eventLabel("TransNetworkType", kind); });
}

void BWDataCollection::delOneHistory() { BWAnalysiser::event("DelHistory"); }
void BWDataCollection::delAllHistory() { BWAnalysiser::event("DelHistoryAll"); }
void BWDataCollection::delOneMusic() { BWAnalysiser::event("DelMusic"); }
void BWDataCollection::tryTakeCamera() { BWAnalysiser::event("TryTakeCamera"); }
void BWDataCollection::clickWebHome() { BWAnalysiser::event("ActionOpenSite"); }
void BWDataCollection::clickFeedbackByEmail() { BWAnalysiser::event("ActionEmail"); }
void BWDataCollection::clickShareByEmail() { BWAnalysiser::event("InviteEmail"); }
void BWDataCollection::clickShareBySms() { BWAnalysiser::event("InviteSMS"); }

void BWDataCollection::importMediaWithResult(bool success) {
  BWAnalysiser::event(success ? "SaveAssetMediaOk" : "SaveAssetMediaFailure");
}
void BWDataCollection::takeCameraWithResult(bool success) {
  BWAnalysiser::event(success ? "SuccTakeCamera" : "FailedTakeCamera");
}
void BWDataCollection::clickCheckVersion(bool checkVersion) {
  BWAnalysiser::event(checkVersion ? "ActionCheckVersion" : "ActionComment");
}

// The direction picks the event name; the reason travels as its number, so a negative one wraps as
// described at widened.
void BWDataCollection::cancelTransmitReasonIsSending(int32_t reason, bool sending) {
  BWAnalysiser::eventNumber(sending ? "SurveyCancelSend" : "SurveyCancelRecv", widened(reason));
}

// Each answer is an event of its own, and a no is sent as 0 rather than left out, so both answers
// leave a trace.
void BWDataCollection::clickVoteSubmitNeedImport(bool password, bool exportAnswer) {
  BWAnalysiser::eventNumber("vote_password", password ? 1 : 0);
  BWAnalysiser::eventNumber("vote_export", exportAnswer ? 1 : 0);
}

void BWDataCollection::clickVoteSubmit(bool separateDisplay, bool needPassword) {
  BWAnalysiser::eventNumber("VoteSeperateDisplay", separateDisplay ? 1 : 0);
  BWAnalysiser::eventNumber("VoteNeedPassword", needPassword ? 1 : 0);
}

// The liking is in the event name and the number identifies the question.
void BWDataCollection::faqFeedbackQuestionNum(bool like, int32_t question) {
  BWAnalysiser::eventNumber(like ? "faq_feedback_like" : "faq_feedback_dislike",
                            widened(question));
}
