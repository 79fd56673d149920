// Joining a thread whose owner may let it go on that very thread (a listener that stops the
// channel from one of its receive loops). Such a thread cannot join itself: it is handed to
// the joiner the process installed (the application installs its reaper at start-up), which
// joins it from elsewhere once it ends. With no joiner installed it is detached, and ends by
// itself right after, as the only way left.
#pragma once

#include <thread>

namespace sdk::common {

// Takes a joinable thread that is the calling thread, and sees that it is joined.
using ThreadJoiner = void (*)(std::thread& thread);

// Installs the joiner (nullptr removes it). Safe from any thread.
void setThreadJoiner(ThreadJoiner joiner);

// Joins the thread; on that very thread, hands it to the installed joiner instead. Does
// nothing for a thread that is not joinable.
void joinOrHandOver(std::thread& thread);

}  // namespace sdk::common
