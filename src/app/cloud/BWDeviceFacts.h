// What the cloud services are told about this device besides the local user record: the
// system version, the locale and the screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/foundation/system/BWSettings.h"

namespace platform {
class UserDefaults;
}

struct BWScreenPixels {
  int32_t width = 0;
  int32_t height = 0;
};

class BWDeviceFacts {
 public:
  // The setting that declares the screen ("1920x1080"); without it there is no screen (0x0).
  static constexpr const char* kScreenPixelsKey = kBWSettingScreenPixels;

  // The full version text of the system: VERSION_ID of os-release ("12"), else its VERSION,
  // else the kernel release.
  static std::string systemVersionText();
  // The same, read from the given os-release file (tests).
  static std::string systemVersionTextFrom(const std::filesystem::path& osRelease);

  // The language and country codes of the current locale (LC_ALL, LC_MESSAGES, LANG): "en" and
  // "US" of "en_US.UTF-8"; "en" and "" for the C and POSIX locales or none.
  static std::string localeLanguage();
  static std::string localeCountry();

  // The declared screen; 0x0 when none is declared or the setting is not "WIDTHxHEIGHT" of
  // numbers from 1 to 100000.
  static BWScreenPixels screenPixels();
  static BWScreenPixels screenPixels(const platform::UserDefaults& defaults);
  static std::optional<BWScreenPixels> parseScreenPixels(const std::string& text);
};
