// One record of the maker's statistics service: 42 fields written as one line, the body, in
// which the fields are joined by the byte 0x01. Page records and custom events are made from a
// per-process template holding the device's facts and the installation's session.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "app/foundation/system/BWSettings.h"

namespace platform {
class UserDefaults;
}

class BWAvatarData {
 public:
  using WallTime = std::chrono::system_clock::time_point;

  static constexpr char kSeparator = '\x01';
  static constexpr std::size_t kFieldCount = 42;
  // The statistics application token of the standard user defaults (12 upper-case letters).
  static constexpr const char* kTokenKey = kBWSettingStatsToken;
  static constexpr const char* kSessionIdKey = "avatar.sessionId";
  static constexpr const char* kSessionCountKey = "avatar.sessionCount";

  std::string sdkName = "Varn";
  std::string sdkVersion = "2.1.0";
  std::string deviceType = "sn";
  std::string deviceId;
  std::string appName;
  std::string appVersionName;
  uint32_t appVersionNumber = 0;
  std::string marketChannel = "apple store";
  std::string osVersion;
  std::string language;
  std::string country;
  std::string deviceModel;
  std::string deviceBand = "Apple";
  std::string screenSize;
  std::string randomNumber;
  uint32_t customEventType = 0;
  int64_t eventTime = 0;
  uint32_t networkType = 0;
  std::string userIdType;
  std::string userId;
  std::string eventType;
  std::string eventAction;
  std::string eventTag;
  int32_t eventValue = 0;
  std::string eventParam1Key, eventParam1Value;
  std::string eventParam2Key, eventParam2Value;
  std::string eventParam3Key, eventParam3Value;
  std::string eventParam4Key, eventParam4Value;
  std::string eventParam5Key, eventParam5Value;
  std::string sessionId;
  int32_t sessionCount = 0;
  int64_t sessionFirstTime = 0;
  int64_t sessionLastTime = 0;
  int64_t sessionCurrentTime = 0;
  std::string deviceIdFromServer;
  std::string imsiFromServer;
  uint32_t subnetType = 0;

  // The record's line: the 42 fields in order, each but the last followed by 0x01; numbers in
  // decimal ("%d" for 32-bit fields, the unsigned ones included). A 0x01, CR or LF inside a
  // text would split or shift the record: each is written as a space.
  std::string body() const;

  // The facts a template is made from.
  struct Facts {
    std::string deviceId;
    std::string token;
    std::string shortVersion;
    uint32_t versionNumber = 0;
    std::string osVersion;
    std::string language;
    std::string country;
    std::string deviceModel;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
  };
  static Facts currentFacts();

  // A template of fields 1 to 15 from the facts, with the session of the store: the stored
  // session id and the stored count plus 1, or a new random id and 1. The count is stored.
  static BWAvatarData makeTemplate(const Facts& facts, platform::UserDefaults& defaults);
  // The template of this process (made once, from the standard user defaults).
  static const BWAvatarData& defaultAvataData();

  // A record of the template: a new random number, the event time (milliseconds since
  // 2001-01-01 00:00:00 UTC, fraction cut off) and the network type (1 no internet, 2 Wi-Fi
  // or a wired LAN, 3 cellular only, 0 neither).
  static BWAvatarData generateAvataData();
  static BWAvatarData generateFrom(const BWAvatarData& templ, WallTime now, uint32_t networkType);
  static uint32_t currentNetworkType();
  static int64_t millisecondsSinceReferenceDate(WallTime time);

  // A page record: entered (type 2) or left (type 3). Leaving a page that is not the one
  // entered last gives none; leaving it gives the milliseconds spent on it.
  static std::optional<BWAvatarData> createAccessPageIsInPage(const std::string& page,
                                                              bool entered);
  // A custom event (type 0). Parameters (an object) fill pairs 1 to 5 in key order, key and
  // value percent-escaped; a value that is neither text nor number ends the filling.
  static BWAvatarData createCustomEvent(const std::string& name, const std::string& label,
                                        int32_t value, const Json::Value& params);
  // The same from a given record (tests).
  static void fillCustomEvent(BWAvatarData& record, const std::string& name,
                              const std::string& label, int32_t value, const Json::Value& params);

  // Forgets the page entered last and restarts the page queue number (tests).
  static void resetPageState();
};
