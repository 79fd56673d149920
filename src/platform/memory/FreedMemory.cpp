#include "platform/memory/FreedMemory.h"

#include <malloc.h>

#include <mutex>

// A memory checker's allocator holds freed blocks apart (to catch their use after the free)
// and ignores the C library's calls; it has one of its own, present only when it runs.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace platform::memory {

void returnFreedMemory() {
  if (__sanitizer_purge_allocator) {
    __sanitizer_purge_allocator();
    return;
  }
  malloc_trim(0);
}

void giveBackLargeBlocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting either limit fixes both: the library no longer raises them.
    constexpr int kLimit = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, kLimit);
    mallopt(M_TRIM_THRESHOLD, kLimit);
  });
}

}  // namespace platform::memory
