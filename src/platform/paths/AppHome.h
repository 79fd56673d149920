// The application home and its standard folders:
//   <root>/Documents                      served to browsers; holds received files
//   <root>/Library/Application Support    the database
//   <root>/Library/Caches
//   <root>/Library/Preferences            the user-defaults file
//   <root>/tmp                            private temporary files
// The root is chosen with setRoot (the --home option); by default it is
// $XDG_DATA_HOME/brindlow, or ~/.local/share/brindlow when XDG_DATA_HOME is unset.
//
// Documents is where a desktop user looks for what arrived. With a chosen root it is
// <root>/Documents. With the default root it is the "Brindlow" folder of the user's download
// folder (the XDG user dir DOWNLOAD, else ~/Downloads), except when <root>/Documents already
// holds files: then it stays there, so nothing a user has is moved or hidden behind a new place.
#pragma once

#include <filesystem>

namespace platform {

class AppHome {
 public:
  static void setRoot(const std::filesystem::path& root);
  // Puts Documents elsewhere than the rule below says (tests; a later setRoot undoes it).
  static void setDocuments(const std::filesystem::path& documents);
  static std::filesystem::path root();
  static std::filesystem::path documents();
  static std::filesystem::path library();
  static std::filesystem::path applicationSupport();
  static std::filesystem::path caches();
  static std::filesystem::path preferences();
  static std::filesystem::path tmp();
  // Creates the root and every standard folder that is missing; false when one cannot be made.
  static bool ensureFolders();
  // The default root for the given environment values (either may be null).
  static std::filesystem::path defaultRoot(const char* xdgDataHome, const char* home);
  // The user's download folder: XDG_DOWNLOAD_DIR of the user-dirs file (below xdgConfigHome,
  // else ~/.config), "$HOME" expanded, else <home>/Downloads.
  static std::filesystem::path downloadFolder(const char* xdgConfigHome, const char* home);
  // Documents for a default root: <root>/Documents when it holds anything, else
  // <downloads>/Brindlow.
  static std::filesystem::path defaultDocuments(const std::filesystem::path& root,
                                                const std::filesystem::path& downloads);
};

}  // namespace platform
