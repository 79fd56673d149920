// Building and taking apart query strings.
#pragma once

#include <map>
#include <string>

// Key -> value of the query after the first "?"; values are decoded, keys are not.
std::map<std::string, std::string> parseUrlQuery(const std::string& url);
// Every byte as "%" and two upper-case hexadecimal digits.
std::string percentEncodeAll(const std::string& text);
// mode 1 keeps bytes 33..127 except \"^&`<>[]{}; any other mode keeps letters, digits and
// -_.!~*'(). With form true and mode 0 a space becomes "+". Everything else is %XX.
std::string urlEncode(const std::string& text, bool form, int mode);
// %XX becomes its byte ("?" for a "%" not followed by two hex digits); with form true
// "+" becomes a space. The result ends at the first zero byte.
std::string urlDecode(const std::string& text, bool form);
