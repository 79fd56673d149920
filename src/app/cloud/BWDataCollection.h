// The application's happenings as usage events (names, labels and attributes of the usage
// vocabulary; see BWAnalysiser for where they go). The names are sent exactly as written,
// misspellings and mixed case included: the usage service counts them by these texts.
//
// Operations marked "background" report from the global background pool, with the name and
// label worked out on the caller's thread; the others report on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class BWUserInfo;
class BWRecord;
class BWNetworkInfo;
namespace sdk::channel {
class ShareRecord;
}

class BWDataCollection {
 public:
  // Connecting to a chosen receiver (background). The name tells the peer's system kind
  // ("ios", "android", "windows", "wp"); a peer of another kind is not reported (logged).
  // Label: the peer's network kind (BWUserInfo::getNetworkType).
  static void tryConnectToUser(const BWUserInfo& user);
  static void failedConnectToUser(const BWUserInfo& user);
  static void successConnectToUser(const BWUserInfo& user);

  // Items handed to sending, records offered by a sender: {"__ct__": count}.
  static void trySendCount(int32_t count);
  static void tryReceiveCount(int32_t count);
  // Each record offered to or by a peer; label: the peer's system kind. A peer the core's
  // registry does not know reports nothing.
  static void trySend(const std::shared_ptr<sdk::channel::ShareRecord>& record);
  static void tryRecieve(const std::shared_ptr<sdk::channel::ShareRecord>& record);

  // One finished transfer (on the caller's thread): share type 0 sent or 1 received, the content type
  // number and the size in bytes; "RealSent"/"RealReceived" labelled by the content type, then
  // "DataSentKB"/"DataReceivedKB" with the size in whole kilobytes (rounded, halves up).
  static void transferShareTypeWithContentTypeWithSize(int32_t shareType, int32_t contentType,
                                                       uint64_t size);

  // The final result of a sent or received record (background); label: the peer's system
  // kind, "Unknown" for a peer the registry does not know. The error code is not reported.
  static void onSendWithResultWithErrorCode(const BWRecord& record, bool success,
                                            int32_t errorCode);
  static void onReceiveItemWithResult(const BWRecord& record, bool success);

  // "TransNetworkType" labelled by the kind of network (background).
  static void curentNetworkInfo(const BWNetworkInfo& info);
  static std::string networkKind(const BWNetworkInfo& info);

  static void delOneHistory();
  static void delAllHistory();
  static void delOneMusic();
  static void tryTakeCamera();
  static void clickWebHome();
  static void clickFeedbackByEmail();
  static void clickShareByEmail();
  static void clickShareBySms();
  static void importMediaWithResult(bool success);
  static void takeCameraWithResult(bool success);
  // YES the version row, NO the review row.
  static void clickCheckVersion(bool checkVersion);
  static void cancelTransmitReasonIsSending(int32_t reason, bool sending);
  static void clickVoteSubmitNeedImport(bool password, bool exportAnswer);
  static void clickVoteSubmit(bool separateDisplay, bool needPassword);
  static void faqFeedbackQuestionNum(bool like, int32_t question);

  // The event name of a connect step for a system kind; none for an unknown kind.
  enum class ConnectStep { Try, Failed, Success };
  static std::optional<std::string> connectEventName(ConnectStep step, const std::string& osType);
  // The system kind of the peer with this device id in the core's registry.
  static std::optional<std::string> peerSystemKind(const std::string& deviceId);
  // Whole kilobytes of a byte count, rounded to the nearest (halves away from zero).
  static uint64_t kilobytes(uint64_t bytes);
};
