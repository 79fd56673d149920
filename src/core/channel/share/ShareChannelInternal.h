// What the files of ShareChannel share: its log tag, the rule by which a record reaches
// its one final status, and the delivery of an event to listeners. Private to
// ShareChannel*.cpp; nothing else includes it.
#pragma once

#include <exception>
#include <list>

#include "core/channel/share/ShareRecord.h"
#include "core/common/Log.h"

namespace sdk::channel::share_channel_internal {

inline constexpr const char* kTag = "ShareChannel";

inline bool isFinal(Status status) { return status == STATUS_COMPLETED || status == STATUS_FAILED; }

// Moves the record to its final status unless it has one already; true for the one
// caller that did.
inline bool claimFinal(const ShareRecordPtr& record, bool success) {
  const Status next = success ? STATUS_COMPLETED : STATUS_FAILED;
  Status current = record->mStatus.load();
  while (!isFinal(current)) {
    if (record->mStatus.compare_exchange_weak(current, next)) return true;
  }
  return false;
}

// New becomes transferring; a final status stays. False when the record is finished.
inline bool markTransferring(const ShareRecordPtr& record) {
  Status current = record->mStatus.load();
  while (!isFinal(current)) {
    if (current == STATUS_TRANSFERRING) return true;
    if (record->mStatus.compare_exchange_weak(current, STATUS_TRANSFERRING)) return true;
  }
  return false;
}

inline const char* exceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

// Calls fn on every listener; an exception is logged under the event's name and the
// next listener still runs.
template <typename Listener, typename Fn>
void deliver(const std::list<Listener*>& listeners, const char* event, Fn&& fn) {
  for (Listener* listener : listeners) {
    try {
      fn(listener);
    } catch (...) {
      LogMgr::error(kTag, "ShareChannel::%s exception:%s", event,
                    exceptionText(std::current_exception()));
    }
  }
}

}  // namespace sdk::channel::share_channel_internal
