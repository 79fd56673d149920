#include "platform/paths/UserDirs.h"

#include <fstream>

namespace platform {

std::optional<std::filesystem::path> userDirsFolder(const std::filesystem::path& file,
                                                    const std::string& name,
                                                    const std::optional<std::string>& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_" + name + "_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const auto quote = value.find('"');
    if (quote == std::string::npos) return std::nullopt;
    value.resize(quote);
    if (value.rfind("$HOME", 0) == 0) {
      if (!home) return std::nullopt;
      value = *home + value.substr(5);
    }
    if (value.empty() || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace platform
