// Localized texts of the application, looked up by key in the strings table
// resources/strings/en.strings ("key" = "value"; lines, comments allowed). A key missing
// from the table, or a missing table, gives the key itself.
#pragma once

#include <filesystem>
#include <map>
#include <string>

std::string BWLocalizedString(const std::string& key);

// The folder holding the strings tables. By default the "resources/strings" folder beside the
// running program. Setting it drops the table read before.
void BWSetStringsFolder(const std::filesystem::path& folder);
std::filesystem::path BWStringsFolder();

// Parses the text of a strings table (UTF-8, or UTF-16 with a byte-order mark). Entries that
// cannot be parsed are skipped; a later entry for a key replaces an earlier one.
std::map<std::string, std::string> BWParseStringsTable(const std::string& content);
