// A file without a name made ahead for the next download of a collection walk. A member of a
// folder arrives in a new file of its folder; making a file takes the file system a search
// for a free inode, which on a file system with many files deleted lately (they stay reserved
// for a while) may cost more than the member's own bytes. The walk's downloads take a file
// made ahead in the same folder and have the next one made while their body arrives.
//
// A couple of files are kept per thread (a walk runs on one thread), for one folder, for a few
// seconds at most; the thread's end closes them (a file without a name leaves nothing behind).
// The files are made by a thread that each walking thread starts on first use and joins when
// it ends.
#pragma once

#include <functional>
#include <string>

namespace BWSpareFile {

// How a file without a name is made in a folder: a descriptor, or -1.
using Maker = std::function<int(const std::string& folder)>;

// A file kept on this thread for the folder (made ahead by `make`), now the caller's; -1 when
// none is ready (one being made for the folder is waited for, briefly). Files kept for another
// folder, or for too long, are closed.
int take(const std::string& folder);
// Has files made ahead for the next downloads in the folder on this thread (those kept for
// another folder are closed), and returns at once.
void makeAhead(const std::string& folder, Maker make);

}  // namespace BWSpareFile
