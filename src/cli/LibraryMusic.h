// `library music`: the songs of the music library and the local songs, as the music
// page's three tabs; and the look-up of the songs `send --song` names.
#pragma once

#include <string>
#include <vector>

#include "app/content/BWMediaItem.h"
#include "cli/CliOptions.h"

namespace brindlow::cli {

class CliRuntime;

int runLibraryMusic(CliRuntime& runtime, const CommandLine& line);

// The songs named by id (as `library music` prints it, or the content id) or by exact
// title, in order; a library song is exported first (its path is then the exported
// file). Empty with error set when one cannot be found, is ambiguous or fails to export.
std::vector<BWMediaItemPtr> songsToSend(const std::vector<std::string>& wanted, std::string* error);

}  // namespace brindlow::cli
