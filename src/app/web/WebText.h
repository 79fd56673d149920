// Texts of the web services: message formats with "%@" slots, the page's strings tables
// ("KEY" = "value"; lines) and the page template's %name% variables.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace webtext {

inline constexpr char kDisplayName[] = "Brindlow";

// Each "%@" takes the next argument in turn; "%%" is a single "%".
std::string format(const std::string& format, const std::vector<std::string>& arguments);

// Parses a strings table ("KEY" = "value"; with \" \\ \n escapes and /* */ or // comments).
std::map<std::string, std::string> parseStrings(const std::string& text);

// The table for the preferred language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG: Chinese selects
// zh-Hans.strings) over the English table en.strings, from the folder.
std::map<std::string, std::string> loadStrings(const std::filesystem::path& folder);

// Replaces every %name% whose name is a key of `variables`; any other text stays.
std::string fillTemplate(const std::string& text,
                         const std::map<std::string, std::string>& variables);

}  // namespace webtext
