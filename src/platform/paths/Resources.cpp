/*
 * Resolves the folder the application's data files are read from and finds single files in it. The
 * folder is worked out anew on each call of directory() unless setDirectory has fixed it, and
 * find() builds on that answer. gMutex guards the fixed choice, the one piece of shared state.
 */
#include "platform/paths/Resources.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/files/FileOps.h"

// Where the installed data folder lies from the folder of the installed program; the build
// sets it from the install layout (cmake/Install.cmake).
#ifndef BRINDLOW_DATA_FROM_BIN
#define BRINDLOW_DATA_FROM_BIN "../share/brindlow"
#endif

namespace platform {

namespace {
std::mutex gMutex;
std::optional<std::filesystem::path> gDirectory;

// A slash would reach into another folder, and a NUL would cut the name short where the system
// reads it.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}
}  // namespace

void Resources::setDirectory(const std::filesystem::path& directory) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Made absolute here, so a later change of the working directory does not move it.
  gDirectory = std::filesystem::absolute(directory).lexically_normal();
}

std::filesystem::path Resources::directory() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gDirectory) return *gDirectory;
  const char* fromEnvironment = std::getenv("BRINDLOW_RESOURCES");
  // An empty value counts as unset.
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "resources";
  return besideProgram(executable);
}

std::filesystem::path Resources::besideProgram(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  bool isDir = false;
  if (files::fileExists(folder / "resources", &isDir) && isDir) return folder / "resources";
  // From /usr/bin the default gives /usr/share/brindlow. This is worked out on the text alone; the
  // folder need not exist.
  return (folder / BRINDLOW_DATA_FROM_BIN).lexically_normal();
}

std::optional<std::filesystem::path> Resources::find(const std::string& name,
                                                     const std::string& type) {
  std::string fileName = type.empty() ? name : name + "." + type;
  // The bare name is tested too: an empty one with type "png" would pass as ".png".
  if (!plainName(fileName) || !plainName(name)) return std::nullopt;
  std::filesystem::path base = directory();
  for (const auto& candidate : {base / fileName, base / "images" / fileName}) {
    bool isDir = false;
    if (files::fileExists(candidate, &isDir) && !isDir) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
