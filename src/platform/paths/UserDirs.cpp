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
    std::size_t at = key.size();
    // "$HOME" stands for the home as the whole first component only ("$HOMER" is no home).
    const bool inHome = line.compare(at, 5, "$HOME") == 0 &&
                        (line.size() == at + 5 || line[at + 5] == '/' || line[at + 5] == '"');
    if (inHome) at += 5;
    // The rest is quoted as the shell reads it: a backslash keeps the character after it.
    std::string value;
    bool closed = false;
    for (; at < line.size(); ++at) {
      char c = line[at];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && at + 1 < line.size()) c = line[++at];
      value.push_back(c);
    }
    // A NUL would end the name where the system reads it: another folder.
    if (!closed || value.find('\0') != std::string::npos) return std::nullopt;
    if (inHome) {
      if (!home) return std::nullopt;
      value = *home + value;
    }
    if (value.empty() || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace platform
