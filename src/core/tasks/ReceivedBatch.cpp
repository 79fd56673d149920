/*
 * Gathers folders in a set, so many files in one folder cost one flush, and completions in arrival
 * order. flush is take followed by flushFolders, which an owner may also run separately.
 */
#include "core/tasks/ReceivedBatch.h"

#include "core/channel/share/RemoteFileStore.h"
#include "core/common/FileUtils.h"

namespace sdk::tasks {

void ReceivedBatch::addFolderOf(const std::wstring& landed) {
  mFolders.insert(sdk::common::getFolderOfPath(landed));
}

void ReceivedBatch::add(std::string itemId, std::wstring landed) {
  // Only the first completion starts the clock, so later ones cannot postpone the flush.
  if (mCompleted.empty()) mSince = std::chrono::steady_clock::now();
  mCompleted.push_back(Completion{std::move(itemId), std::move(landed)});
}

bool ReceivedBatch::due() const {
  // Folders without a completion never make the batch due.
  return mCompleted.size() >= kMembers ||
         (!mCompleted.empty() && std::chrono::steady_clock::now() - mSince >= kDelay);
}

bool ReceivedBatch::flush(std::vector<Completion>* completed) {
  std::set<std::wstring> folders;
  take(&folders, completed);
  return flushFolders(folders);
}

void ReceivedBatch::take(std::set<std::wstring>* folders, std::vector<Completion>* completed) {
  folders->clear();
  folders->swap(mFolders);
  completed->clear();
  completed->swap(mCompleted);
}

bool ReceivedBatch::flushFolders(const std::set<std::wstring>& folders) {
  bool synced = true;
  for (const std::wstring& folder : folders) {
    // The call stands before && so that an earlier failure does not skip it.
    synced = sdk::channel::RemoteFileStore::syncReceivedFolder(folder) && synced;
  }
  return synced;
}

}  // namespace sdk::tasks
