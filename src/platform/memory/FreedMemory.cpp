#include "platform/memory/FreedMemory.h"

#include <malloc.h>

// A memory checker's allocator holds freed blocks apart (to catch their use after the free)
// and ignores the C library's call; it has one of its own, present only when it runs.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace platform::memory {

void returnFreedMemory() {
  if (__sanitizer_purge_allocator) {
    __sanitizer_purge_allocator();
    return;
  }
  malloc_trim(0);
}

}  // namespace platform::memory
