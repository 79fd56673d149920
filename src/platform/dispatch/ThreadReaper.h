// Joining a thread whose last owner lets go of it on that very thread (a handler or callback
// of the thread dropping the last reference to the object that runs it). Such a thread cannot
// join itself; it is handed to the process's reaper, which joins it from a thread of its own
// as soon as it ends, so that every thread is joined and whatever waits for the hand-overs
// (a test's teardown, the application's shutdown) knows that all they did is done.
//
// The reaper's thread starts at the first hand-over and is joined at the end of the process,
// after the threads handed to it; a thread that hands itself over later (one still running as
// the process exits) is detached, the only way left.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace platform::dispatch {

// Joins the thread; on that very thread, hands it to the reaper instead. Does nothing for a
// thread that is not joinable.
void joinOrHandOver(std::thread& thread);

// Threads handed to the reaper since the process started.
std::size_t handedOverThreadCount();

// Waits until every thread handed over so far has been joined, and at least `atLeast` were
// (counted since the process started: a thread that is about to be handed over); false when
// the limit passes first. Never from a thread that was handed over.
bool waitHandedOverJoined(std::chrono::milliseconds limit, std::size_t atLeast = 0);

}  // namespace platform::dispatch
