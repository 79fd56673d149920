// Localized texts of the application, looked up by key in the strings table of the preferred
// language: resources/strings/zh-Hans.strings or zh-Hant.strings for Chinese, en.strings for
// every other language ("key" = "value"; lines, comments allowed). A key missing from the
// Chinese table, a Chinese table that cannot be read whole, or a translation whose format slots
// differ from the English text's gives the English text (the last two with a warning in the
// log). A key missing from every table gives the key itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

std::string BWLocalizedString(const std::string& key);

// Marks a key named away from its lookup (in a table, a field, a text returned), so that the
// check of the strings tables finds it beside the keys given to the lookups themselves.
constexpr const char* BWKey(const char* key) { return key; }

// The text of a count: for a count of one the key's singular form ("<key>_one", where the
// language has one), the key's own text otherwise. A table without the singular gives the key's.
std::string BWLocalizedCountString(const std::string& key, long long count);

// The table a language reads: "zh-Hans" for Simplified Chinese ("zh-Hans", "zh", "zh-CN",
// "zh-SG", and the locale forms "zh_CN.UTF-8", "zh_SG"), "zh-Hant" for Traditional Chinese
// ("zh-Hant", "zh-TW", "zh-HK", "zh-MO", "zh_TW.Big5", ...), "en" for every other language.
std::string BWStringsTableName(const std::string& language);

// The language whose table is read: by default the preferred language of the user
// (BWUtils::preferredLanguage); an empty text restores that. Setting it drops the table read
// before.
void BWSetStringsLanguage(const std::string& language);

// The folder holding the strings tables. By default the "strings" folder of the program's
// resources (platform/paths/Resources.h). Setting it drops the table read before.
void BWSetStringsFolder(const std::filesystem::path& folder);
std::filesystem::path BWStringsFolder();

// Parses the text of a strings table (UTF-8, or UTF-16 with a byte-order mark). Entries that
// cannot be parsed are skipped and counted in *skipped when given; a later entry for a key
// replaces an earlier one.
std::map<std::string, std::string> BWParseStringsTable(const std::string& content,
                                                       std::size_t* skipped = nullptr);
