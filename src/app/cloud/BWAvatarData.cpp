/*
 * Builds the statistics records and turns each into its one-line form. The first record wanted
 * makes the process template, which reads the device's facts and advances the stored session
 * count; each record is then a copy of it with its own random number, time and network type, to
 * which the page or event fields are added. Page records also share one mutex-guarded state, so a
 * leave record depends on the enter call before it.
 */
#include "app/cloud/BWAvatarData.h"

#include <mutex>
#include <random>

#include "app/cloud/BWConfig.h"
#include "app/cloud/BWDeviceFacts.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWSettings.h"
#include "app/network/BWNetworkInfo.h"
#include "app/network/BWNetworkManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/http/HttpClient.h"

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::chrono::seconds kReferenceDate{978307200};

// The 32 random bits are read as signed, so the text may begin with a minus sign: 4294967295 gives
// "-1". Each draw changes the one engine of the process, hence the lock.
std::string randomText() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return std::to_string(static_cast<int32_t>(engine()));
}

// The separator follows even an empty text, so an unset field still holds its place and later
// fields keep their positions.
void appendText(std::string& out, const std::string& text) {
  for (const char c : text) out += (c == BWAvatarData::kSeparator || c == '\r' || c == '\n') ? ' ' : c;
  out += BWAvatarData::kSeparator;
}

template <typename Number>
void appendNumber(std::string& out, Number value, bool last = false) {
  out += std::to_string(value);
  if (!last) out += BWAvatarData::kSeparator;
}

// Holds one page, not a stack: entering B while A is open replaces A, and leaving A afterwards
// gives no record. queueNumber counts the entries, not the leaves.
struct PageState {
  std::mutex mutex;
  int32_t queueNumber = 0;
  std::string page;
  platform::dispatch::Clock::time_point enteredAt{};
};

// Allocated once and never deleted, so a thread still recording while static objects are destroyed
// at exit finds it intact.
PageState& pageState() {
  static PageState* state = new PageState();
  return *state;
}

}  // namespace

// A field has no name in the line, only its position, so the order of these calls is the format
// itself. Swapping two calls or adding one in the middle shifts the meaning of what follows.
std::string BWAvatarData::body() const {
  std::string out;
  out.reserve(256);
  appendText(out, sdkName);
  appendText(out, sdkVersion);
  appendText(out, deviceType);
  appendText(out, deviceId);
  appendText(out, appName);
  appendText(out, appVersionName);
  // The unsigned 32-bit fields are written as "%d" writes them.
  appendNumber(out, static_cast<int32_t>(appVersionNumber));
  appendText(out, marketChannel);
  appendText(out, osVersion);
  appendText(out, language);
  appendText(out, country);
  appendText(out, deviceModel);
  appendText(out, deviceBand);
  appendText(out, screenSize);
  appendText(out, randomNumber);
  appendNumber(out, static_cast<int32_t>(customEventType));
  appendNumber(out, eventTime);
  appendNumber(out, static_cast<int32_t>(networkType));
  appendText(out, userIdType);
  appendText(out, userId);
  appendText(out, eventType);
  appendText(out, eventAction);
  appendText(out, eventTag);
  appendNumber(out, eventValue);
  // Fields 25 to 35, all texts; the list holds pointers so that no string is copied.
  for (const std::string* text :
       {&eventParam1Key, &eventParam1Value, &eventParam2Key, &eventParam2Value, &eventParam3Key,
        &eventParam3Value, &eventParam4Key, &eventParam4Value, &eventParam5Key,
        &eventParam5Value, &sessionId}) {
    appendText(out, *text);
  }
  appendNumber(out, sessionCount);
  appendNumber(out, sessionFirstTime);
  appendNumber(out, sessionLastTime);
  appendNumber(out, sessionCurrentTime);
  appendText(out, deviceIdFromServer);
  appendText(out, imsiFromServer);
  // The last field takes no separator: 42 fields are joined by 41.
  appendNumber(out, static_cast<int32_t>(subnetType), true);
  return out;
}

