// Whether a received file has room on the disk it lands on, whichever transport carries it:
// a receive that cannot fit is refused before its first byte, so that it never fills the
// receiver's file system and fails there half-way. Both the network's download manager and
// the multipeer transport's scheduling ask it.
#pragma once

#include <cstdint>
#include <string>

namespace sdk::tasks {

class ReceiveRoom {
 public:
  // Left free beyond what a receive needs: a file system filled to its last byte could not
  // even record the receive's result in the database, nor its log line.
  static constexpr uint64_t kSpareBytes = 4u << 20;

  // Whether `needed` more bytes (the rest of the receive: the bytes a partial file keeps are
  // not needed again) fit beside kSpareBytes on the file system of `target` (an item's
  // file or a collection's folder, in the store's or absolute form). True when nothing more is
  // needed, or when the free space cannot be read (the writes then tell).
  static bool fits(const std::wstring& target, int64_t needed);
};

}  // namespace sdk::tasks
