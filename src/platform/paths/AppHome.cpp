/*
 * Decides where the program keeps its data: a root folder, the Library and tmp folders below it,
 * and a Documents folder that may lie elsewhere. Root and Documents are worked out from the
 * environment on first use and then kept, unless a setter has fixed them before. Setting the root
 * forgets the Documents folder, so a caller that sets both must set the root first.
 */
#include "platform/paths/AppHome.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/paths/UserDirs.h"

namespace platform {

namespace {
// Guards the three variables below. It is not recursive, so no function may call another that
// locks it while holding it.
std::mutex gMutex;
std::optional<std::filesystem::path> gRoot;
std::optional<std::filesystem::path> gDocuments;
// Once true it stays so, and Documents then defaults to a folder below the root without a look at
// the download folder.
bool gChosenRoot = false;

std::filesystem::path homeFolder(const char* home) {
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/tmp");
}

// Normalising keeps a final slash as an empty filename: "/home/a/x/" becomes "/home/a/x", while
// "/" stays as it is.
std::filesystem::path withoutTrailingSlash(const std::filesystem::path& p) {
  std::filesystem::path normal = p.lexically_normal();
  if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs file ("$HOME/..." or absolute), if usable.
std::optional<std::filesystem::path> userDirsDownload(const std::filesystem::path& file,
                                                      const char* home) {
  const auto value = userDirsFolder(
      file, "DOWNLOAD", home && *home ? std::optional<std::string>(home) : std::nullopt);
  if (!value) return std::nullopt;
  // The home itself means the user switched the download folder off: the fallback serves.
  const std::filesystem::path dir = withoutTrailingSlash(*value);
  // Both sides are normalised, so "/home/a/" and "/home/a" compare equal.
  if (home && dir == withoutTrailingSlash(home)) return std::nullopt;
  return dir;
}

}  // namespace

// An empty or relative XDG_CONFIG_HOME counts as unset, and ".config" in the home is read instead.
std::filesystem::path AppHome::downloadFolder(const char* xdgConfigHome, const char* home) {
  std::filesystem::path config =
      xdgConfigHome && *xdgConfigHome && std::filesystem::path(xdgConfigHome).is_absolute()
          ? std::filesystem::path(xdgConfigHome)
          : homeFolder(home) / ".config";
  if (auto dir = userDirsDownload(config / "user-dirs.dirs", home)) return *dir;
  return homeFolder(home) / "Downloads";
}

std::filesystem::path AppHome::defaultDocuments(const std::filesystem::path& root,
                                                const std::filesystem::path& downloads) {
  const std::filesystem::path inHome = root / "Documents";
  std::error_code ec;
  // The error_code forms do not throw here: a folder that cannot be listed gives the end iterator
  // and so counts as empty, like a missing one.
  if (std::filesystem::is_directory(inHome, ec) &&
      std::filesystem::directory_iterator(inHome, ec) != std::filesystem::directory_iterator()) {
    return inHome;
  }
  return downloads / "Brindlow";
}

// With no usable XDG_DATA_HOME and the home "/home/a" this gives "/home/a/.local/share/brindlow".
std::filesystem::path AppHome::defaultRoot(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute()) {
    return std::filesystem::path(xdgDataHome) / "brindlow";
  }
  return homeFolder(home) / ".local" / "share" / "brindlow";
}

void AppHome::setRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::filesystem::path normal = std::filesystem::absolute(root).lexically_normal();
  if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
  gRoot = normal;
  gChosenRoot = true;
  // A folder derived from the former root must not outlive it; the next documents() call decides
  // anew.
  gDocuments.reset();
}

void AppHome::setDocuments(const std::filesystem::path& documents) {
  std::lock_guard<std::mutex> lock(gMutex);
  gDocuments = std::filesystem::absolute(documents).lexically_normal();
}

std::filesystem::path AppHome::root() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gRoot) gRoot = defaultRoot(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  return *gRoot;
}

std::filesystem::path AppHome::documents() {
  // Fetched before the lock is taken, since root() locks the same mutex and would deadlock.
  const std::filesystem::path home = root();
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gDocuments) {
    // Decided once per run: a folder that fills up later does not move Documents under a
    // running program.
    gDocuments = gChosenRoot ? home / "Documents"
                             : defaultDocuments(home, downloadFolder(std::getenv("XDG_CONFIG_HOME"),
                                                                     std::getenv("HOME")));
  }
  return *gDocuments;
}
std::filesystem::path AppHome::library() { return root() / "Library"; }
std::filesystem::path AppHome::applicationSupport() { return library() / "Application Support"; }
std::filesystem::path AppHome::caches() { return library() / "Caches"; }
std::filesystem::path AppHome::preferences() { return library() / "Preferences"; }
std::filesystem::path AppHome::tmp() { return root() / "tmp"; }

// Goes on after a failure, so one bad folder does not keep the others from being created. An
// existing folder is no error.
bool AppHome::ensureFolders() {
  bool ok = true;
  for (const auto& dir : {documents(), applicationSupport(), caches(), preferences(), tmp()}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) ok = false;
  }
  return ok;
}

}  // namespace platform
