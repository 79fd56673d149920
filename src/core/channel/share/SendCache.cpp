/*
 * Tracks offered records from add until take, takeByItemKey or takeAll removes them, with side
 * maps under the same share id for sent bytes, open and empty servings, cancels and served ranges.
 * A second index leads from an item key to a share id. Public methods lock once and work on the
 * maps directly or through takeLocked, which expects the lock to be held. Removing a record drops
 * its side entries too, so an id offered again starts with clean counts.
 */
#include "core/channel/share/SendCache.h"

namespace sdk::channel {

namespace {
// An empty result means the record has no key: it is null, not an item record, or has no item.
// Both add and takeLocked build the key here, so the two agree on it.
std::string itemKeyOf(const ShareRecordPtr& record) {
  if (!record || record->mRecordType != kRecordTypeItem) return {};
  sdk::content::ContentItemPtr item = record->getItem();
  if (!item) return {};
  return SendCache::makeItemKey(item->getContentType(), item->getId());
}
}  // namespace

std::string SendCache::makeItemKey(sdk::content::ContentType type, const std::string& itemId) {
  // The type number holds no dot, so the first dot ends it and ids that contain dots themselves
  // cannot make two different items share a key.
  return std::to_string(static_cast<int>(type)) + "." + itemId;
}

std::string SendCache::add(const ShareRecordPtr& record) {
  if (!record) return {};
  const std::string key = itemKeyOf(record);
  std::lock_guard lock(mLock);
  // A later offer of the same item takes the key over: after s1 and s2 for 2.abc the key names s2,
  // while both records can still be found by share id.
  if (!key.empty()) mMapItemKeyToShareId[key] = record->mShareId;
  mMapShareIdToSendRecords[record->mShareId] = record;
  return key;
}

ShareRecordPtr SendCache::find(const std::string& shareId) const {
  std::lock_guard lock(mLock);
  auto it = mMapShareIdToSendRecords.find(shareId);
  return it == mMapShareIdToSendRecords.end() ? nullptr : it->second;
}

// The caller must hold mLock, which is not recursive, so this must not call the public methods.
ShareRecordPtr SendCache::takeLocked(const std::string& shareId) {
  auto it = mMapShareIdToSendRecords.find(shareId);
  if (it == mMapShareIdToSendRecords.end()) return nullptr;
  ShareRecordPtr record = it->second;
  mMapShareIdToSendRecords.erase(it);
  mMapShareIdToSentBytes.erase(shareId);
  mMapShareIdToEmptyServings.erase(shareId);
  mMapShareIdToOpenServings.erase(shareId);
  mMapShareIdToCancelAsked.erase(shareId);
  mServedWhole.erase(shareId);
  mServedRanges.erase(shareId);
  const std::string key = itemKeyOf(record);
  // A record without an item gives an empty key, which add never stores, so nothing is found for
  // it.
  auto keyIt = mMapItemKeyToShareId.find(key);
  // Two offers of the same item: the key names the later one, which keeps it.
  if (keyIt != mMapItemKeyToShareId.end() && keyIt->second == shareId) {
    mMapItemKeyToShareId.erase(keyIt);
  }
  return record;
}

ShareRecordPtr SendCache::take(const std::string& shareId) {
  std::lock_guard lock(mLock);
  return takeLocked(shareId);
}

ShareRecordPtr SendCache::takeByItemKey(const std::string& itemKey) {
  std::lock_guard lock(mLock);
  auto keyIt = mMapItemKeyToShareId.find(itemKey);
  if (keyIt == mMapItemKeyToShareId.end()) return nullptr;
  // Copied because takeLocked may erase the index entry that holds this string.
  const std::string shareId = keyIt->second;
  ShareRecordPtr record = takeLocked(shareId);
  // Usually gone already. It remains when takeLocked found no record or the record now yields
  // another key, and is dropped so that it cannot lead to this share again.
  mMapItemKeyToShareId.erase(itemKey);
  return record;
}

// The ids are a snapshot: a record may be taken by another thread before the caller uses its id,
// and find or take then returns null.
std::list<std::string> SendCache::shareIdsForDevice(const std::string& deviceId) const {
  std::list<std::string> ids;
  std::lock_guard lock(mLock);
  for (const auto& [shareId, record] : mMapShareIdToSendRecords) {
    if (record && record->mDeviceId == deviceId) ids.push_back(shareId);
  }
  return ids;
}

std::list<ShareRecordPtr> SendCache::takeAll() {
  std::list<ShareRecordPtr> out;
  // Copying and clearing under one lock means a record added concurrently is either returned here
  // or stays in the cache, never lost between the two.
  std::lock_guard lock(mLock);
  for (const auto& [shareId, record] : mMapShareIdToSendRecords) out.push_back(record);
  mMapShareIdToSendRecords.clear();
  mMapItemKeyToShareId.clear();
  mMapShareIdToSentBytes.clear();
  mMapShareIdToEmptyServings.clear();
  mMapShareIdToOpenServings.clear();
  mMapShareIdToCancelAsked.clear();
  mServedWhole.clear();
  mServedRanges.clear();
  return out;
}

std::list<ShareRecordPtr> SendCache::records() const {
  std::list<ShareRecordPtr> out;
  std::lock_guard lock(mLock);
  for (const auto& [shareId, record] : mMapShareIdToSendRecords) out.push_back(record);
  return out;
}

void SendCache::setSentBytes(const std::string& shareId, int64_t bytes) {
  std::lock_guard lock(mLock);
  mMapShareIdToSentBytes[shareId] = bytes;
}

void SendCache::beginServing(const std::string& shareId, int64_t position) {
  std::lock_guard lock(mLock);
  // Overwrites rather than adds, since the position already counts the bytes of the members before
  // this one.
  mMapShareIdToSentBytes[shareId] = position;
  ++mMapShareIdToOpenServings[shareId];
}

bool SendCache::endServing(const std::string& shareId) {
  std::lock_guard lock(mLock);
  auto it = mMapShareIdToOpenServings.find(shareId);
  // An end without a beginning here (the record was entered again meanwhile) is the latest.
  if (it == mMapShareIdToOpenServings.end() || it->second <= 0) return true;
  // The count before this end decides. With two servings open, the first end sees 2 and returns
  // false, and the second sees 1 and returns true.
  const bool latest = it->second == 1;
  --it->second;
  return latest;
}

int64_t SendCache::getSentBytes(const std::string& shareId) const {
  std::lock_guard lock(mLock);
  auto it = mMapShareIdToSentBytes.find(shareId);
  return it == mMapShareIdToSentBytes.end() ? 0 : it->second;
}

int32_t SendCache::addEmptyServing(const std::string& shareId) {
  std::lock_guard lock(mLock);
  // Without this check the increment would create an entry for a share that has no record, and
  // take, which stops when the record is missing, would not remove it.
  if (mMapShareIdToSendRecords.count(shareId) == 0) return 0;
  return ++mMapShareIdToEmptyServings[shareId];
}

int32_t SendCache::getEmptyServings(const std::string& shareId) const {
  std::lock_guard lock(mLock);
  auto it = mMapShareIdToEmptyServings.find(shareId);
  return it == mMapShareIdToEmptyServings.end() ? 0 : it->second;
}

bool SendCache::askCancel(const std::string& shareId) {
  std::lock_guard lock(mLock);
  if (mMapShareIdToSendRecords.count(shareId) == 0) return false;
  // The entry starts as false, meaning not served whole since the cancel. emplace leaves an
  // existing entry alone, so asking again cannot reset a true.
  return mMapShareIdToCancelAsked.emplace(shareId, false).second;
}

bool SendCache::noteServedWhole(const std::string& shareId) {
  std::lock_guard lock(mLock);
  if (mMapShareIdToSendRecords.count(shareId) == 0) return false;
  // Noted even when a cancel was asked, so servedWhole answers true in both cases.
  const bool first = mServedWhole.insert(shareId).second;
  auto asked = mMapShareIdToCancelAsked.find(shareId);
  if (asked == mMapShareIdToCancelAsked.end()) return first;
  // Only a call made after askCancel gets here. A record served whole first and cancelled later
  // keeps false until another whole serving is noted.
  asked->second = true;
  return false;
}

bool SendCache::servedWholeAfterCancel(const std::string& shareId) const {
  std::lock_guard lock(mLock);
  auto asked = mMapShareIdToCancelAsked.find(shareId);
  return asked != mMapShareIdToCancelAsked.end() && asked->second;
}

bool SendCache::addServed(const std::string& shareId, int64_t total, int64_t from, int64_t to) {
  std::lock_guard lock(mLock);
  if (mMapShareIdToSendRecords.count(shareId) == 0) return false;
  // The first call for a share creates its empty ranges. For a file of 100 bytes, [0, 60) returns
  // false, then [60, 100) joins it into [0, 100) and returns true.
  return mServedRanges[shareId].add(total, from, to);
}

bool SendCache::servedWhole(const std::string& shareId) const {
  std::lock_guard lock(mLock);
  return mServedWhole.count(shareId) != 0;
}

std::size_t SendCache::size() const {
  std::lock_guard lock(mLock);
  return mMapShareIdToSendRecords.size();
}

std::string SendCache::shareIdOfItemKey(const std::string& itemKey) const {
  std::lock_guard lock(mLock);
  auto it = mMapItemKeyToShareId.find(itemKey);
  return it == mMapItemKeyToShareId.end() ? std::string() : it->second;
}

}  // namespace sdk::channel
