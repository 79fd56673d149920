// The files and folders a user names for sending, as the objects the sharing service
// offers: a file is a file item typed by its extension, a folder a folder collection.
//
// Everything is offered where it lies, nothing is copied first. A path inside the home's
// Documents or temporary folder goes by its stored path; any other (and any link the user
// names, which is followed) is picked (BWPickedSources): it goes by a name of its own that
// stays the same from run to run and tells nothing of where it lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/content/BWContentObject.h"

class BWOutgoingFiles {
 public:
  // What a folder named for sending holds as it is offered, and what it leaves out (hidden
  // entries, links and anything but files and folders: never sent).
  struct FolderFacts {
    std::string name;
    int64_t files = 0;
    int64_t bytes = 0;
    int64_t hidden = 0;
    int64_t links = 0;
    int64_t other = 0;
    int64_t badNames = 0;  // entries whose names are not UTF-8
  };

  // The objects to send for the paths (relative ones against the working folder), in their
  // order. Empty with the error set when a path is missing, is neither a file nor a folder,
  // is a folder that cannot be listed, or is a folder of more files than a peer takes in one
  // offer (the error names its count and suggests its subfolders).
  std::vector<BWContentObjectPtr> objectsOfPaths(const std::vector<std::string>& paths,
                                                 std::string* error);

  // The facts of each folder of the last objectsOfPaths, in their order.
  const std::vector<FolderFacts>& folders() const { return mFolders; }

 private:
  std::vector<FolderFacts> mFolders;
};
