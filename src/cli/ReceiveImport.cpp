#include "cli/ReceiveImport.h"

#include <json/json.h>

#include "app/cloud/BWConfig.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWFileImporter.h"
#include "app/library/BWMediaSaveService.h"
#include "cli/CliOutput.h"
#include "cli/CliRuntime.h"

namespace brindlow::cli {

namespace {

constexpr double kDrainPoll = 0.05;  // seconds between looks at the save queue

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether an item received before is still where it was filed: its asset in the photo
// library, or its file.
bool stillFiled(const BWItemRow& row) {
  const int32_t kind = row.kind();
  const std::string path = row.filePath.value_or("");
  if (kind == 1 || kind == 2) {
    return startsWith(path, "assets-library://") &&
           BWAssetsLoader::defaultAssetsLoader()->syncLoadALAssetFromUrl(path) != nullptr;
  }
  const std::string absolute = BWUtils::absolutePath(path);
  return !absolute.empty() && BWFileManager::defaultManager().fileExistsAtPath(absolute);
}

}  // namespace

ReceiveImport::ReceiveImport(CliRuntime& runtime)
    : mRuntime(runtime),
      mQueue(BWThreadUtils::serialQueue("brindlow.receive.import")) {}

void ReceiveImport::start() {
  auto& importer = BWFileImporter::defaultImporter();
  const bool on = BWConfig::defaultConfig()->autoImport();
  importer.setAutoImportPhoto(on);
  importer.setAutoImportVideo(on);
  // Saves an earlier run left pending go on first.
  BWMediaSaveService::defaultSaveService()->loadHistoryToSave();
}

void ReceiveImport::itemCompleted(const BWRecordPtr& view, const std::string& itemId,
                                  const std::string& path) {
  if (!view || !view->getRecord()) return;
  ++mPending;
  auto self = shared_from_this();
  const bool queued = mQueue->async([self, view, itemId, path] {
    self->importItem(view, itemId, path);
    --self->mPending;
  });
  // Refused only while the dispatcher shuts down: nothing is pending then.
  if (!queued) --mPending;
}

void ReceiveImport::importItem(const BWRecordPtr& view, const std::string& itemId,
                               const std::string& path) {
  const int32_t type = BWRecord::contentTypeOfRecord(*view);
  // An item received before and still filed is not imported again.
  if (auto row = BWContentAgent().contentItemByIdWithContentTypeAndSourceId(
          itemId, type, BWRecord::deviceIdOfRecord(*view));
      row && row->itemExist && stillFiled(*row)) {
    return;
  }
  auto self = shared_from_this();
  auto& importer = BWFileImporter::defaultImporter();
  std::lock_guard<std::mutex> lock(importer.lock());
  importer.ImportBWRecordRawItemIdItemPathOnCompletion(
      view, itemId, path,
      [self, view, itemId](bool success, int32_t answeredType, const std::optional<std::string>& where,
                           const BWContentItemPtr&) {
        self->report(view, itemId, success, answeredType, where);
      });
}

void ReceiveImport::report(const BWRecordPtr& view, const std::string& itemId, bool success,
                           int32_t type, const std::optional<std::string>& path) {
  const std::string record = view->getRecord()->getUniqueId();
  std::optional<std::string> shown;
  if (path) shown = startsWith(*path, "assets-library://") ? *path : BWUtils::absolutePath(*path);
  auto self = shared_from_this();
  mRuntime.post([self, record, itemId, success, type, shown] {
    Json::Value fields(Json::objectValue);
    fields["record"] = record;
    fields["item_id"] = itemId;
    fields["success"] = success;
    fields["type"] = type;
    fields["path"] = shown ? Json::Value(*shown) : Json::Value(Json::nullValue);
    const std::string kind = BWUtils::contentTypeToNSString(type);
    std::string text = success ? "imported " + kind : "not imported (" + kind + ")";
    if (shown) text += success ? ": " + *shown : ", kept at " + *shown;
    self->mRuntime.out().event("import", fields, text);
  });
}

void ReceiveImport::drain(std::optional<std::chrono::steady_clock::time_point> deadline,
                          std::function<void()> done) {
  const bool idle = mPending.load() == 0 && BWMediaSaveService::defaultSaveService()->isIdle();
  if (idle || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
    // Answers already handed to the main loop are written before the run ends.
    mRuntime.post(std::move(done));
    return;
  }
  auto self = shared_from_this();
  mRuntime.after(kDrainPoll, [self, deadline, done = std::move(done)]() mutable {
    self->drain(deadline, std::move(done));
  });
}

}  // namespace brindlow::cli
