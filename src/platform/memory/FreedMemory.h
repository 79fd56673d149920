#pragma once

namespace platform::memory {

// Hands the pages the heap holds free back to the system. The C library keeps what it frees
// for later allocations, and after large blocks (decoded pictures) have been freed it also
// serves blocks of that size from the heap rather than from mappings of their own: a closed
// player's hundreds of megabytes then stay resident until something else reuses them. Call it
// once such a burst of memory has been let go; it takes a few milliseconds.
void returnFreedMemory();

}  // namespace platform::memory
