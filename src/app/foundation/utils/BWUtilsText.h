// Localized texts and preferences as the utilities read them (internal to BWUtils).
#pragma once

#include <string>

// The localized text of the key in the application's default strings table.
std::string bwLocalizedText(const std::string& key);
// The first preferred language ("en", "zh-Hans", ...).
std::string bwPreferredLanguage();
