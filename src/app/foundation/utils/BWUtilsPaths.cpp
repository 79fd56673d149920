// Stored paths and the received-files folders.
#include <cerrno>
#include <iterator>
#include <mutex>
#include <vector>

#include "app/foundation/system/BWPickedSources.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/utils/BWUtilsText.h"
#include "core/common/DisplayText.h"
#include "core/common/FileUtils.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "platform/files/FileOps.h"
#include "platform/files/HeldFolder.h"
#include "platform/paths/AppHome.h"

namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

const char* const kTag = "BWUtils";

std::mutex gHookMutex;
std::function<bool()> gAssetAccessCheck;
std::function<void(const std::string&)> gFolderCreated;

struct Base {
  const char* name;
  fs::path (*folder)();
};

const Base kBases[] = {
    {BWUtils::kDocumentBase, &platform::AppHome::documents},
    {BWUtils::kTemporaryBase, &platform::AppHome::tmp},
    {BWUtils::kApplicationBase, &platform::AppHome::root},
};
constexpr std::size_t kBaseCount = std::size(kBases);

// Each base folder held open once it exists: a stored path is checked by one walk below it
// that follows no link, instead of one look at every component by its path.
std::mutex gHeldMutex;
files::HeldFolderPtr gHeld[kBaseCount];

// The base held open at its current path; null when it cannot be opened (missing yet).
files::HeldFolderPtr heldBase(std::size_t index, const fs::path& folder) {
  std::lock_guard<std::mutex> lock(gHeldMutex);
  files::HeldFolderPtr& held = gHeld[index];
  // Another folder now under the base's path (or the base moved to another path) is opened
  // afresh: the walk must start where the path leads now.
  if (!held || held->path() != folder || !held->stillAtPath()) {
    held = files::HeldFolder::open(folder);
  }
  return held;
}

// The components as one relative path.
fs::path joined(const std::vector<std::string>& parts) {
  fs::path relative;
  for (const std::string& part : parts) relative /= part;
  return relative;
}

// Whether the components below the base reach, without leaving it, an entry or a missing
// name. Links below the base are resolved: one that stays inside the base is allowed.
bool staysInBase(std::size_t index, const fs::path& folder, const std::vector<std::string>& parts,
                 const std::string& absolute) {
  if (files::HeldFolderPtr held = heldBase(index, folder)) {
    switch (held->reach(joined(parts))) {
      case files::HeldFolder::Reach::Entry:
      case files::HeldFolder::Reach::Missing:
        return true;
      case files::HeldFolder::Reach::Outside:
        return false;
      case files::HeldFolder::Reach::Link:
      case files::HeldFolder::Reach::Error:
        break;  // where the link leads decides
    }
  }
  return files::isWithin(absolute, folder);
}

// The non-empty components of a "/"-separated text, "." dropped; false when one is "..".
bool components(const std::string& text, std::vector<std::string>* out) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out->push_back(part);
    start = end + 1;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) out += "/" + parts[i];
  return out;
}

// base + "/" + sub as one path component: no doubled or trailing separators.
std::string appendPathComponent(std::string base, const std::string& sub) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= sub.size()) {
    std::size_t end = sub.find('/', start);
    if (end == std::string::npos) end = sub.size();
    if (end > start) parts.push_back(sub.substr(start, end - start));
    start = end + 1;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (const auto& part : parts) base += (base == "/" ? "" : "/") + part;
  return base;
}

// The text when it is one clean folder name (sdk::common::isCleanName), else the fallback.
std::string plainComponent(const std::string& text, const char* fallback) {
  return sdk::common::isCleanName(text) ? text : fallback;
}

// The name of the received-files root; "Received" when the strings table has none.
std::string remoteStoreRootName() {
  std::string name = bwLocalizedText("store_remote");
  return name == "store_remote" ? "Received" : plainComponent(name, "Received");
}

bool haveAssetAccess() {
  std::function<bool()> check;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    check = gAssetAccessCheck;
  }
  return !check || check();
}

}  // namespace

std::string BWUtils::absolutePath(const std::string& path) {
  for (std::size_t index = 0; index < kBaseCount; ++index) {
    const Base& base = kBases[index];
    std::string prefix = base.name;
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = path.substr(prefix.size());
    std::vector<std::string> parts;
    if (rest.find('\0') != std::string::npos || !components(rest, &parts)) {
      LogMgr::warn(kTag, "refused stored path with a parent or NUL component");
      return {};
    }
    fs::path folder = base.folder();
    std::string absolute = folder.string() + join(parts, 0);
    if (!parts.empty() && !staysInBase(index, folder, parts, absolute)) {
      LogMgr::warn(kTag, "refused stored path that leaves its folder through a link");
      return {};
    }
    return absolute;
  }
  if (std::optional<std::string> picked = BWPickedSources::absolutePath(path)) {
    // The usual fate of a sent item's path once the run that picked it has ended.
    if (picked->empty()) LogMgr::debug(kTag, "stored path of nothing picked in this run");
    return *picked;
  }
  return path;
}

namespace {
// The index of the base (Documents or the temporary folder) a stored path names and the
// path below it; false for any other text. (The first two bases: the application folder holds
// both, and is never walked as one.)
bool storedBelowBase(const std::string& stored, std::size_t* index, std::vector<std::string>* parts) {
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string prefix = kBases[i].name;
    if (stored.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = stored.substr(prefix.size());
    if (rest.find('\0') != std::string::npos || !components(rest, parts) || parts->empty()) {
      return false;
    }
    *index = i;
    return true;
  }
  return false;
}
}  // namespace

