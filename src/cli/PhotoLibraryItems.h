// The photo library as the command line reaches it: the loader over the --photos folder
// (or the configured one), and the library items and albums that `send` names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentObject.h"
#include "app/library/BWAssetsLoader.h"
#include "cli/CliOptions.h"

namespace brindlow::cli {

// The process's loader; its look-ups serve library items to peers.
std::shared_ptr<BWAssetsLoader> photoLibraryLoader();

// The objects for --photo, --video and --album, in that order: an item by asset id or by
// file name; an album as one album collection of its photos and one of its videos when it
// has any. None, with the error set, when a name matches nothing or several items.
std::optional<std::vector<BWContentObjectPtr>> photoLibraryObjects(const CommandLine& line,
                                                                   std::string* error);

}  // namespace brindlow::cli
