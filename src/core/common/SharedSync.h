// Makes the bytes of many new files durable with one flush of their file system shared by
// every caller waiting at the same moment, instead of one flush per file.
//
// A flush of one small file costs several writes waited for in turn (its bytes, its inode,
// the disk's cache); many threads flushing files at once still wait on each other's inode
// blocks and cache flushes. A file-system sync writes everything dirty at once and ends with
// one cache flush: a caller arriving while one runs waits for the next, which a single
// caller runs for all who came in the meantime (a group commit).
//
// Meant for files the caller has just written and will name only afterwards (a name made
// durable later must never point at bytes that were not): what is dirty on the same file
// system at the time is written as well, which costs no more than the writeback it brings
// forward.
#pragma once

namespace sdk::common {

class SharedSync {
 public:
  // Makes the open file's bytes and inode durable, with a sync of its file system that
  // started after this call (shared with the callers waiting for the same file system).
  // 0, or the errno value of the sync that failed (or of the file's status).
  static int syncData(int fd);
};

}  // namespace sdk::common