// The process template keeps what is read here, so a token or language changed later does not
// appear in records until the next start. An unset token becomes an empty application name.
BWAvatarData::Facts BWAvatarData::currentFacts() {
  const BWUserInfoPtr local = BWUserInfo::localUser();
  const BWScreenPixels screen = BWDeviceFacts::screenPixels();
  Facts facts;
  facts.deviceId = local->deviceId();
  facts.token = BWSettings::stored(kTokenKey).value_or("");
  facts.shortVersion = BWConfig::bundleShortVersion();
  facts.versionNumber = static_cast<uint32_t>(local->appVer());
  facts.osVersion = BWDeviceFacts::systemVersionText();
  facts.language = BWDeviceFacts::localeLanguage();
  facts.country = BWDeviceFacts::localeCountry();
  facts.deviceModel = local->deviceModel();
  facts.screenWidth = screen.width;
  facts.screenHeight = screen.height;
  return facts;
}

// Every call writes to the store and counts as a new session: with a stored id and count 4 the
// template gets 5, and 5 is stored. defaultAvataData makes it once per process for that reason.
BWAvatarData BWAvatarData::makeTemplate(const Facts& facts, platform::UserDefaults& defaults) {
  BWAvatarData data;
  data.deviceId = facts.deviceId;
  data.appName = facts.token;
  data.appVersionName = facts.shortVersion;
  data.appVersionNumber = facts.versionNumber;
  data.osVersion = facts.osVersion;
  data.language = facts.language;
  data.country = facts.country;
  data.deviceModel = facts.deviceModel;
  data.screenSize = std::to_string(facts.screenWidth) + "x" + std::to_string(facts.screenHeight);
  data.randomNumber = randomText();
  const std::optional<std::string> stored = defaults.getString(kSessionIdKey);
  if (stored) {
    data.sessionId = *stored;
    // Held in 64 bits so that the range is checked before narrowing: 2147483646 still becomes
    // 2147483647, and the start after that gives 1. An id without a count also gives 1. The id is
    // kept in each case.
    const int64_t count = defaults.intValue(kSessionCountKey, 0);
    // A count at the limit (or a hand-edited one) starts over rather than overflowing.
    data.sessionCount = count >= 0 && count < INT32_MAX ? static_cast<int32_t>(count) + 1 : 1;
  } else {
    data.sessionId = randomText();
    defaults.setString(kSessionIdKey, data.sessionId);
    data.sessionCount = 1;
  }
  defaults.setInt(kSessionCountKey, data.sessionCount);
  return data;
}

const BWAvatarData& BWAvatarData::defaultAvataData() {
  // The language runs a static's initialiser once even when several threads arrive together, so
  // the session count advances once per process.
  static const BWAvatarData* templ =
      new BWAvatarData(makeTemplate(currentFacts(), platform::UserDefaults::standard()));
  return *templ;
}

