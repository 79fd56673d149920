/*
 * Decides whether a received item still has to be imported, and hands it to the importer if so.
 * earlier reads the catalogue row and checks that the asset or file it names is really there; file
 * acts on that answer. Calls into the importer are made one at a time under the importer's own
 * lock.
 */
#include "app/library/BWReceivedFiling.h"

#include <mutex>

#include "app/content/BWFileManager.h"
#include "core/content/ContentType.h"

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the rest of the path.
bool BWReceivedFiling::isAssetUrl(const std::string& path) {
  return path.rfind("assets-library://", 0) == 0;
}

std::optional<BWReceivedFiling::Earlier> BWReceivedFiling::earlier(const BWRecord& view,
                                                                   const std::string& itemId) {
  const BWItemRowPtr row = BWContentAgent().contentItemByIdWithContentTypeAndSourceId(
      itemId, BWRecord::contentTypeOfRecord(view), BWRecord::deviceIdOfRecord(view));
  if (!row || !row->itemExist) return std::nullopt;
  Earlier found;
  found.row = *row;
  // A file row names the kind its file holds: a photo sent as a plain file went to the
  // library as well.
  const int32_t kind = row->kind();
  found.inLibrary =
      kind == sdk::content::CONTENT_TYPE_PHOTO || kind == sdk::content::CONTENT_TYPE_VIDEO;
  const std::string path = row->filePath.value_or("");
  if (found.inLibrary) {
    // A photo or video row with a plain file path gets no asset, so it counts as no longer filed
    // and is imported again.
    if (isAssetUrl(path))
      found.asset = BWAssetsLoader::defaultAssetsLoader()->syncLoadALAssetFromUrl(path);
    found.stillFiled = found.asset != nullptr;
  } else {
    found.stillFiled = !path.empty() && BWFileManager::defaultManager().fileExistsAtPath(path);
  }
  return found;
}

bool BWReceivedFiling::file(const BWRecordPtr& view, const std::string& itemId,
                            const std::string& path,
                            const std::function<void(const Earlier&)>& before,
                            BWFileImporter::AppComplete answered) {
  if (!view || !view->getRecord()) return false;
  if (const std::optional<Earlier> found = earlier(*view, itemId)) {
    // Called even when the earlier copy has gone: for a deleted asset the caller hears of the old
    // row, and the import then follows.
    if (before) before(*found);
    if (found->stillFiled) return false;
  }
  auto& importer = BWFileImporter::defaultImporter();
  // Taken after the check and after `before`, so that callback runs without the importer's lock.
  std::lock_guard<std::mutex> lock(importer.lock());
  importer.ImportBWRecordRawItemIdItemPathOnCompletion(view, itemId, path, std::move(answered));
  return true;
}
