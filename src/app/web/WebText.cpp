/*
 * Builds the texts that the web page and its replies show, from strings tables on disk and from
 * patterns with slots. loadStrings reads its tables through readTable and parseStrings, with
 * English as the base layer; format and fillTemplate then put values into patterns. Nothing here
 * keeps state between calls, and a missing or malformed table yields fewer entries rather than an
 * error.
 */
#include "app/web/WebText.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace webtext {

std::string format(const std::string& text, const std::vector<std::string>& arguments) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '@') {
        // A slot past the last argument becomes nothing. Inserted text is not scanned again, so an
        // argument that itself holds "%@" comes out unchanged.
        if (next < arguments.size()) out += arguments[next];
        ++next;
        ++i;
        continue;
      }
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::map<std::string, std::string> parseStrings(const std::string& text) {
  std::map<std::string, std::string> table;
  size_t i = 0;
  auto skip = [&]() {
    while (i < text.size()) {
      if (std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
      } else if (text.compare(i, 2, "//") == 0) {
        size_t end = text.find('\n', i);
        i = end == std::string::npos ? text.size() : end + 1;
      } else if (text.compare(i, 2, "/*") == 0) {
        size_t end = text.find("*/", i + 2);
        i = end == std::string::npos ? text.size() : end + 2;
      } else {
        break;
      }
    }
  };
  auto quotedText = [&](std::string& out) {
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    while (i < text.size() && text[i] != '"') {
      char c = text[i++];
      if (c == '\\' && i < text.size()) {
        char e = text[i++];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        out += c;
      }
    }
    if (i >= text.size()) return false;
    ++i;
    return true;
  };
  while (true) {
    skip();
    if (i >= text.size()) break;
    std::string key, value;
    // The first malformed entry ends the parse; entries read before it are kept.
    if (!quotedText(key)) break;
    skip();
    if (i >= text.size() || text[i] != '=') break;
    ++i;
    skip();
    if (!quotedText(value)) break;
    skip();
    if (i < text.size() && text[i] == ';') ++i;
    // A repeated key takes its last value.
    table[key] = value;
  }
  return table;
}

namespace {

std::map<std::string, std::string> readTable(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parseStrings(text.str());
}

std::string preferredLanguage() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

std::map<std::string, std::string> loadStrings(const std::filesystem::path& folder) {
  std::map<std::string, std::string> table = readTable(folder / "en.strings");
  // A prefix test, so "zh_CN.UTF-8" matches. Keys the Chinese table lacks keep their English text.
  if (preferredLanguage().rfind("zh", 0) == 0) {
    for (auto& [key, value] : readTable(folder / "zh-Hans.strings")) table[key] = value;
  }
  return table;
}

std::string fillTemplate(const std::string& text,
                         const std::map<std::string, std::string>& variables) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find('%', i);
    if (start == std::string::npos) break;
    size_t end = text.find('%', start + 1);
    if (end == std::string::npos) break;
    auto it = variables.find(text.substr(start + 1, end - start - 1));
    if (it == variables.end()) {
      // An unknown name gives up only its opening '%', since the closing one may open the next
      // name. In "50% of %title%", " of " is no key, so "50% of " is copied and the search resumes
      // at the '%' before "title".
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    out.append(text, i, start - i);
    out += it->second;
    i = end + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace webtext
