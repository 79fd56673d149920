// The display server going away under the window: the desktop's session ends, its X server is
// killed or crashes.
//
// The X library's own answer is to print a line and call exit() from inside whichever call
// noticed it. The process's static objects are then destroyed while its threads still run
// (sharing, the database, the players), which crashes now and then and never closes the
// database. Watched here, the loss only ends the window's loop as closing the window does:
// the program stops as on any other end (sharing stopped, partial files kept for resume, the
// database closed), and every later call on the dead connection does nothing.
#pragma once

struct SDL_Window;

namespace platform::ui {

// Watches the display of that window (X11; other display servers are left to SDL) and
// answers the descriptor of its connection, -1 when there is none to watch. SDL's own event
// wait must then not be used: it wakes itself through a second connection of its own, whose
// loss the X library still answers with exit(). The window's loop waits on this descriptor
// instead, and the video subsystem is never shut down (closing that second connection once
// its server is gone exits too): the process's end closes both. -1 as well, with the reason
// in the log, when this X library cannot survive the loss (older than 1.7).
int watchDisplayLoss(SDL_Window* window);

// Whether the display was lost: nothing may wait on it any more.
bool displayLost();

// Takes the watched window off the screen without waiting for the server's answer, the only
// call the window host makes on its way out. SDL's own destruction of a window first hides it
// and then waits for the server to confirm; a server gone at that moment (the session ends as
// the program is told to stop, in either order) never confirms, and that wait spins forever
// on the dead connection. The window's objects are left to the process's end instead.
void unmapWatchedWindow(SDL_Window* window);

}  // namespace platform::ui
