// The writer of a received file's bytes into its temporary file (PartialFile), whichever
// transport carries them: the network's downloader and the multipeer transport's both write
// through it. It opens the temporary file through the received-files store (never through a
// link), keeps exactly the bytes PartialFile::keptBytes counted for the offer (what lies beyond
// them, left by an earlier and longer attempt, is cut off, so the file ends where the item
// does), appends what arrives, and flushes it for a caller that makes it the received file
// (ReceivedFile::publish with Bytes::Flushed).
//
// Not thread-safe: one writer per download, guarded by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sdk::tasks {

class PartialWriter {
 public:
  PartialWriter() = default;
  ~PartialWriter();
  PartialWriter(const PartialWriter&) = delete;
  PartialWriter& operator=(const PartialWriter&) = delete;

  // Opens the temporary file (stored or absolute form), made with ReceivedFile::kMode when it
  // is not there. 0, or the errno of the open.
  int open(const std::wstring& temp);
  // Writes into a file opened already that is new and empty (one without a name).
  void adopt(int fd);
  // Positions the file opened after its first `kept` bytes, cutting off any beyond them.
  // ERROR_CODE_SUCCESS; ERROR_CODE_BAD_FILE when it holds fewer (they went since they were
  // counted); ERROR_CODE_CANNOT_CREATE_FILE when it is not open or cannot be cut.
  int keep(int64_t kept);

  bool isOpen() const { return mFd >= 0; }
  // The file's bytes: those kept and those appended.
  int64_t length() const { return mLength; }
  // Appends the bytes whole; 0, or the errno of the write that failed (what was written before
  // it counts in length()).
  int append(const void* data, std::size_t size);
  // Flushes the file's bytes to the disk; 0, or the errno of the flush.
  int flush();
  // Hands the descriptor over (a file without a name, named by its new owner); -1 when none.
  int release();
  void close();

  // Empties the temporary file when it is there: its bytes cannot be the item's (longer than
  // the item turned out to be). The record of its offer stays.
  static void empty(const std::wstring& temp);

 private:
  int mFd = -1;
  int64_t mLength = 0;
};

}  // namespace sdk::tasks
