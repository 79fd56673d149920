#include "platform/memory/HeapArenas.h"

#include <malloc.h>

namespace platform::memory {

void shareOneHeapArena() {
#ifdef M_ARENA_MAX
  // A memory checker's own allocator ignores this and keeps its own scheme.
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace platform::memory
