/*
 * Keeps the application's settings as cached members over the user defaults, and compares version
 * texts. The constructor loads each value through BWSettings; a setter stores first and updates
 * the cache under mMutex only if the store accepted the value, so a refused value leaves the
 * getter's answer as it was. Storing a store version also compares it with the running version and
 * may post a notification.
 */
#include "app/cloud/BWConfig.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The leading digits of each part, without leading zeros ("" for 0).
std::vector<std::string_view> numericParts(std::string_view text) {
  std::vector<std::string_view> parts;
  text = trimmed(text);
  if (text.empty()) return parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = text.find('.', from);
    std::string_view part = text.substr(from, dot == std::string_view::npos ? dot : dot - from);
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits])) ++digits;
    part = part.substr(0, digits);
    while (!part.empty() && part.front() == '0') part.remove_prefix(1);
    parts.push_back(part);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts;
}

// Works on digit texts without leading zeros, so numbers of any length compare without overflow.
// The longer text is the larger number: "10" beats "9" by size. With equal lengths, text order is
// numeric order.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Guards the two statics in defaultConfig, which must change together.
std::mutex gDefaultMutex;

}  // namespace

std::shared_ptr<BWConfig> BWConfig::defaultConfig() {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  static const platform::UserDefaults* madeFor = nullptr;
  // Allocated and never freed, so the pointer stays usable while other statics are destroyed at
  // exit.
  static std::shared_ptr<BWConfig>* config = new std::shared_ptr<BWConfig>();
  platform::UserDefaults& standard = platform::UserDefaults::standard();
  // A different address for the standard defaults means they were replaced, so a new object is
  // made. Earlier callers keep the old one alive through their own shared_ptr.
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
  // An empty result means the value was accepted; the other setters test it the same way.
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
  // storeVersion takes the lock and returns a copy, so the comparison runs unlocked;
  // mBundleVersion is const and needs no lock.
  const std::optional<std::string> stored = storeVersion();
  return stored && compareVersions(mBundleVersion, *stored) < 0;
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
  // Removing the version never posts.
  if (version && compareVersions(mBundleVersion, *version) < 0) {
    mCenter->post(platform::notify::Notification(kDiscoverNewVersion));
  }
  return true;
}

std::string BWConfig::bundleShortVersion() { return BRINDLOW_VERSION; }

// The first differing part decides: "2.10" against "2.9" gives 1 at the second part. A missing
// part is an empty view, the same as a part of 0 after its zeros are stripped, so "2.1" equals
// "2.1.0".
int BWConfig::compareVersions(const std::string& a, const std::string& b) {
  const auto left = numericParts(a);
  const auto right = numericParts(b);
  const std::size_t count = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view x = i < left.size() ? left[i] : std::string_view();
    const std::string_view y = i < right.size() ? right[i] : std::string_view();
    if (const int c = compareNumbers(x, y); c != 0) return c;
  }
  return 0;
}
