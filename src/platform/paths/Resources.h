// The application's resources folder (strings tables, images, web files, scripts),
// installed beside the binary as "resources". Chosen, in order, by setDirectory, the
// environment variable BRINDLOW_RESOURCES, or the folder "resources" next to the running
// executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class Resources {
 public:
  static void setDirectory(const std::filesystem::path& directory);
  static std::filesystem::path directory();
  // The file "<name>.<type>" (just "<name>" when type is empty) in the resources folder
  // or its "images" folder; nullopt when missing or when the name is not one plain file
  // name (no separators, not "." or "..").
  static std::optional<std::filesystem::path> find(const std::string& name,
                                                   const std::string& type);
};

}  // namespace platform
