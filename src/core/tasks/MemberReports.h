// The report of an album's or folder's members as they are received, whichever transport
// carried their bytes (the network's collection walk and the multipeer transport's downloads
// both report through it). A member is reported only once its file was flushed and named
// without replacing (ReceivedFile::publish with Folder::Deferred, or named from a file without
// a name) and its folder flushed: a crash cannot take away a file that was reported (and filed
// in the history). The folders are flushed for many members at once: members wait in a batch
// (ReceivedBatch) until it is due; its folders are then flushed on a thread of their own
// (FolderFlusher) while the receive goes on, and its members are reported, in the order they
// arrived, before the next batch is handed over.
//
// Not thread-safe: calls come from one thread at a time (a walk's own thread, or its owner's
// threads under the owner's lock).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/tasks/FolderFlusher.h"
#include "core/tasks/ReceivedBatch.h"

namespace sdk::tasks {

class MemberReports {
 public:
  // Tells that a member was received, at the path it landed at.
  using Report = std::function<void(const std::string& itemId, const std::wstring& landed)>;

  // A member published at `landed` with its folder's flush deferred: reported once that folder
  // is flushed.
  void add(std::string itemId, std::wstring landed);
  // A file published with its folder's flush deferred that is reported otherwise: its folder is
  // flushed with the batch.
  void addFolderOf(const std::wstring& landed);

  // Whether no member waits: none in the batch, none in a flush under way.
  bool empty() const { return mBatch.empty() && !mFlusher.busy(); }
  // Whether the batch is due (ReceivedBatch::due).
  bool due() const { return mBatch.due(); }

  // Reports the batch handed over before once its folders are flushed, then hands the batch
  // over. Without `wait` the new batch's folders are flushed while the caller goes on, and a
  // batch due while the flush before it still runs is kept and grows (up to
  // ReceivedBatch::kMostHeld members) rather than wait; with `wait`, every member held is
  // flushed and reported before it returns. False once a folder could not be flushed: its
  // members, and every member after them, are then never reported.
  bool flush(bool wait, const Report& report);

 private:
  // Waits for the batch whose folders are being flushed and reports its members.
  bool reportFlushed(const Report& report);

  ReceivedBatch mBatch;
  FolderFlusher mFlusher;
  std::vector<ReceivedBatch::Completion> mFlushing;  // the members of the flush under way
  bool mFailed = false;
};

}  // namespace sdk::tasks
