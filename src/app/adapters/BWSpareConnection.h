// A connection opened ahead for the next download of a collection walk. Each member of a
// folder is fetched with a request of its own on a connection of its own; the walk's
// downloads open the connection for the next member while the body of the current one
// arrives, so that the next request goes out without waiting for a connection. Still one
// download at a time: the connection kept carries nothing until the next download takes it.
//
// Two connections are kept per thread (a walk runs on one thread), for one address, each for
// a few seconds at most; the thread's end closes them. The next download takes the older one,
// made while the member before it was fetched, and a new one is made in its place. The
// connects are made by a thread that each walking thread starts on first use and joins when
// it ends.
//
// Once a member's body has arrived whole, the walk may send the next member's request on the
// older connection kept, so that the sender answers it while the walk hands the member over:
// the wire still carries one download at a time. The next download takes that connection only
// when its own request is the same bytes; any other finds the connection closed.
#pragma once

#include <sys/socket.h>

#include <string>

namespace BWSpareConnection {

// Starts connecting to the address for the next downloads on this thread, until two
// connections to it are kept (those kept for another address are closed), and returns at
// once. Nothing is kept when no socket can be made.
void openAhead(const sockaddr* address, socklen_t length);
// Sends the request on the older connection kept on this thread for the address, once it is
// connected (waited for briefly); true when it went out whole. A connection that cannot take
// it is closed (the next download connects anew), as is one that carries a request already.
bool sendAhead(const sockaddr* address, socklen_t length, const std::string& request);
// The older connection kept on this thread for the address (connected, or still connecting),
// now the caller's to use and close; -1 when none is. A connect still being made is waited for
// (briefly). A connection kept for another address, or for too long, is closed, as is one
// that carries a request sent ahead other than `request` (the next one kept is taken then).
// *answered tells whether `request` was sent on it ahead (its reply is on the way) or is
// still the caller's to send.
int take(const sockaddr* address, socklen_t length, const std::string& request, bool* answered);
// Keeps a connection made elsewhere as the oldest one for the address on this thread, as if
// opened ahead: the next download to the address takes it and sends its request on it. (A
// fuzz target hands the downloader one end of a socket pair this way: no network.)
void adopt(int fd, const sockaddr* address, socklen_t length);

}  // namespace BWSpareConnection
