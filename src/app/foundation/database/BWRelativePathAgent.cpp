/*
 * Translates between absolute paths and a stored form that names a base folder by a prefix, and
 * rewrites table rows still holding the absolute text. relativePath and absolutePath only work on
 * text and the current folders. The two update methods share migrate, which calls relativePath and
 * touches the database only when the text changed. Each statement handed to migrate must take the
 * new path first and the old one second.
 */
#include "app/foundation/database/BWRelativePathAgent.h"

#include <filesystem>
#include <vector>

#include "app/foundation/database/BWDatabaseAgent.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;

namespace {

const std::string kDocuments = "NSDocumentDirectory:";
const std::string kTemporary = "NSTemporaryDirectory:";
const std::string kApplication = "NSApplicationDirectory:";

// "a/b.jpg" under Documents becomes "NSDocumentDirectory:/a/b.jpg"; the folder itself is the bare
// prefix, with no slash after it.
std::string joinStored(const std::string& base, const fs::path& rest) {
  std::string text = rest.generic_string();
  if (text.empty() || text == ".") return base;
  return base + "/" + text;
}

std::optional<std::string> migrate(const std::optional<std::string>& path,
                                   const std::vector<std::string>& statements) {
  if (!path) return path;
  std::string stored = BWRelativePathAgent::relativePath(*path);
  // Equal text means the path is already stored or lies elsewhere, so this return spares the
  // database thread any work.
  if (stored == *path) return path;
  BWDatabaseAgent::databaseAgent().syncExecuteBlock([&] {
    BWDatabaseConnection* db = BWDatabaseAgent::sharedDatabase();
    if (!db) return;
    db->inTransaction([&] {
      // Each rewrite stands alone: a table that does not exist yet or a row that would collide
      // with an existing one leaves that statement undone and the others applied.
      for (const std::string& statement : statements) db->executeUpdate(statement, {stored, *path});
      return true;
    });
  });
  return stored;
}

}  // namespace

std::optional<std::string> BWRelativePathAgent::updateFilePathToRelative(
    const std::optional<std::string>& path) {
  return migrate(path, {"UPDATE item SET file_path = ? WHERE file_path = ?",
                        "UPDATE media SET file_path = ? WHERE file_path = ?",
                        "UPDATE save SET file_path = ? WHERE file_path = ?"});
}

std::optional<std::string> BWRelativePathAgent::updateThumbilePathToRelative(
    const std::optional<std::string>& path) {
  return migrate(path, {"UPDATE item SET thumbnail_path = ? WHERE thumbnail_path = ?",
                        "UPDATE media SET thumb_path = ? WHERE thumb_path = ?"});
}

std::string BWRelativePathAgent::relativePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  // Documents first: it may lie outside the home (the user's download folder).
  const std::pair<const std::string&, fs::path> bases[] = {
      {kDocuments, platform::AppHome::documents()},
      {kTemporary, platform::AppHome::tmp()},
  };
  for (const auto& [stored, folder] : bases) {
    if (path == folder.generic_string()) return joinStored(stored, {});
    // The closing slash keeps a sibling out: "/home/Documents2/a" must not count as being below
    // "/home/Documents".
    const std::string prefix = folder.generic_string() + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    // Normalising makes "a/../b.jpg" and "b.jpg" the same stored text. A ".." still in front
    // afterwards means the path leaves the folder, so it stays absolute.
    fs::path below = fs::path(path.substr(prefix.size())).lexically_normal();
    if (!below.empty() && *below.begin() == "..") return path;
    return joinStored(stored, below);
  }
  // The home comes last because it is the widest base: tried earlier, it would claim files of a
  // Documents or tmp folder inside it.
  fs::path root = platform::AppHome::root();
  std::string prefix = root.generic_string() + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  fs::path rest = fs::path(path.substr(prefix.size())).lexically_normal();
  auto first = rest.begin();
  // An empty rest is the home folder written with a closing slash; it stays unchanged.
  if (first == rest.end() || *first == "..") return path;
  return joinStored(kApplication, rest);
}

std::string BWRelativePathAgent::absolutePath(const std::string& path) {
  struct Base {
    const std::string& prefix;
    fs::path folder;
  };
  // The prefixes differ from each other, so the order does not matter here, unlike in
  // relativePath.
  for (const Base& base : {Base{kDocuments, platform::AppHome::documents()},
                           Base{kTemporary, platform::AppHome::tmp()},
                           Base{kApplication, platform::AppHome::root()}}) {
    if (path.compare(0, base.prefix.size(), base.prefix) != 0) continue;
    // Leading slashes have to go, because joining a folder with "/a.jpg" through fs::path would
    // drop the folder and give "/a.jpg".
    std::string rest = path.substr(base.prefix.size());
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest.empty() ? base.folder.string() : (base.folder / rest).string();
  }
  return path;
}
