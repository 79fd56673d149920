// The utilities that read localized texts and user defaults.
#include "app/foundation/BWUtilsText.h"

#include <limits>

#include "app/foundation/BWLocalized.h"
#include "app/foundation/BWUtils.h"
#include "platform/defaults/UserDefaults.h"

std::string bwLocalizedText(const std::string& key) { return BWLocalizedString(key); }

std::string bwPreferredLanguage() { return BWUtils::preferredLanguage(); }

std::string BWUtils::preferredLanguage() {
  auto languages = platform::UserDefaults::standard().getStringList("AppleLanguages");
  // The list is ordered by preference, so its first entry wins; a missing or empty list gives
  // "en".
  if (languages && !languages->empty()) return languages->front();
  return "en";
}

std::uint32_t BWUtils::getLastVersion() {
  auto value = platform::UserDefaults::standard().intValue("last.version", 0);
  // Checked before the cast, which would wrap: 4294967297 would become version 1. Out-of-range
  // values read as 0, the same as a version that was not stored.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(value);
}

void BWUtils::setLastVerion(std::uint32_t version) {
  platform::UserDefaults::standard().setInt("last.version", version);
}