int BWUtils::renameStoredBelowBase(const std::string& from, const std::string& to) {
  std::size_t fromBase = 0;
  std::size_t toBase = 0;
  std::vector<std::string> fromParts;
  std::vector<std::string> toParts;
  if (!storedBelowBase(from, &fromBase, &fromParts) || !storedBelowBase(to, &toBase, &toParts) ||
      fromBase != toBase) {
    return EINVAL;
  }
  files::HeldFolderPtr held = heldBase(fromBase, kBases[fromBase].folder());
  if (!held) return ENOENT;
  return held->renameBelowNoReplace(joined(fromParts), joined(toParts));
}

int BWUtils::linkStoredBelowBase(int file, const std::string& to) {
  std::size_t index = 0;
  std::vector<std::string> parts;
  if (!storedBelowBase(to, &index, &parts)) return EINVAL;
  files::HeldFolderPtr held = heldBase(index, kBases[index].folder());
  if (!held) return ENOENT;
  return held->linkBelowNoReplace(file, joined(parts));
}

int BWUtils::openStoredBelowBase(const std::string& stored, int flags, unsigned mode,
                                 std::vector<std::string>* below) {
  std::size_t index = 0;
  std::vector<std::string> parts;
  if (!storedBelowBase(stored, &index, &parts)) {
    errno = EINVAL;
    return -1;
  }
  files::HeldFolderPtr held = heldBase(index, kBases[index].folder());
  if (!held) return -1;
  const int fd = held->openBelow(joined(parts), flags, static_cast<mode_t>(mode));
  if (fd >= 0 && below) *below = std::move(parts);
  return fd;
}

std::string BWUtils::relativePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  bool clean = components(path, &parts);
  // Documents first: it may lie outside the home (the user's download folder), and inside
  // the home it is the more specific base.
  for (const Base& base : kBases) {
    std::vector<std::string> baseParts;
    if (!components(base.folder().string(), &baseParts)) continue;
    // Only paths inside a base convert: the folders around them also hold other programs'
    // data, whose paths must stay as they are.
    if (parts.size() < baseParts.size() ||
        !std::equal(baseParts.begin(), baseParts.end(), parts.begin())) {
      continue;
    }
    if (!clean || path.find('\0') != std::string::npos) {
      LogMgr::warn(kTag, "refused path with a parent or NUL component");
      return {};
    }
    std::string stored = std::string(base.name) + join(parts, baseParts.size());
    if (absolutePath(stored).empty()) return {};
    return stored;
  }
  // What the user picked outside the home goes by the name of its pick, never by its path.
  if (clean && path.find('\0') == std::string::npos) {
    if (std::optional<std::string> picked = BWPickedSources::storedPath(path)) return *picked;
  }
  return path;
}

std::string BWUtils::dirOfRoot() { return kDocumentBase; }

std::string BWUtils::dirOfRemoteStoreRoot() {
  return dirBaseSubPath(dirOfRoot(), remoteStoreRootName());
}

std::string BWUtils::dirOfRemoteStoreTemp() { return dirBaseSubPath(dirOfRemoteStoreRoot(), "temp"); }

std::string BWUtils::dirOfRemoteStoreThumbnail() {
  return dirBaseSubPath(dirOfRemoteStoreRoot(), ".thumbnails");
}

std::string BWUtils::dirOfRemoteStoreMedia(int contentType) {
  std::string root = dirOfRemoteStoreRoot();
  std::string typeName = contentTypeToNSString(contentType);
  if ((contentType != 1 && contentType != 2) || haveAssetAccess()) {
    return dirBaseSubPath(root, typeName);
  }
  std::string file = dirBaseSubPath(root, "file");
  std::string unimport =
      dirBaseSubPath(file, plainComponent(bwLocalizedText("unimport"), "unimport"));
  return dirBaseSubPath(unimport, typeName);
}

std::string BWUtils::dirOfSubPath(const std::string& subPath) {
  return dirBaseSubPath(dirOfRemoteStoreRoot(), subPath);
}

std::string BWUtils::dirBaseSubPath(const std::string& base, const std::string& subPath) {
  std::vector<std::string> parts;
  if (!components(subPath, &parts) || subPath.find('\0') != std::string::npos) {
    LogMgr::warn(kTag, "refused sub-path with a parent or NUL component");
    return {};
  }
  std::string joined = appendPathComponent(base, subPath);
  std::string absolute = absolutePath(joined);
  if (absolute.empty()) return {};
  if (!files::isDirectory(absolute)) {
    std::error_code ec;
    if (files::createDirectory(absolute, true, &ec)) {
      std::function<void(const std::string&)> handler;
      {
        std::lock_guard<std::mutex> lock(gHookMutex);
        handler = gFolderCreated;
      }
      if (handler) handler(absolute);
    } else {
      LogMgr::warn(kTag, "cannot create folder: %s", ec.message().c_str());
    }
  }
  return joined;
}

void BWUtils::setAssetAccessCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gAssetAccessCheck = std::move(check);
}

void BWUtils::setFolderCreatedHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gFolderCreated = std::move(handler);
}

void BWUtils::installCorePathConversions() {
  using sdk::common::StringToWString;
  using sdk::common::WStringToString;
  sdk::common::FileUtils::setPathConversions(
      [](const std::wstring& path) { return StringToWString(absolutePath(WStringToString(path))); },
      [](const std::wstring& path) { return StringToWString(relativePath(WStringToString(path))); });
}
