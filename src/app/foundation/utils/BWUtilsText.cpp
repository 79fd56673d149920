// The utilities that read localized texts and user defaults.
#include "app/foundation/utils/BWUtilsText.h"

#include <cstdlib>
#include <limits>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/defaults/UserDefaults.h"

std::string bwLocalizedText(const std::string& key) { return BWLocalizedString(key); }

std::string bwPreferredLanguage() { return BWUtils::preferredLanguage(); }

// The user's own choice of languages comes first; without one, the language of the session's
// locale: the first of LANGUAGE's list, else LC_ALL, LC_MESSAGES, LANG. Chinese is told apart by
// script ("zh_TW.UTF-8" gives "zh-Hant"), other languages by their code alone ("de_AT" gives
// "de"); the C and POSIX locales, none at all, and anything not a language code give "en".
std::string BWUtils::preferredLanguage() {
  auto languages = platform::UserDefaults::standard().getStringList("AppleLanguages");
  if (languages && !languages->empty()) return languages->front();
  std::string locale;
  if (const char* list = std::getenv("LANGUAGE")) locale = std::string(list).substr(0, std::string(list).find(':'));
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!locale.empty()) break;
    if (const char* value = std::getenv(name)) locale = value;
  }
  const std::string table = BWStringsTableName(locale);
  if (table != "en") return table;
  const std::string code = sdk::common::toLowerAscii(locale.substr(0, locale.find_first_of("_-.@")));
  // A language code is two or three letters; anything else ("C", "POSIX", none) is English.
  const bool letters = code.size() >= 2 && code.size() <= 3 &&
                       code.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
  return letters ? code : "en";
}

std::optional<std::uint32_t> BWUtils::getLastVersion(const platform::UserDefaults* defaults) {
  const platform::UserDefaults& from = defaults ? *defaults : platform::UserDefaults::standard();
  if (!from.contains(kLastVersionKey)) return 0;
  const std::optional<std::int64_t> value = from.getInt(kLastVersionKey);
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    LogMgr::warn("BWUtils", "the stored %s is refused: no version", kLastVersionKey);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}
