/*
 * Takes each named path through the same steps: make it absolute, check what it is, give it a
 * stored name, then count it as a folder or type it as a file. The first path that fails ends the
 * call with an empty list, so the caller gets objects for the whole selection or none.
 */
#include "app/content/BWOutgoingFiles.h"

#include <filesystem>

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/system/BWPickedSources.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/channel/share/FolderNames.h"
#include "core/channel/share/ShareCollection.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentType.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;

namespace {

// Expects real to be canonical already; the folder's links are resolved here so that both sides
// compare alike. The added "/" keeps a sibling out: "/home/Documents2/a" does not start with
// "/home/Documents/".
bool isInside(const fs::path& real, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  const std::string text = real.string();
  const std::string prefix = base.string() + "/";
  return text == base.string() || text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<BWContentObjectPtr> BWOutgoingFiles::objectsOfPaths(
    const std::vector<std::string>& paths, std::string* error) {
  std::vector<BWContentObjectPtr> objects;
  mFolders.clear();
  for (const std::string& given : paths) {
    std::error_code ec;
    fs::path path = fs::absolute(given, ec).lexically_normal();
    // "photos/" normalizes to a path with an empty file name. Dropping the slash gives the folder
    // its name for the facts below, and lets the link test see the link itself and not its target.
    if (path.filename().empty()) path = path.parent_path();
    // A link the user names is followed: its target is what is sent.
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      *error = "no such file or folder: " + given;
      return {};
    }
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      *error = "not a file or folder: " + given;
      return {};
    }
    // Tests the last component without following it. A link is picked even when its target lies
    // inside Documents.
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    const fs::path real = fs::canonical(path, ec);
    std::string stored;
    if (!ec && !link &&
        (isInside(real, platform::AppHome::documents()) ||
         isInside(real, platform::AppHome::tmp()))) {
      stored = BWUtils::relativePath(real.string());
    } else {
      // Also reached when the canonical path could not be resolved. The path is passed as named,
      // with links unresolved.
      stored = BWPickedSources::add(path);
    }
    if (stored.empty()) {
      *error = "cannot read " + given;
      return {};
    }
    if (fs::is_directory(status)) {
      const auto count = sdk::channel::FolderCollection::countFolder(
          sdk::common::StringToWString(BWUtils::absolutePath(stored)));
      if (!count.listed) {
        *error = "cannot read the folder " + given;
        return {};
      }
      // A peer takes no folder of this many files in one offer: said before anything is
      // offered, rather than failing once the receiver has accepted.
      if (count.files >= sdk::channel::kMaxCollectionItems) {
        *error = given + " holds " + std::to_string(count.files) + " files; a folder of " +
                 std::to_string(sdk::channel::kMaxCollectionItems) +
                 " files or more cannot be sent in one piece: send its subfolders instead";
        return {};
      }
      const int64_t badNames = sdk::channel::countNamesNotUtf8(
          sdk::common::StringToWString(BWUtils::absolutePath(stored)));
      // Recorded only after the checks above, so a refused folder leaves no facts.
      mFolders.push_back(FolderFacts{path.filename().string(), count.files, count.bytes,
                                     count.hidden, count.links, count.other, badNames});
      auto folder = std::make_shared<BWFolder>();
      folder->setFilePath(stored);
      objects.push_back(folder);
    } else {
      // A file is named by its stored path ("NSDocumentDirectory:/..." and the like), as
      // the file browser names it.
      auto item = BWFileItem::initWithFilePath(stored);
      // The kind comes from the extension alone; the file is not opened for it.
      const auto kind = sdk::content::contentTypeFromExtension(BWPathExtension(stored));
      item->setData1(BWUtils::contentTypeToNSString(kind));
      objects.push_back(item);
    }
  }
  return objects;
}
