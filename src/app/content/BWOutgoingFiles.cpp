#include "app/content/BWOutgoingFiles.h"

#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/foundation/BWUtils.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentType.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  const fs::path base = fs::weakly_canonical(folder, ec);
  const std::string text = real.string();
  const std::string prefix = base.string() + "/";
  return text == base.string() || text.compare(0, prefix.size(), prefix) == 0;
}

// Puts a file or folder at the target, as hard links (copies across file systems). Hidden
// names and anything but files and folders are left out. False with the error set.
bool stage(const fs::path& source, const fs::path& target, std::string* error) {
  std::error_code ec;
  auto place = [&](const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path(), ec);
    fs::create_hard_link(from, to, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) *error = "cannot prepare " + from.string() + " for sending: " + ec.message();
    return !ec;
  };
  if (!fs::is_directory(source, ec)) return place(source, target);
  fs::create_directories(target, ec);
  for (auto it = fs::recursive_directory_iterator(source, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), source, ec);
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      fs::create_directories(target / relative, ec);
    } else if (it->is_regular_file(ec)) {
      if (!place(it->path(), target / relative)) return false;
    }
  }
  if (ec && error->empty()) *error = "cannot read " + source.string() + ": " + ec.message();
  return !ec;
}

}  // namespace

BWOutgoingFiles::BWOutgoingFiles()
    : mStaging(platform::AppHome::tmp() / "outgoing" / generateUuid()) {}

BWOutgoingFiles::~BWOutgoingFiles() {
  std::error_code ec;
  fs::remove_all(mStaging, ec);
}

std::vector<BWContentObjectPtr> BWOutgoingFiles::objectsOfPaths(
    const std::vector<std::string>& paths, std::string* error) {
  std::vector<BWContentObjectPtr> objects;
  for (const std::string& given : paths) {
    std::error_code ec;
    fs::path path = fs::absolute(given, ec).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      *error = "no such file or folder: " + given;
      return {};
    }
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      *error = "not a file or folder: " + given;
      return {};
    }
    if (!isInside(path, platform::AppHome::documents()) &&
        !isInside(path, platform::AppHome::tmp())) {
      const fs::path target = mStaging / std::to_string(mStaged++) / path.filename();
      if (!stage(path, target, error)) return {};
      path = target;
    }
    const std::string text = path.string();
    if (fs::is_directory(status)) {
      auto folder = std::make_shared<BWFolder>();
      folder->setFilePath(text);
      objects.push_back(folder);
    } else {
      // A file is named by its stored path ("NSDocumentDirectory:/..." and the like), as
      // the file browser names it.
      const std::string stored = BWUtils::relativePath(text);
      auto item = BWFileItem::initWithFilePath(stored.empty() ? text : stored);
      const auto kind = sdk::content::contentTypeFromExtension(BWUtils::pathExtension(text));
      item->setData1(BWUtils::contentTypeToNSString(kind));
      objects.push_back(item);
    }
  }
  return objects;
}
