// The temporary file of a download and the record kept beside it of the offer its bytes
// belong to. A download resumes from its temporary file only when the record names the
// same offer: the same sender device, content id, size and modification time. Any other
// temporary file is emptied first, so the bytes of one item are never continued with
// those of another that happens to be stored under the same name.
//
// The record is written before the first byte of the temporary file, and removed before
// the temporary file is emptied or replaced, so that whatever a crash interrupts, a
// record never describes bytes that belong to another offer: a temporary file without a
// readable record is not resumed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sdk::tasks {

// What identifies the content of an offer, taken from the offer as it came.
struct OfferIdentity {
  std::string deviceId;   // the sender's device id
  std::string contentId;  // the item's or the album or folder member's id
  int64_t size = -1;      // bytes; -1 when the offer does not say (album and folder members)
  int64_t modified = 0;   // the modification time the offer gives, 0 when none

  bool operator==(const OfferIdentity& other) const = default;
};

class PartialFile {
 public:
  // The temporary file a download into target uses: target with ".tmp", unless that name or
  // its record's holds something that is not ours (a received "Y.tmp" kept beside "Y", say);
  // then the first of target with ".1.tmp", ".2.tmp", ... whose names are free or ours. A
  // temporary file is ours only when the record beside it is one of ours: a file without
  // one may be a user's, and is never emptied, resumed or removed. The same folder gives
  // the same name again, so an interrupted download finds its bytes. Empty when no name
  // is left. `fresh` (when given) tells whether both names of the one chosen were free: no
  // bytes are kept there then.
  static std::wstring tempFileFor(const std::wstring& target, bool* fresh = nullptr);
  // The first name tempFileFor tries: target with ".tmp".
  static std::wstring firstTempFile(const std::wstring& target);
  // Whether a file's name could be one of a temporary file or of a record (it ends in ".tmp"
  // or ".offer", in any case). In a new folder where no name is such, the first temporary
  // name of each file is free until a download puts its bytes there by that name.
  static bool mayNameTemporary(const std::wstring& name);

  // The record of the temporary file: a hidden file beside it, named after it.
  static std::wstring recordPath(const std::wstring& tempFile);

  // (tempFile is one tempFileFor gave: free or ours.)
  // The bytes of the temporary file that a download of this offer may keep, whichever
  // transport carried them and carries the rest: its whole size when the record beside it
  // names the offer and it is no longer than the offer's size (when the offer gives one);
  // none otherwise. Changes nothing. The download asks for the item from there: every byte
  // written before an interruption is the file's (a kill loses none of them, and a crash
  // leaves a file no longer than the bytes that reached the disk), so none is fetched again.
  static std::optional<int64_t> keptBytes(const std::wstring& tempFile, const OfferIdentity& offer);
  // When none are kept, the name made this offer's, by the download that writes its first
  // byte there (and only then: an item that is not fetched, received before, leaves nothing):
  // the record and the temporary file removed, a record of this offer written (when it
  // cannot be written the download still starts from 0, and is then not resumed later).
  static void claim(const std::wstring& tempFile, const OfferIdentity& offer);

  // Removes the temporary file and its record when the record is ours (what does not exist
  // is not an error); a file at that name without our record is left as it is.
  static void remove(const std::wstring& tempFile);
  // Removes the record alone (after the temporary file was moved into place).
  static void forget(const std::wstring& tempFile);

  // The folder an album or folder offer is received into, made before it is returned with the
  // record of the offer beside it: `target` when nothing is there, or when the record beside
  // it names this very offer (a receive of it was cut short: `continued` is then true and
  // what it holds may be taken as received); otherwise the first of "target (1)",
  // "target (2)", ... that is free or names this offer. A folder of that name without our
  // record is someone's own: never received into. Empty when no folder could be made. The
  // record goes (forget) once the offer completed.
  static std::wstring folderFor(const std::wstring& target, const OfferIdentity& offer,
                                bool* continued);

  // Removes the partial downloads directly in the folder (and, when `recursive`, in its
  // sub-folders that are not hidden) whose record and bytes were last written before the
  // cutoff: no later offer is going to resume them. The record of a received folder is
  // dropped alone: the folder and what arrived of it stay. Each removal is logged. The count
  // of partial files removed.
  static int removeOlderThan(const std::wstring& folder,
                             std::chrono::system_clock::time_point cutoff, bool recursive);

  // The record's text, and the offer read back from it; false for any other text.
  static std::string recordText(const OfferIdentity& offer);
  static bool parseRecord(const std::string& text, OfferIdentity* offer);
};

}  // namespace sdk::tasks
