// Typed accessors of the application's counters, feedback dates and visited-page flags in the
// standard user defaults. A missing value reads as 0, false or none. Every change is written
// out before the call returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Keys in the user defaults.
inline constexpr const char* kBWUploadFileCountKey = "uploadFileCount";
inline constexpr const char* kBWUploadSizeKey = "uploadSize";
inline constexpr const char* kBWDownloadFileCountKey = "downloadFileCount";
inline constexpr const char* kBWDownloadSizeKey = "downloadSize";
inline constexpr const char* kBWCountFileAsPhotoKey = "count.file.as.photo";
inline constexpr const char* kBWCountFileAsVideoKey = "count.file.as.video";
inline constexpr const char* kBWCountFileAsMusicKey = "count.file.as.music";
inline constexpr const char* kBWCountFileAsContactKey = "count.file.as.contact";
inline constexpr const char* kBWFeedbackDateTouchedKey = "feedback.date.touched";
inline constexpr const char* kBWFeedbackDateLastGotKey = "feedback.date.last.got";
inline constexpr const char* kBWAccessVotePageKey = "access.vote.page";
inline constexpr const char* kBWAccessBBSKey = "access.bbs";
inline constexpr const char* kBWAccessConnectPCKey = "access.connectpc";

class BWUserDefaultUtils {
 public:
  using Date = std::chrono::system_clock::time_point;

  // Transfer counters: the count adds to the file count, the size to the byte total.
  static void increaseSendWithCountWithSize(std::int32_t count, std::uint64_t size);
  static void increaseReceivedWithCountWithSize(std::int32_t count, std::uint64_t size);
  static std::int32_t loadSendFileCount();
  static std::uint64_t loadSendSize();
  static std::int32_t loadReceiveFileCount();
  static std::uint64_t loadReceiveSize();

  // Files imported into the system stores, by kind: raised by one, or back to 0.
  static void increaseCountOfImportFileAsPhoto();
  static void resetCountOfImportFileAsPhoto();
  static std::int32_t getCountOfImportFileAsPhoto();
  static void increaseCountOfImportFileAsVideo();
  static void resetCountOfImportFileAsVideo();
  static std::int32_t getCountOfImportFileAsVideo();
  static void increaseCountOfImportFileAsMusic();
  static void resetCountOfImportFileAsMusic();
  static std::int32_t getCountOfImportFileAsMusic();
  static void increaseCountOfImportFileAsContact();
  static void resetCountOfImportFileAsContact();
  static std::int32_t getCountOfImportFileAsContact();

  // Feedback dates; setting none removes the value.
  static void setTouchedFeedbackDate(std::optional<Date> date);
  static std::optional<Date> getTouchedFeedbackDate();
  static void setLastFeedbackDate(std::optional<Date> date);
  static std::optional<Date> getLastFeedbackDate();

  // A value kept as text under its key (the window's kept frame): none when unset; setting it
  // is false when it could not be written out. Settings go through BWSettings.
  static std::optional<std::string> getTextSetting(const std::string& key);
  static bool setTextSetting(const std::string& key, const std::string& value);

  // Pages the user has visited.
  static void setAccessVotePage(bool visited);
  static bool getAccessVotePage();
  static void setAccessBBS(bool visited);
  static bool getAccessBBS();
  static void setAccessConnectPC(bool visited);
  static bool getAccessConnectPC();
};
