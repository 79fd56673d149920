// The view tree has one owner: the thread of the main run loop. A change made from any other
// thread is a fault of the caller; in debug builds and under test it stops the process with a
// message naming the operation, in release builds it is logged once.
#pragma once

#include <thread>

namespace platform::ui {

// Makes the calling thread the owner of the view tree (the application does it when it is made
// on the main loop's thread). Before any owner is set nothing is checked.
void setUiOwnerThread(std::thread::id owner);
void clearUiOwnerThread();
bool isUiOwnerThread();

// Stops (debug, test) or logs (release) when called off the owner thread.
void checkUiThread(const char* operation);

// A caller broke a rule of the view layer (a table update that disagrees with its data source):
// stops in debug builds and under test, logs in release builds, where the caller then recovers.
void reportUiFault(const char* what);

}  // namespace platform::ui
