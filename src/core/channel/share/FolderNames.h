// The names a folder's walk cannot send (ShareCollection.cpp walks it).
#pragma once

#include <cstdint>
#include <string>

namespace sdk::channel {

// Entries below the folder (stored or absolute path) whose names are not UTF-8, counted
// where a walk of it meets them (a folder of such a name counts once, its content not at
// all). The tree of a folder names its members in text, from which such a name could not
// be found again to be served: the walk leaves them out, and the sender says how many. 0
// when the folder cannot be read.
int64_t countNamesNotUtf8(const std::wstring& folder);

}  // namespace sdk::channel
