/*
 * Keeps an in-memory registry of picked files and folders and translates between real paths and
 * stored paths of the form kBase, token, "/", name. add records a pick and returns its stored
 * path; absolutePath and storedPath then translate in either direction, and holdsRealPath tells
 * whether a real path is covered by a pick. The lookups share the registry's lock, while add and
 * clear take it exclusively. A stored path resolves only while its pick is registered.
 */
#include "app/foundation/system/BWPickedSources.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "app/foundation/text/BWString.h"
#include "core/common/Log.h"

namespace fs = std::filesystem;

namespace {

const char* const kTag = "BWPickedSources";
// Hex digits of the folder digest kept in a name: enough that two folders of one device never
// meet, short enough to keep ids and history rows small.
constexpr std::size_t kTokenDigits = 16;

// The name a pick was given is the key in the map, and it can differ from the target's last
// component when a link was picked.
struct Pick {
  fs::path target;  // real path of what is read
  bool folder = false;
};

// The picks of one folder, by the name each was given.
struct PickedFolder {
  std::map<std::string, Pick> picks;
};

struct Registry {
  std::shared_mutex lock;
  std::map<std::string, PickedFolder> folders;  // by token
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Whether the path is the folder or below it (by whole components).
bool isAtOrBelow(const std::string& path, const std::string& folder, bool* below) {
  if (path == folder) {
    *below = false;
    return true;
  }
  // The added slash keeps "/home/ab" from counting as below "/home/a"; the root already ends in
  // one.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  *below = true;
  return true;
}

}  // namespace

std::string BWPickedSources::add(const fs::path& path) {
  std::error_code ec;
  // Resolving the parent first gives one token to a folder however its path was spelled, so
  // picking the same entry again yields the same stored path.
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return {};
  const std::string name = path.filename().string();
  // absolutePath skips "." and refuses "..", so such names could not be resolved later.
  if (name.empty() || name == "." || name == "..") return {};
  const fs::path target = fs::canonical(path, ec);
  if (ec) return {};
  const bool folder = fs::is_directory(target, ec);
  const std::optional<std::string> digest = BWString::stringOfMD5(parent.string());
  if (!digest || digest->size() < kTokenDigits) return {};
  const std::string token = digest->substr(0, kTokenDigits);
  Registry& r = registry();
  std::unique_lock lock(r.lock);
  // Picking the same name in the same folder again replaces the earlier entry.
  r.folders[token].picks[name] = Pick{target, folder};
  return std::string(kBase) + token + "/" + name;
}

// Has three outcomes callers must tell apart: nullopt for a path that does not start with kBase,
// an empty string for one that does but cannot be resolved, otherwise the real path.
std::optional<std::string> BWPickedSources::absolutePath(const std::string& stored) {
  const std::size_t baseLength = std::char_traits<char>::length(kBase);
  if (stored.compare(0, baseLength, kBase) != 0) return std::nullopt;
  // File calls taking C strings would stop at the NUL and use a different path from the one
  // checked here.
  if (stored.find('\0') != std::string::npos) return std::string();
  std::vector<std::string> parts;
  // Empty and "." components are dropped, so "tok//a/./b" after the base gives tok, a, b.
  for (std::size_t start = baseLength; start <= stored.size();) {
    std::size_t end = stored.find('/', start);
    if (end == std::string::npos) end = stored.size();
    std::string part = stored.substr(start, end - start);
    if (part == "..") return std::string();
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.size() < 2) return std::string();
  Pick pick;
  {
    // The pick is copied out, so the lock is free before the path is built and a concurrent clear
    // cannot invalidate it.
    Registry& r = registry();
    std::shared_lock lock(r.lock);
    auto folder = r.folders.find(parts[0]);
    if (folder == r.folders.end()) return std::string();
    auto found = folder->second.picks.find(parts[1]);
    if (found == folder->second.picks.end()) return std::string();
    pick = found->second;
  }
  if (parts.size() == 2) return pick.target.string();
  // A picked file has nothing below it.
  if (!pick.folder) return std::string();
  fs::path absolute = pick.target;
  // Joined by name only: the disk is not consulted, so the result need not exist.
  for (std::size_t i = 2; i < parts.size(); ++i) absolute /= parts[i];
  return absolute.string();
}

std::optional<std::string> BWPickedSources::storedPath(const std::string& absolute) {
  if (absolute.empty() || absolute[0] != '/') return std::nullopt;
  // Removes "." and ".." as text without resolving links, so a path leading through a link may not
  // match a target, which is a real path.
  const std::string path = fs::path(absolute).lexically_normal().string();
  Registry& r = registry();
  std::shared_lock lock(r.lock);
  // The nearest pick wins when one lies inside another.
  std::optional<std::string> best;
  std::size_t bestLength = 0;
  for (const auto& [token, folder] : r.folders) {
    for (const auto& [name, pick] : folder.picks) {
      const std::string target = pick.target.string();
      bool below = false;
      if (!isAtOrBelow(path, target, &below) || (below && !pick.folder)) continue;
      if (best && target.size() <= bestLength) continue;
      // With /a and /a/b picked, /a/b/c matches both; the longer target wins and "/c" is appended
      // to its stored form.
      best = std::string(kBase) + token + "/" + name + path.substr(target.size());
      bestLength = target.size();
    }
  }
  return best;
}

// Compares text only, so the caller must pass a path that is already resolved.
bool BWPickedSources::holdsRealPath(const fs::path& real) {
  const std::string path = real.string();
  Registry& r = registry();
  std::shared_lock lock(r.lock);
  for (const auto& [token, folder] : r.folders) {
    for (const auto& [name, pick] : folder.picks) {
      const std::string target = pick.target.string();
      bool below = false;
      if (!isAtOrBelow(path, target, &below)) continue;
      // An exact match decides at once: true for a picked file, false for a picked folder itself.
      if (!below) return !pick.folder;
      if (!pick.folder) continue;
      // Hidden entries of a picked folder are never part of what it offers.
      bool hidden = false;
      // Only the part below the target is examined, so a folder that is itself hidden can be
      // picked. For target /a, the path /a/.b/c has the hidden component ".b".
      for (const fs::path& part : fs::path(path.substr(target.size()))) {
        const std::string text = part.string();
        if (!text.empty() && text[0] == '.') hidden = true;
      }
      // A hidden match does not end the search, since another pick such as /a/.b may still hold
      // the path.
      if (!hidden) return true;
    }
  }
  LogMgr::debug(kTag, "%s is not below a pick", path.c_str());
  return false;
}

// Stored paths handed out earlier resolve to an empty string until their picks are added again.
void BWPickedSources::clear() {
  Registry& r = registry();
  std::unique_lock lock(r.lock);
  r.folders.clear();
}
