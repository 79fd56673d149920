#include "core/tasks/MemberReports.h"

#include <set>
#include <utility>

#include "core/common/Log.h"

namespace sdk::tasks {

namespace {
const char* const kTag = "DownloadManager";
}  // namespace

void MemberReports::add(std::string itemId, std::wstring landed) {
  mBatch.addFolderOf(landed);
  mBatch.add(std::move(itemId), std::move(landed));
}

void MemberReports::addFolderOf(const std::wstring& landed) { mBatch.addFolderOf(landed); }

bool MemberReports::flush(bool wait, const Report& report) {
  // A due batch does not wait for the flush of the one before: the receive goes on and the
  // batch grows until that flush ends (or grows too big, or the receive ends).
  if (!wait && !mFlusher.finished() && mBatch.size() < ReceivedBatch::kMostHeld) return !mFailed;
  // The batch handed over before is reported first: members are reported in their order.
  reportFlushed(report);
  if (mBatch.empty()) return !mFailed;
  BW_ASSERT(mFlushing.empty(), "a batch is reported before the next is handed over");
  std::set<std::wstring> folders;
  mBatch.take(&folders, &mFlushing);
  mFlusher.start(std::move(folders));
  if (wait) reportFlushed(report);
  return !mFailed;
}

bool MemberReports::reportFlushed(const Report& report) {
  if (!mFlusher.busy()) return !mFailed;
  const bool synced = mFlusher.wait();
  std::vector<ReceivedBatch::Completion> completed;
  completed.swap(mFlushing);
  if (!synced) {
    LogMgr::error(kTag, "%zu received members are not reported: their folder cannot be flushed",
                  completed.size());
    mFailed = true;
  }
  if (mFailed) return false;
  // (The size of each batch tells how well the flushes are shared.)
  if (!completed.empty()) {
    LogMgr::info(kTag, "%zu received members reported together", completed.size());
  }
  for (const auto& [itemId, landed] : completed) report(itemId, landed);
  return true;
}

}  // namespace sdk::tasks
