// The application home and its standard folders:
//   <root>/Documents                      served to browsers; holds received files
//   <root>/Library/Application Support    the database
//   <root>/Library/Caches
//   <root>/Library/Preferences            the user-defaults file
//   <root>/tmp                            private temporary files
// The root is chosen with setRoot (the --home option); by default it is
// $XDG_DATA_HOME/brindlow, or ~/.local/share/brindlow when XDG_DATA_HOME is unset.
#pragma once

#include <filesystem>

namespace platform {

class AppHome {
 public:
  static void setRoot(const std::filesystem::path& root);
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
};

}  // namespace platform