// Half a second past 978307201 seconds since 1970 gives 1500. A time before the reference date
// gives a negative number, cut towards zero.
int64_t BWAvatarData::millisecondsSinceReferenceDate(WallTime time) {
  const auto since = time.time_since_epoch() - kReferenceDate;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The order of the tests decides: with both Wi-Fi and cellular enabled the answer is 2, and
// without internet it is 1 whatever the links say. Missing network information counts as no
// internet.
uint32_t BWAvatarData::currentNetworkType() {
  const BWNetworkInfoPtr info = BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
  if (!info || !info->isInternetEnabled()) return 1;
  if (info->isWifiEnabled()) return 2;
  if (info->isCellularEnabled()) return 3;
  return 0;
}

// Works on a copy, so the shared template is never changed by a record made from it.
BWAvatarData BWAvatarData::generateFrom(const BWAvatarData& templ, WallTime now,
                                        uint32_t networkType) {
  BWAvatarData data = templ;
  data.randomNumber = randomText();
  data.eventTime = millisecondsSinceReferenceDate(now);
  data.networkType = networkType;
  return data;
}

BWAvatarData BWAvatarData::generateAvataData() {
  return generateFrom(defaultAvataData(), std::chrono::system_clock::now(), currentNetworkType());
}

// The time on a page comes from the dispatcher's clock, not from the record's wall time. From a
// fresh state, entering A, entering B and leaving B 1500 ms later gives numbers 1, 2 and 2, the
// last record with "1500" as parameter value 1, whose key stays empty.
std::optional<BWAvatarData> BWAvatarData::createAccessPageIsInPage(const std::string& page,
                                                                   bool entered) {
  BWAvatarData data = generateAvataData();
  const auto now = platform::dispatch::Dispatcher::shared()->clock()->now();
  PageState& state = pageState();
  int32_t queueNumber = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (entered) {
      ++state.queueNumber;
      state.page = page;
      state.enteredAt = now;
    } else if (page == state.page) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - state.enteredAt).count();
      data.eventParam1Value = std::to_string(static_cast<int32_t>(spent));
    } else {
      return std::nullopt;
    }
    // Copied under the lock, so that a page entered by another thread meanwhile cannot change the
    // number this record reports.
    queueNumber = state.queueNumber;
  }
  data.customEventType = entered ? 2 : 3;
  data.eventType = "__PAGEVIEW__";
  data.eventAction = page;
  data.eventParam2Key = "PAGE_QUEUE_NO";
  data.eventParam2Value = std::to_string(queueNumber);
  return data;
}

// Sets only the event's own fields; parameter pairs that are not filled keep what the given record
// held.
void BWAvatarData::fillCustomEvent(BWAvatarData& data, const std::string& name,
                                   const std::string& label, int32_t value,
                                   const Json::Value& params) {
  data.customEventType = 0;
  data.eventType = "Tarvolo";
  data.eventAction = name;
  data.eventTag = label;
  data.eventValue = value;
  // The default argument of customEvent is a null value, so an event without parameters ends here.
  if (!params.isObject()) return;
  // The pairs point into the given record, so writing through them sets its fields directly.
  std::pair<std::string*, std::string*> pairs[] = {
      {&data.eventParam1Key, &data.eventParam1Value}, {&data.eventParam2Key, &data.eventParam2Value},
      {&data.eventParam3Key, &data.eventParam3Value}, {&data.eventParam4Key, &data.eventParam4Value},
      {&data.eventParam5Key, &data.eventParam5Value}};
  std::size_t position = 0;
  // Keys {"a": true, "b": 7, "c": [], "d": "x"} fill pair 1 with "1" and pair 2 with "7"; the
  // array at "c" ends the loop, so "d" is dropped too. A sixth key is not read.
  for (const std::string& key : params.getMemberNames()) {
    if (position >= std::size(pairs)) break;
    const Json::Value& item = params[key];
    std::string text;
    if (item.isString()) {
      text = item.asString();
    } else if (item.isBool()) {
      // isInt64 also holds for a double with a whole value, so 2.0 is written as "2". Integers
      // above the signed 64-bit range go on to the unsigned test, and fractions to the double one.
      text = item.asBool() ? "1" : "0";
    } else if (item.isInt64()) {
      text = std::to_string(item.asInt64());
    } else if (item.isUInt64()) {
      text = std::to_string(item.asUInt64());
    } else if (item.isDouble()) {
      text = Json::Value(item.asDouble()).asString();
    } else {
      break;
    }
    *pairs[position].first = platform::http::percentEncode(key);
    *pairs[position].second = platform::http::percentEncode(text);
    ++position;
  }
}

// Leaves the page state alone, so events between two pages do not move the queue number.
BWAvatarData BWAvatarData::createCustomEvent(const std::string& name, const std::string& label,
                                             int32_t value, const Json::Value& params) {
  BWAvatarData data = generateAvataData();
  fillCustomEvent(data, name, label, value, params);
  return data;
}

// Takes the same lock as the page records; the next page entered gets number 1.
void BWAvatarData::resetPageState() {
  PageState& state = pageState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.queueNumber = 0;
  state.page.clear();
  state.enteredAt = {};
}
