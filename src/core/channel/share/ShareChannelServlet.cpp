// The share channel's relaying of the servlet's reports: which offered record a download
// request serves (ISendCacheHolder), and the start, progress, end and errors of each
// serving (ISendFileListener), turned into the progress and results of the record.
#include "core/channel/share/ShareChannel.h"

#include <map>

#include "core/channel/share/ShareChannelInternal.h"
#include "core/common/Log.h"
#include "core/common/UrlUtils.h"

namespace sdk::channel {

using share_channel_internal::isFinal;
using share_channel_internal::kTag;
using share_channel_internal::markTransferring;

// ---------------------------------------------------------------------------------
// Servlet relaying

ShareRecordPtr ShareChannel::mapToShareRecord(const std::string& fromIp, const std::string& url) {
  BW_ASSERT(fromIp.size() > 7, "a download request comes from an IPv4 address");
  BW_ASSERT(url.size() > 21, "a download request has a full URL");
  const std::map<std::string, std::string> query = parseUrlQuery(url);
  auto it = query.find("collection_share_id");
  if (it == query.end()) it = query.find("msgid");
  if (it == query.end()) return nullptr;
  return mSendCache.find(it->second);
}
void ShareChannel::onSendStart(const std::string& key, int64_t total, int64_t read) {
  LogMgr::debug(kTag, "ShareChannel::onSendStart(%s,%lld, %lld)", key.c_str(),
                static_cast<long long>(total), static_cast<long long>(read));
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) {
    LogMgr::error(kTag, "onSendStart mMapShareIdToSendRecords get no record, shareid: %s",
                  key.c_str());
    return;
  }
  if (record->mRecordType == kRecordTypeCollection) {
    // Every begun serving is ended by its completion or error, even once the record ended.
    mSendCache.beginServing(key, read);
    if (!markTransferring(record)) return;
  } else {
    fireOnSendStarted(record, total);
  }
}

void ShareChannel::onSendProgress(const std::string& key, int64_t total, int64_t read) {
  LogMgr::debug(kTag, "SendProgress(%s,%lld,%lld)", key.c_str(), static_cast<long long>(total),
                static_cast<long long>(read));
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) {
    LogMgr::error(kTag, "onSendProgress mMapShareIdToSendRecords get no record, shareid: %s",
                  key.c_str());
    return;
  }
  if (record->mRecordType == kRecordTypeCollection) {
    fireOnSendProgress(record, record->getTotalSize(), mSendCache.getSentBytes(key) + read);
  } else {
    fireOnSendProgress(record, total, read);
  }
}

void ShareChannel::onSendCompleted(const std::string& key, int64_t total, int64_t read) {
  LogMgr::debug(kTag, "ShareChannel::onSendCompleted(%s,%lld,%lld)", key.c_str(),
                static_cast<long long>(total), static_cast<long long>(read));
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) return;
  const bool complete = read == total;
  LogMgr::debug(kTag, "ShareChannel::onSendCompleted succeeded=%d", complete ? 1 : 0);
  const bool collectionRecord = record->mRecordType == kRecordTypeCollection;
  const bool latest = !collectionRecord || mSendCache.endServing(key);
  // An item is served whole by the bytes its servings delivered (onSendServed), not by one
  // serving that reached its end: a range of its last bytes reaches the end too.
  if (!complete || !collectionRecord) return;
  // Empty members add no bytes: the bytes reach the total before the last of them may
  // have been asked for, and a record ended here is no longer served.
  const int32_t emptyServed =
      total == 0 ? mSendCache.addEmptyServing(key) : mSendCache.getEmptyServings(key);
  // The peer asks for a member once it holds the one before: a serving whose end is heard
  // after the next request began is counted in that request's position already. Adding it
  // again would reach the collection's total a member early, end the record here and
  // refuse the peer its last member.
  if (!latest) {
    LogMgr::debug(kTag, "a serving of %s ended after a later one began; counted there",
                  key.c_str());
    return;
  }
  const int64_t served = mSendCache.getSentBytes(key) + total;
  const int64_t recordTotal = record->getTotalSize();
  LogMgr::debug(kTag, "real total/completed=%lld/%lld", static_cast<long long>(recordTotal),
                static_cast<long long>(served));
  const ShareCollectionPtr collection = record->getCollection();
  const int32_t emptyMembers = collection ? collection->mEmptyFileCount : 0;
  if (served != recordTotal || emptyServed < emptyMembers) {
    mSendCache.setSentBytes(key, served);
    fireOnSendProgress(record, recordTotal, served);
  } else {
    finishServedWhole(record);
  }
}

void ShareChannel::onSendServed(const std::string& key, int64_t total, int64_t from, int64_t to) {
  ShareRecordPtr record = mSendCache.find(key);
  if (!record || record->mRecordType != kRecordTypeItem) return;
  if (mSendCache.addServed(key, total, from, to)) finishServedWhole(record);
}

void ShareChannel::finishServedWhole(const ShareRecordPtr& record) {
  // Bytes served are not bytes kept: only the receiver's report completes a record. A record
  // this device cancelled waits for the receiver's word as it did.
  if (mSendCache.noteServedWhole(record->mShareId)) {
    awaitArrivalReport(record);
  } else if (mSendCache.servedWholeAfterCancel(record->mShareId)) {
    LogMgr::info(kTag, "%s served whole after its cancel; the receiver decides",
                 record->mShareId.c_str());
  }
}

void ShareChannel::awaitArrivalReport(const ShareRecordPtr& record) {
  const auto settle = [this, record] {
    if (isFinal(record->getStatus())) return;
    // No word: every byte went out and nothing failed (a receiver that cannot keep a file
    // says so at once; peers that report no arrival leave as soon as they have it).
    ShareRecordPtr taken = mSendCache.take(record->mShareId);
    if (!taken) return;
    LogMgr::info(kTag, "no report of %s from %s after it was served whole; it ends completed",
                 record->mShareId.c_str(), record->mDeviceId.c_str());
    fireOnSendResult(taken, true, ERROR_CODE_SUCCESS);
  };
  settleUnlessEnded(record, mOptions.arrivalReportMs, settle);
}

void ShareChannel::onSendError(const std::string& key, ErrorCode code, const std::string& cookie) {
  LogMgr::debug(kTag, "ShareChannel::onSendError(%s,%d,%s)", key.c_str(), static_cast<int>(code),
                cookie.c_str());
  ShareRecordPtr record = mSendCache.find(key);
  if (!record) return;
  if (record->mRecordType == kRecordTypeCollection) mSendCache.endServing(key);
  // The file changed since it was offered: no version of it is left to serve, and its
  // receiver is refused it (and fails it) alike.
  if (cookie == kSendFileChangedCookie) {
    LogMgr::warn(kTag, "%s changed since it was offered; the offer fails", key.c_str());
    finishSendRecord(record, false, ERROR_CODE_BAD_FILE);
    return;
  }
  // Not final: the receiver retries (resuming) and reports its own verdict, by a
  // completed download, an error or a cancel; a receiver that goes away fails it.
  record->mCookie = cookie;
  LogMgr::warn(kTag, "serving %s failed (%s); waiting for the receiver", key.c_str(),
               errorCodeToString(code));
}

}  // namespace sdk::channel
