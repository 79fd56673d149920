/*
 * Keeps transfer totals, import counters, feedback dates, page flags and free text values in the
 * standard user defaults, holding no state of its own. The accessors pick a key and pass it to a
 * helper in the unnamed namespace or straight to the store. Additions go through update(), whose
 * callback receives the stored value and returns the new one, so that read and write form one
 * step. Resets, dates and flags overwrite the old value instead and then call synchronize().
 */
#include "app/foundation/system/BWUserDefaultUtils.h"

#include <limits>

#include <json/value.h>

#include "platform/defaults/UserDefaults.h"

namespace {

using platform::UserDefaults;

UserDefaults& defaults() { return UserDefaults::standard(); }

// Limits the value to the 32-bit range before narrowing. A bare cast could turn 2147483648 into
// -2147483648; here it becomes 2147483647.
std::int32_t clampCount(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t readCount(const char* key) { return clampCount(defaults().intValue(key, 0)); }

// Counters are raised from the value on disk at that moment, with no other writer between
// (the window and a command may count at once): none is lost.
void addToCount(const char* key, std::int64_t delta) {
  defaults().update(key, [delta](const Json::Value* current) {
    // A missing value, or one that intOf cannot read, counts as 0. Clamping before the addition
    // keeps the 64-bit sum from overflowing. The sum itself is stored unclamped: 2147483647 plus 1
    // is kept as 2147483648, reads back through readCount as 2147483647, and the next addition
    // starts from 2147483647 again.
    const std::int64_t count = current ? clampCount(UserDefaults::intOf(*current).value_or(0)) : 0;
    return Json::Value(static_cast<Json::Int64>(count + delta));
  });
}

void addToSize(const char* key, std::uint64_t delta) {
  defaults().update(key, [delta](const Json::Value* current) {
    // The check below subtracts from the maximum because total + delta would already have wrapped.
    // With a total 5 below the maximum and a delta of 10, 10 > 5 holds and the maximum is stored.
    const std::uint64_t total = current ? UserDefaults::uint64Of(*current).value_or(0) : 0;
    // A total that would pass the largest value stays at the largest value.
    const std::uint64_t next = delta > std::numeric_limits<std::uint64_t>::max() - total
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : total + delta;
    return Json::Value(static_cast<Json::UInt64>(next));
  });
}

// Stores 0 instead of removing the key; readCount gives 0 in both cases.
void resetCount(const char* key) {
  defaults().setInt(key, 0);
  defaults().synchronize();
}

void setDate(const char* key, std::optional<BWUserDefaultUtils::Date> date) {
  // None is represented by the absence of the key, not by a special date. synchronize() follows
  // both branches, so a removal is written out too.
  if (date) {
    defaults().setDate(key, *date);
  } else {
    defaults().remove(key);
  }
  defaults().synchronize();
}

void setFlag(const char* key, bool value) {
  defaults().setBool(key, value);
  defaults().synchronize();
}

}  // namespace

// Count and size are two separate updates, so a reader in between can see the new count beside the
// old size. The count is signed and a negative one lowers the counter; the size can only grow.
void BWUserDefaultUtils::increaseSendWithCountWithSize(std::int32_t count, std::uint64_t size) {
  addToCount(kBWUploadFileCountKey, count);
  addToSize(kBWUploadSizeKey, size);
}

void BWUserDefaultUtils::increaseReceivedWithCountWithSize(std::int32_t count, std::uint64_t size) {
  addToCount(kBWDownloadFileCountKey, count);
  addToSize(kBWDownloadSizeKey, size);
}

// Counts pass through the 32-bit clamp, while sizes are read with uint64Value because a byte total
// may use the whole unsigned 64-bit range.
std::int32_t BWUserDefaultUtils::loadSendFileCount() { return readCount(kBWUploadFileCountKey); }
std::uint64_t BWUserDefaultUtils::loadSendSize() { return defaults().uint64Value(kBWUploadSizeKey); }
std::int32_t BWUserDefaultUtils::loadReceiveFileCount() {
  return readCount(kBWDownloadFileCountKey);
}
std::uint64_t BWUserDefaultUtils::loadReceiveSize() {
  return defaults().uint64Value(kBWDownloadSizeKey);
}

void BWUserDefaultUtils::increaseCountOfImportFileAsPhoto() { addToCount(kBWCountFileAsPhotoKey, 1); }
void BWUserDefaultUtils::resetCountOfImportFileAsPhoto() { resetCount(kBWCountFileAsPhotoKey); }
std::int32_t BWUserDefaultUtils::getCountOfImportFileAsPhoto() {
  return readCount(kBWCountFileAsPhotoKey);
}
void BWUserDefaultUtils::increaseCountOfImportFileAsVideo() { addToCount(kBWCountFileAsVideoKey, 1); }
void BWUserDefaultUtils::resetCountOfImportFileAsVideo() { resetCount(kBWCountFileAsVideoKey); }
std::int32_t BWUserDefaultUtils::getCountOfImportFileAsVideo() {
  return readCount(kBWCountFileAsVideoKey);
}
void BWUserDefaultUtils::increaseCountOfImportFileAsMusic() { addToCount(kBWCountFileAsMusicKey, 1); }
void BWUserDefaultUtils::resetCountOfImportFileAsMusic() { resetCount(kBWCountFileAsMusicKey); }
std::int32_t BWUserDefaultUtils::getCountOfImportFileAsMusic() {
  return readCount(kBWCountFileAsMusicKey);
}
void BWUserDefaultUtils::increaseCountOfImportFileAsContact() {
  addToCount(kBWCountFileAsContactKey, 1);
}
void BWUserDefaultUtils::resetCountOfImportFileAsContact() { resetCount(kBWCountFileAsContactKey); }
std::int32_t BWUserDefaultUtils::getCountOfImportFileAsContact() {
  return readCount(kBWCountFileAsContactKey);
}

void BWUserDefaultUtils::setTouchedFeedbackDate(std::optional<Date> date) {
  setDate(kBWFeedbackDateTouchedKey, date);
}
std::optional<BWUserDefaultUtils::Date> BWUserDefaultUtils::getTouchedFeedbackDate() {
  return defaults().getDate(kBWFeedbackDateTouchedKey);
}
void BWUserDefaultUtils::setLastFeedbackDate(std::optional<Date> date) {
  setDate(kBWFeedbackDateLastGotKey, date);
}
std::optional<BWUserDefaultUtils::Date> BWUserDefaultUtils::getLastFeedbackDate() {
  return defaults().getDate(kBWFeedbackDateLastGotKey);
}

void BWUserDefaultUtils::setAccessVotePage(bool visited) { setFlag(kBWAccessVotePageKey, visited); }
bool BWUserDefaultUtils::getAccessVotePage() { return defaults().boolValue(kBWAccessVotePageKey); }
void BWUserDefaultUtils::setAccessBBS(bool visited) { setFlag(kBWAccessBBSKey, visited); }
bool BWUserDefaultUtils::getAccessBBS() { return defaults().boolValue(kBWAccessBBSKey); }
void BWUserDefaultUtils::setAccessConnectPC(bool visited) { setFlag(kBWAccessConnectPCKey, visited); }
bool BWUserDefaultUtils::getAccessConnectPC() { return defaults().boolValue(kBWAccessConnectPCKey); }

// The caller's key lives in the same store as the counters, dates and flags above, so it must
// differ from their keys.
std::optional<std::string> BWUserDefaultUtils::getTextSetting(const std::string& key) {
  return defaults().getString(key);
}

bool BWUserDefaultUtils::setTextSetting(const std::string& key, const std::string& value) {
  return defaults().setString(key, value);
}
