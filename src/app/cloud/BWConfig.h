// The application's own settings, kept in the user defaults: whether a connecting sender must
// be confirmed, whether received media go into the libraries, the picker page chosen last, and
// the newest version of the application that the public store reported (with whether it is
// newer than the one running).
//
// Values are read once, when the object is made, and cached; the setters write through to the
// user defaults. Both go through the table of BWSettings: a stored value it refuses reads as the
// default, and a value it refuses is not set (the setter returns false). Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/foundation/system/BWSettings.h"

namespace platform {
class UserDefaults;
}
namespace platform::notify {
class NotificationCenter;
}

class BWConfig {
 public:
  // The settings' keys; what each takes and its default are in the table of BWSettings.
  static constexpr const char* kConfirmReceiveKey = kBWSettingConfirmReceive;
  static constexpr const char* kAutoImportKey = kBWSettingAutoImport;
  static constexpr const char* kPickerIndexKey = kBWSettingPickerIndex;
  static constexpr const char* kStoreVersionKey = kBWSettingStoreVersion;
  // How long one song may take to export for sending, in seconds.
  static constexpr const char* kMusicExportTimeoutKey = kBWSettingMusicExportTimeout;
  static constexpr uint32_t kDefaultMusicExportTimeout = 60;
  // Posted (no object) each time a store version newer than the running one is stored.
  static constexpr const char* kDiscoverNewVersion = "BWConfigDiscoverNewVersion";

  // The settings of the standard user defaults, posting on the default notification centre.
  // When the application home changes, the next call makes the settings of the new home's
  // user defaults; objects handed out before stay valid.
  static std::shared_ptr<BWConfig> defaultConfig();

  // Settings kept in the given store (which must outlive them), compared against the given
  // running version, posting on the given centre (the default centre when null).
  explicit BWConfig(platform::UserDefaults& defaults,
                    std::string bundleVersion = bundleShortVersion(),
                    platform::notify::NotificationCenter* center = nullptr);
  BWConfig(const BWConfig&) = delete;
  BWConfig& operator=(const BWConfig&) = delete;

  // Whether a connecting sender must be confirmed before receiving starts (NO when unset).
  // The screens read it; the command line's receive has its own rule (see `brindlow help
  // receive`).
  bool confirmRecieve() const;
  bool setConfirmRecieve(bool confirm);
  // Whether received photos, videos and music are imported into the libraries (YES when unset).
  bool autoImport() const;
  bool setAutoImport(bool import);
  // The picker page chosen last (1 when unset or unreadable).
  uint32_t pickerIndex() const;
  bool setPickerIndex(uint32_t index);
  // The seconds one song may take to export for sending before it counts as failed (60 when
  // unset, 0 or unreadable).
  uint32_t musicExportTimeout() const;
  bool setMusicExportTimeout(uint32_t seconds);

  // The newest version text the store reported; none when none is stored.
  std::optional<std::string> storeVersion() const;
  // Stores the text (none removes it) and, when it is newer than the running version, posts
  // kDiscoverNewVersion on the calling thread - every time, also for the same text again.
  bool setStoreVersion(const std::optional<std::string>& version);
  // Whether the stored store version is newer than the running version.
  bool hasNewVersion() const;
  const std::string& bundleVersion() const { return mBundleVersion; }

  // The running application's version text ("2.4.1"): the version of the build, as
  // `brindlow --version` prints it.
  static std::string bundleShortVersion();

  // -1, 0 or 1 comparing two version texts part by part, numerically: the parts are separated
  // by "."; each counts as the number its leading digits form (any length; 0 without digits;
  // what follows the digits is not looked at); a missing part counts as 0. So "2.10" is newer
  // than "2.9", and "2.1" equals "2.1.0" and "2.01".
  static int compareVersions(const std::string& a, const std::string& b);

 private:
  platform::UserDefaults& mDefaults;
  const std::string mBundleVersion;
  platform::notify::NotificationCenter* mCenter;
  mutable std::mutex mMutex;
  bool mConfirmRecieve = false;
  bool mAutoImport = true;
  uint32_t mPickerIndex = 1;
  uint32_t mMusicExportTimeout = kDefaultMusicExportTimeout;
  std::optional<std::string> mStoreVersion;
};

using BWConfigPtr = std::shared_ptr<BWConfig>;
