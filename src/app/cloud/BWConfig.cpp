#include "app/cloud/BWConfig.h"

#include "app/foundation/utils/BWUtils.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"

namespace {

std::mutex gDefaultMutex;

}  // namespace

std::shared_ptr<BWConfig> BWConfig::defaultConfig() {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  static const platform::UserDefaults* madeFor = nullptr;
  static std::shared_ptr<BWConfig>* config = new std::shared_ptr<BWConfig>();
  platform::UserDefaults& standard = platform::UserDefaults::standard();
  if (!*config || madeFor != &standard) {
    *config = std::make_shared<BWConfig>(standard);
    madeFor = &standard;
  }
  return *config;
}

BWConfig::BWConfig(platform::UserDefaults& defaults, std::string bundleVersion,
                   platform::notify::NotificationCenter* center)
    : mDefaults(defaults),
      mBundleVersion(std::move(bundleVersion)),
      mCenter(center ? center : &platform::notify::NotificationCenter::defaultCenter()),
      mConfirmRecieve(BWSettings::flag(kConfirmReceiveKey, &defaults)),
      mAutoImport(BWSettings::flag(kAutoImportKey, &defaults)),
      mPickerIndex(static_cast<uint32_t>(BWSettings::number(kPickerIndexKey, &defaults))),
      mMusicExportTimeout(
          static_cast<uint32_t>(BWSettings::number(kMusicExportTimeoutKey, &defaults))),
      mStoreVersion(BWSettings::stored(kStoreVersionKey, &defaults)) {}

bool BWConfig::confirmRecieve() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mConfirmRecieve;
}

bool BWConfig::setConfirmRecieve(bool confirm) {
  if (!BWSettings::set(kConfirmReceiveKey, confirm ? "true" : "false", &mDefaults).empty())
    return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mConfirmRecieve = confirm;
  return true;
}

bool BWConfig::autoImport() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAutoImport;
}

bool BWConfig::setAutoImport(bool import) {
  if (!BWSettings::set(kAutoImportKey, import ? "true" : "false", &mDefaults).empty()) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mAutoImport = import;
  return true;
}

uint32_t BWConfig::pickerIndex() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPickerIndex;
}

bool BWConfig::setPickerIndex(uint32_t index) {
  if (!BWSettings::set(kPickerIndexKey, std::to_string(index), &mDefaults).empty()) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mPickerIndex = index;
  return true;
}

uint32_t BWConfig::musicExportTimeout() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMusicExportTimeout;
}

bool BWConfig::setMusicExportTimeout(uint32_t seconds) {
  if (!BWSettings::set(kMusicExportTimeoutKey, std::to_string(seconds), &mDefaults).empty()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mMusicExportTimeout = seconds;
  return true;
}

std::optional<std::string> BWConfig::storeVersion() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStoreVersion;
}

bool BWConfig::hasNewVersion() const {
  const std::optional<std::string> stored = storeVersion();
  return stored && BWUtils::versionCompareTo(mBundleVersion, *stored) < 0;
}

bool BWConfig::setStoreVersion(const std::optional<std::string>& version) {
  if (version) {
    if (!BWSettings::set(kStoreVersionKey, *version, &mDefaults).empty()) return false;
  } else {
    BWSettings::remove(kStoreVersionKey, &mDefaults);
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStoreVersion = version;
  }
  mDefaults.synchronize();
  if (version && BWUtils::versionCompareTo(mBundleVersion, *version) < 0) {
    mCenter->post(platform::notify::Notification(kDiscoverNewVersion));
  }
  return true;
}

std::string BWConfig::bundleShortVersion() { return BRINDLOW_VERSION; }
