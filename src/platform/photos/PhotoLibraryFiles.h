// File facts shared by the library's scan and its writes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>

namespace platform::photos {

inline int64_t mtimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// stat with the file's birth time (nanoseconds; 0 where the file system keeps none). The
// birth time tells a new file from an old one that reuses its inode number.
inline bool statWithBirth(int dfd, const char* name, int flags, struct stat* st, int64_t* birth) {
  struct statx sx {};
  if (::statx(dfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  *st = {};
  st->st_mode = sx.stx_mode;
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_mtim.tv_sec = sx.stx_mtime.tv_sec;
  st->st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
  *birth = (sx.stx_mask & STATX_BTIME)
               ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
               : 0;
  return true;
}

}  // namespace platform::photos
