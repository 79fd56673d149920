// The desktop's user-dirs file (user-dirs.dirs in the configuration folder): the user's own
// folders, one line each, XDG_<NAME>_DIR="$HOME/..." or an absolute path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The folder the file names on its first XDG_<name>_DIR="..." line, the value read as the
// shell reads it (a backslash keeps the character after it) and a leading "$HOME" component
// replaced by home (a value that begins with it needs one); none without such a line, or
// when its value is unterminated, holds a NUL or is no absolute path.
std::optional<std::filesystem::path> userDirsFolder(const std::filesystem::path& file,
                                                    const std::string& name,
                                                    const std::optional<std::string>& home);

}  // namespace platform
