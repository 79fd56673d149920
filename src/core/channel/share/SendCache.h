// The records this device has offered and not yet finished, by share id; item records
// also by item key (content type number, ".", item id) so that a peer's acknowledgement
// without a record id finds them; and, for albums and folders, the byte position the
// peer's member downloads have reached and how many empty members were served. One lock
// guards all the maps; it is never held while anything outside this class runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/channel/share/ServedRanges.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentType.h"

namespace sdk::channel {

class SendCache {
 public:
  // "<type number>.<item id>": a photo (2) with the id abc has the key "2.abc".
  static std::string makeItemKey(sdk::content::ContentType type, const std::string& itemId);

  // Enters the record under its share id (replacing an earlier entry) and, for an item
  // record with an item, its item key. Returns the item key ("" when none).
  std::string add(const ShareRecordPtr& record);
  ShareRecordPtr find(const std::string& shareId) const;
  // Removes the record with its item key (when the key still names this share) and its
  // byte position, and returns it; null when it is not here.
  ShareRecordPtr take(const std::string& shareId);
  // As take, for the share that the item key names.
  ShareRecordPtr takeByItemKey(const std::string& itemKey);
  // The share ids of every record offered to the device.
  std::list<std::string> shareIdsForDevice(const std::string& deviceId) const;
  // Every record, taken out; the cache is then empty.
  std::list<ShareRecordPtr> takeAll();
  // Every record, left in.
  std::list<ShareRecordPtr> records() const;

  void setSentBytes(const std::string& shareId, int64_t bytes);
  // A member's serving begins at the position its request names (the bytes of the members
  // before it): that becomes the share's position, and one more serving is open.
  void beginServing(const std::string& shareId, int64_t position);
  // A member's serving ends (whole or not). False when a later serving of the share began
  // while this one was open: the peer asked for its next member (or again for this one)
  // before this end was heard, and the later request's position already holds what this
  // serving delivered.
  bool endServing(const std::string& shareId);
  // 0 when none is stored.
  int64_t getSentBytes(const std::string& shareId) const;
  // Counts one more empty member served whole for the share; the count so far.
  int32_t addEmptyServing(const std::string& shareId);
  int32_t getEmptyServings(const std::string& shareId) const;

  // Notes that this device cancelled the record and asked its receiver to confirm: from now
  // on only the receiver's answer (or giving up waiting for it) ends it. False when the record
  // is not here, or its cancel was asked before.
  bool askCancel(const std::string& shareId);
  // Notes that a serving delivered the record whole; the record stays (its receiver, which
  // may have put the file in place or not, decides). True the first time for a record whose
  // cancel was not asked: it now waits for its receiver's report. For one whose cancel was
  // asked it is noted as served whole since (false).
  bool noteServedWhole(const std::string& shareId);
  // Whether the record's cancel was asked and every byte of it was served since.
  bool servedWholeAfterCancel(const std::string& shareId) const;
  // Notes the bytes [from, to) of an item record's file (of `total` bytes) as served to its
  // receiver (ServedRanges). True when every byte of it has been served; false too when the
  // record is not here.
  bool addServed(const std::string& shareId, int64_t total, int64_t from, int64_t to);
  // Whether a serving was noted as delivering the record whole (noteServedWhole).
  bool servedWhole(const std::string& shareId) const;

  std::size_t size() const;
  std::string shareIdOfItemKey(const std::string& itemKey) const;

 private:
  ShareRecordPtr takeLocked(const std::string& shareId);

  mutable std::mutex mLock;
  std::map<std::string, std::string> mMapItemKeyToShareId;
  std::map<std::string, ShareRecordPtr> mMapShareIdToSendRecords;
  std::map<std::string, int64_t> mMapShareIdToSentBytes;
  std::map<std::string, int32_t> mMapShareIdToEmptyServings;
  std::map<std::string, int32_t> mMapShareIdToOpenServings;
  // Records whose cancel was asked, and whether they were served whole since.
  std::map<std::string, bool> mMapShareIdToCancelAsked;
  std::set<std::string> mServedWhole;
  // What went out of each item record's file.
  std::map<std::string, ServedRanges> mServedRanges;
};

}  // namespace sdk::channel
