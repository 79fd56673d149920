// Received files moved into place with their folder's flush deferred, and the completions
// waiting for that flush. Flushing a folder per file costs more than the file itself once
// the disk is busy writing back; a batch flushes each folder once for many files. A file is
// reported as received only after its folder was flushed, so that a crash cannot take away
// the name of a file that was reported (and filed in the history).
//
// Not thread-safe: its owner guards it (and may move it out to flush it unguarded).
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sdk::tasks {

class ReceivedBatch {
 public:
  // A batch is due when it holds this many completions or its oldest is this old: no file
  // waits long to be reported.
  static constexpr std::size_t kMembers = 32;
  static constexpr std::chrono::milliseconds kDelay{25};
  // A batch due while the one before is still being flushed grows until this flush ends
  // rather than hold up the walk; past this many completions its owner waits for the flush.
  static constexpr std::size_t kMostHeld = 8 * kMembers;

  struct Completion {
    std::string itemId;   // the member received
    std::wstring landed;  // where it was put
  };

  // A file was moved to `landed` with its folder's flush deferred.
  void addFolderOf(const std::wstring& landed);
  // A member to report once the folders are flushed (its folder added with addFolderOf).
  void add(std::string itemId, std::wstring landed);

  bool empty() const { return mCompleted.empty() && mFolders.empty(); }
  bool due() const;
  std::size_t size() const { return mCompleted.size(); }

  // Flushes every folder and hands over the completions (oldest first), leaving the batch
  // empty. False when a folder could not be flushed: the completions are handed over all
  // the same, and must then not be reported as received.
  bool flush(std::vector<Completion>* completed);
  // Hands over the folders and the completions unflushed, leaving the batch empty: the owner
  // flushes the folders (elsewhere, while it goes on) before it reports the completions.
  void take(std::set<std::wstring>* folders, std::vector<Completion>* completed);
  // Flushes each folder (all of them, even after one fails); false when one could not be.
  static bool flushFolders(const std::set<std::wstring>& folders);

 private:
  std::set<std::wstring> mFolders;
  std::vector<Completion> mCompleted;
  std::chrono::steady_clock::time_point mSince;  // when the oldest completion came
};

}  // namespace sdk::tasks
