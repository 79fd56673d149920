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

int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::mutex gDefaultMutex;

// A stored index outside 32 bits (a hand-edited file) reads as the default page.
uint32_t readPickerIndex(const platform::UserDefaults& defaults) {
  const std::optional<std::int64_t> stored = defaults.getInt(BWConfig::kPickerIndexKey);
  if (!stored || *stored < 0 || *stored > static_cast<std::int64_t>(UINT32_MAX)) return 1;
  return static_cast<uint32_t>(*stored);
}

// A bound of 0 (or one outside 32 bits) would fail every export: it reads as the default.
uint32_t readMusicExportTimeout(const platform::UserDefaults& defaults) {
  const std::optional<std::int64_t> stored = defaults.getInt(BWConfig::kMusicExportTimeoutKey);
  if (!stored || *stored <= 0 || *stored > static_cast<std::int64_t>(UINT32_MAX)) {
    return BWConfig::kDefaultMusicExportTimeout;
  }
  return static_cast<uint32_t>(*stored);
}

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
      mConfirmRecieve(defaults.boolValue(kConfirmReceiveKey, false)),
      mAutoImport(defaults.boolValue(kAutoImportKey, true)),
      mPickerIndex(readPickerIndex(defaults)),
      mMusicExportTimeout(readMusicExportTimeout(defaults)),
      mStoreVersion(defaults.getString(kStoreVersionKey)) {}

bool BWConfig::confirmRecieve() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mConfirmRecieve;
}

void BWConfig::setConfirmRecieve(bool confirm) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mConfirmRecieve = confirm;
  }
  mDefaults.setBool(kConfirmReceiveKey, confirm);
}

bool BWConfig::autoImport() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAutoImport;
}

void BWConfig::setAutoImport(bool import) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mAutoImport = import;
  }
  mDefaults.setBool(kAutoImportKey, import);
}

uint32_t BWConfig::pickerIndex() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPickerIndex;
}

void BWConfig::setPickerIndex(uint32_t index) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPickerIndex = index;
  }
  mDefaults.setInt(kPickerIndexKey, index);
}

uint32_t BWConfig::musicExportTimeout() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMusicExportTimeout;
}

void BWConfig::setMusicExportTimeout(uint32_t seconds) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mMusicExportTimeout = seconds > 0 ? seconds : kDefaultMusicExportTimeout;
  }
  mDefaults.setInt(kMusicExportTimeoutKey, seconds);
}

std::optional<std::string> BWConfig::storeVersion() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStoreVersion;
}

bool BWConfig::hasNewVersion() const {
  const std::optional<std::string> stored = storeVersion();
  return stored && compareVersions(mBundleVersion, *stored) < 0;
}

void BWConfig::setStoreVersion(const std::optional<std::string>& version) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStoreVersion = version;
  }
  if (version) {
    mDefaults.setString(kStoreVersionKey, *version);
  } else {
    mDefaults.remove(kStoreVersionKey);
  }
  mDefaults.synchronize();
  if (version && compareVersions(mBundleVersion, *version) < 0) {
    mCenter->post(platform::notify::Notification(kDiscoverNewVersion));
  }
}

std::string BWConfig::bundleShortVersion() { return BRINDLOW_VERSION; }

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
