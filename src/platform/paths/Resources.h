// The application's resources folder (strings tables, images, web files, scripts). Chosen, in
// order, by setDirectory, the environment variable BRINDLOW_RESOURCES, or the place it has
// beside the running program: "resources" next to it in the build tree, else the program's
// data folder where it is installed (share/brindlow of its prefix, as bin/brindlow finds it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class Resources {
 public:
  static void setDirectory(const std::filesystem::path& directory);
  static std::filesystem::path directory();
  // The resources folder of the program at `program` (its real path): "resources" beside
  // it when that is a folder, else the installed data folder relative to it
  // (BRINDLOW_DATA_FROM_BIN, "../share/brindlow" by default).
  static std::filesystem::path besideProgram(const std::filesystem::path& program);
  // The file "<name>.<type>" (just "<name>" when type is empty) in the resources folder
  // or its "images" folder; nullopt when missing or when the name is not one plain file
  // name (no separators, not "." or "..").
  static std::optional<std::filesystem::path> find(const std::string& name,
                                                   const std::string& type);
};

}  // namespace platform
