/*
 * Answers three questions about the machine from text sources: the os-release file or uname for
 * the system version, the locale variables of the environment for language and country, and a
 * stored setting for the screen size. Nothing is cached here, so each call looks at its source
 * again. A missing or empty source leads to a fallback or an empty value, not to an error report.
 */
#include "app/cloud/BWDeviceFacts.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "app/foundation/system/BWSettings.h"
#include "platform/defaults/UserDefaults.h"

namespace {

// The value of one os-release line ("KEY=value", "KEY=\"value\"").
std::string osReleaseValue(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Searching back from position 0 tests only the start of the line, and the "=" keeps the key
    // VERSION from taking the line VERSION_ID=12.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // A lone quote character is both front and back of its text; the size check keeps it from
    // being stripped as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::string localeName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next name gets its turn.
    if (value && *value) return value;
  }
  return {};
}

// "ll_CC.charset@modifier" without charset and modifier.
std::string localeBase() {
  std::string name = localeName();
  const std::size_t end = name.find_first_of(".@");
  if (end != std::string::npos) name.resize(end);
  if (name == "C" || name == "POSIX") return {};
  return name;
}

}  // namespace

std::string BWDeviceFacts::systemVersionTextFrom(const std::filesystem::path& osRelease) {
  for (const char* key : {"VERSION_ID", "VERSION"}) {
    std::string value = osReleaseValue(osRelease, key);
    if (!value.empty()) return value;
  }
  utsname name{};
  if (::uname(&name) == 0) return name.release;
  return {};
}

std::string BWDeviceFacts::systemVersionText() {
  const std::filesystem::path etc = "/etc/os-release";
  std::error_code ec;
  // The overload with an error code does not throw; a failed check leads to the second path just
  // as a missing file does.
  return systemVersionTextFrom(std::filesystem::exists(etc, ec) ? etc
                                                                : "/usr/lib/os-release");
}

std::string BWDeviceFacts::localeLanguage() {
  const std::string base = localeBase();
  // Without a '_' find gives npos and substr keeps the whole text, so "de" stays "de".
  const std::string language = base.substr(0, base.find('_'));
  return language.empty() ? "en" : language;
}

std::string BWDeviceFacts::localeCountry() {
  const std::string base = localeBase();
  const std::size_t at = base.find('_');
  return at == std::string::npos ? std::string() : base.substr(at + 1);
}

std::optional<BWScreenPixels> BWDeviceFacts::parseScreenPixels(const std::string& text) {
  const auto pixels = BWSettings::parsePixels(text);
  if (!pixels) return std::nullopt;
  return BWScreenPixels{pixels->first, pixels->second};
}

BWScreenPixels BWDeviceFacts::screenPixels(const platform::UserDefaults& defaults) {
  const std::optional<std::string> text = BWSettings::stored(kScreenPixelsKey, &defaults);
  return text ? parseScreenPixels(*text).value_or(BWScreenPixels{}) : BWScreenPixels{};
}

BWScreenPixels BWDeviceFacts::screenPixels() {
  return screenPixels(platform::UserDefaults::standard());
}
