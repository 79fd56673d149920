#include "app/content/BWLocalFileStore.h"

#include <filesystem>
#include <system_error>

#include "app/foundation/utils/BWUtils.h"

std::string LocalFileStoreImpl::dirOfExportedMusic() { return BWUtils::kTemporaryBase; }

void LocalFileStoreImpl::cleanExportedMusic() {
  const std::string folder = BWUtils::absolutePath(dirOfExportedMusic());
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code ignored;
    // remove_all does not follow links: a link is removed, never what it points to.
    std::filesystem::remove_all(entry.path(), ignored);
  }
}
