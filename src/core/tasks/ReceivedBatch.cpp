#include "core/tasks/ReceivedBatch.h"

#include "core/channel/share/RemoteFileStore.h"

namespace sdk::tasks {

void ReceivedBatch::addFolderOf(const std::wstring& landed) {
  const std::size_t slash = landed.find_last_of(L'/');
  mFolders.insert(slash == std::wstring::npos ? std::wstring(L".") : landed.substr(0, slash));
}

void ReceivedBatch::add(std::string itemId, std::wstring landed) {
  if (mCompleted.empty()) mSince = std::chrono::steady_clock::now();
  mCompleted.push_back(Completion{std::move(itemId), std::move(landed)});
}

bool ReceivedBatch::due() const {
  return mCompleted.size() >= kMembers ||
         (!mCompleted.empty() && std::chrono::steady_clock::now() - mSince >= kDelay);
}

bool ReceivedBatch::flush(std::vector<Completion>* completed) {
  bool synced = true;
  for (const std::wstring& folder : mFolders) {
    synced = sdk::channel::RemoteFileStore::syncReceivedFolder(folder) && synced;
  }
  mFolders.clear();
  completed->clear();
  completed->swap(mCompleted);
  return synced;
}

}  // namespace sdk::tasks
