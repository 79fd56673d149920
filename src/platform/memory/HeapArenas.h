#pragma once

namespace platform::memory {

// Makes the threads that allocate after this call share the main thread's heap instead of
// each taking an arena of its own (the C library's default: up to eight per core). Memory a
// thread frees in its own arena stays resident for that arena alone: a catalogue parsed on a
// worker thread and turned into objects on the main loop then costs its parse tree and its
// objects at once, even after the tree is gone. The sharing commands allocate little on their
// transfer threads, so the one lock costs them nothing measurable; the window and its decoders
// keep the default. Call it before the threads start.
void shareOneHeapArena();

}  // namespace platform::memory
