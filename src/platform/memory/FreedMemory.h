#pragma once

namespace platform::memory {

// Hands the pages the heap holds free back to the system. The C library keeps what it frees
// for later allocations: a closed player's hundreds of megabytes stay resident until something
// else reuses them. Call it once such a burst of memory has been let go; it takes a few
// milliseconds.
void returnFreedMemory();

// From this call on, blocks of a megabyte and more are mapped on their own (unmapped when
// freed), and each thread's heap gives back what lies free at its end beyond a megabyte. The C
// library's own limits rise once large blocks are freed (up to 32 MiB mapped from the heap, 64
// MiB kept at a heap's end), and the end of a thread's heap is then never given back, not even
// by returnFreedMemory: after decoded pictures came and went, tens of megabytes per decoding
// thread would stay resident for good. Call it before such blocks come; later calls do nothing.
void giveBackLargeBlocks();

}  // namespace platform::memory
