#include "platform/paths/AppHome.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

namespace platform {

namespace {
std::mutex gMutex;
std::optional<std::filesystem::path> gRoot;
}  // namespace

std::filesystem::path AppHome::defaultRoot(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && *xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute()) {
    return std::filesystem::path(xdgDataHome) / "brindlow";
  }
  std::filesystem::path base = home && *home ? std::filesystem::path(home) : std::filesystem::path("/tmp");
  return base / ".local" / "share" / "brindlow";
}

void AppHome::setRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::filesystem::path normal = std::filesystem::absolute(root).lexically_normal();
  if (normal.filename().empty() && normal.has_parent_path()) normal = normal.parent_path();
  gRoot = normal;
}

std::filesystem::path AppHome::root() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gRoot) gRoot = defaultRoot(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  return *gRoot;
}

std::filesystem::path AppHome::documents() { return root() / "Documents"; }
std::filesystem::path AppHome::library() { return root() / "Library"; }
std::filesystem::path AppHome::applicationSupport() { return library() / "Application Support"; }
std::filesystem::path AppHome::caches() { return library() / "Caches"; }
std::filesystem::path AppHome::preferences() { return library() / "Preferences"; }
std::filesystem::path AppHome::tmp() { return root() / "tmp"; }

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
