// The files and folders a user names for sending, as the objects the sharing service
// offers: a file is a file item typed by its extension, a folder a folder collection.
//
// The web server serves only what lies below the home's Documents and temporary folders,
// so a path outside them is staged first: linked (or copied) below a staging folder of
// its own in the temporary folder, which lives as long as this object and is removed
// with it. The objects name the staged copies, so they must not outlive it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/content/BWContentObject.h"

class BWOutgoingFiles {
 public:
  // Chooses the staging folder, <tmp>/outgoing/<new uuid>; nothing is made yet.
  BWOutgoingFiles();
  // Removes the staging folder and everything staged below it.
  ~BWOutgoingFiles();
  BWOutgoingFiles(const BWOutgoingFiles&) = delete;
  BWOutgoingFiles& operator=(const BWOutgoingFiles&) = delete;

  // The objects to send for the paths (relative ones against the working folder), in their
  // order. Hidden names, symbolic links and anything but files and folders inside a staged
  // folder are left out. Empty with the error set when a path is missing, is neither a file
  // nor a folder, or cannot be staged.
  std::vector<BWContentObjectPtr> objectsOfPaths(const std::vector<std::string>& paths,
                                                 std::string* error);

  const std::filesystem::path& stagingFolder() const { return mStaging; }

 private:
  std::filesystem::path mStaging;
  // Paths staged so far; each goes into its own numbered folder so that equal names
  // from different folders do not meet.
  int mStaged = 0;
};
