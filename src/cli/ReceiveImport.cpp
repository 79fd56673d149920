#include "cli/ReceiveImport.h"

#include <json/json.h>

#include "app/cloud/BWConfig.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWFileImporter.h"
#include "app/library/BWMediaSaveService.h"
#include "app/library/BWReceivedFiling.h"
#include "cli/CliOutput.h"
#include "cli/CliRuntime.h"
#include "cli/RecordFields.h"
#include "core/content/ContentType.h"

namespace brindlow::cli {

namespace {

constexpr int32_t kVideoType = sdk::content::CONTENT_TYPE_VIDEO;
constexpr int32_t kPhotoType = sdk::content::CONTENT_TYPE_PHOTO;
constexpr double kDrainPoll = 0.05;  // seconds between looks at the save queue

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
  // Photos and videos (one or an album of them) move into the photo library, and each of their
  // imports answers: where they land is what their record's result names.
  const int32_t kind = BWRecord::contentTypeOfRecord(*view);
  if ((kind == kPhotoType || kind == kVideoType) && BWConfig::defaultConfig()->autoImport()) {
    std::lock_guard<std::mutex> lock(mMovingLock);
    ++mMoving[view->getRecord()->getUniqueId()].outstanding;
  }
  ++mPending;
  auto self = shared_from_this();
  const std::string record = view->getRecord()->getUniqueId();
  const std::string name = recordName(view->getRecord());
  mRuntime.post([self, record, name] {
    RecordImports& imports = self->mRecords[record];
    ++imports.pending;
    imports.name = name;
  });
  const bool queued = mQueue->async([self, view, itemId, path] {
    self->importItem(view, itemId, path);
    --self->mPending;
  });
  // Refused only while the dispatcher shuts down: nothing is pending then.
  if (!queued) {
    --mPending;
    skipped(record);
  }
}

void ReceiveImport::recordEnded(const BWRecordPtr& view, const std::string& name) {
  if (!view || !view->getRecord()) return;
  auto self = shared_from_this();
  const std::string record = view->getRecord()->getUniqueId();
  mRuntime.post([self, record, name] {
    RecordImports& imports = self->mRecords[record];
    imports.ended = true;
    imports.name = name;
    self->tell(record);
  });
}

void ReceiveImport::skipped(const std::string& record) {
  auto self = shared_from_this();
  mRuntime.post([self, record] {
    --self->mRecords[record].pending;
    self->tell(record);
  });
}

void ReceiveImport::tell(const std::string& record) {
  auto it = mRecords.find(record);
  if (it == mRecords.end()) return;
  RecordImports& imports = it->second;
  if (!imports.ended || imports.pending > 0 || imports.told) return;
  imports.told = true;
  int answers = imports.notImported;
  for (const auto& [kind, count] : imports.imported) answers += count;
  if (answers == 0 || mRuntime.out().json()) return;
  if (answers == 1) {
    mRuntime.out().line(imports.lastText);
    return;
  }
  std::string counts;
  for (const auto& [kind, count] : imports.imported) {
    counts +=
        (counts.empty() ? "" : ", ") + std::to_string(count) + " " + kind + (count == 1 ? "" : "s");
  }
  std::string text = "imported " + imports.name + ": " + (counts.empty() ? "nothing" : counts);
  if (imports.notImported > 0) {
    text += "; " + std::to_string(imports.notImported) + " not imported";
  }
  mRuntime.out().line(text);
}

void ReceiveImport::importItem(const BWRecordPtr& view, const std::string& itemId,
                               const std::string& path) {
  const int32_t type = BWRecord::contentTypeOfRecord(*view);
  const std::string record = view->getRecord()->getUniqueId();
  auto self = shared_from_this();
  // An item received before and still filed is not imported again: it needs no answer, but a
  // photo or video still counts as landed where the library has it.
  auto before = [&](const BWReceivedFiling::Earlier& earlier) {
    if (!earlier.stillFiled) return;
    if (type == kPhotoType || type == kVideoType) {
      const std::string where = shownPath(earlier.row.filePath.value_or(path));
      mRuntime.post([self, record, where] { self->landed(record, where); });
    }
    skipped(record);
  };
  BWReceivedFiling::file(
      view, itemId, path, before,
      [self, view, itemId](bool success, int32_t answeredType,
                           const std::optional<std::string>& where, const BWContentItemPtr&) {
        self->report(view, itemId, success, answeredType, where);
      });
}

void ReceiveImport::report(const BWRecordPtr& view, const std::string& itemId, bool success,
                           int32_t type, const std::optional<std::string>& path) {
  const std::string record = view->getRecord()->getUniqueId();
  const int32_t recordKind = BWRecord::contentTypeOfRecord(*view);
  const bool moving = recordKind == kPhotoType || recordKind == kVideoType;
  // A photo or video saved into the library is shown where it is now: its album file.
  std::optional<std::string> asset;
  std::optional<std::string> shown;
  if (path) {
    if (BWReceivedFiling::isAssetUrl(*path)) asset = *path;
    shown = shownPath(*path);
  }
  auto self = shared_from_this();
  const std::string name = recordName(view->getRecord());
  auto answer = [self, record, name, itemId, success, type, shown, asset, moving] {
    Json::Value fields(Json::objectValue);
    fields["record"] = record;
    fields["item_id"] = itemId;
    fields["success"] = success;
    fields["type"] = type;
    fields["path"] = shown ? Json::Value(*shown) : Json::Value(Json::nullValue);
    if (asset) fields["asset"] = *asset;
    if (moving) self->landed(record, shown.value_or(""));
    const std::string kind = BWUtils::contentTypeToNSString(type);
    // Where it went, when it moved; otherwise its name.
    std::string text;
    if (success) {
      text = shown ? "imported " + kind + ": " + *shown : "imported " + name + " (" + kind + ")";
    } else {
      text = "not imported (" + kind + ")" + (shown ? ", kept at " + *shown : ": " + name);
    }
    // As text the record's one line says it (tell); with --json every answer is an event.
    self->mRuntime.out().event("import", fields, "");
    RecordImports& imports = self->mRecords[record];
    --imports.pending;
    if (success) {
      ++imports.imported[kind];
    } else {
      ++imports.notImported;
    }
    imports.lastText = text;
    self->tell(record);
  };
  // The save queue hands its answers to the main loop before the item leaves the queue, so
  // that a drain that finds the queue empty finds every answer ahead of its own end. Taken
  // in place here, the answer stays ahead; posted once more it could come after the end and
  // the record's result would name where its items were received, not where they went.
  if (BWThreadUtils::isMainThread()) {
    answer();
  } else {
    mRuntime.post(std::move(answer));
  }
}

std::string ReceiveImport::shownPath(const std::string& path) {
  if (!BWReceivedFiling::isAssetUrl(path)) return BWUtils::absolutePath(path);
  const BWAssetPtr asset = BWAssetsLoader::defaultAssetsLoader()->syncLoadALAssetFromUrl(path);
  if (!asset || !asset->library) return path;
  return (asset->library->root() / asset->asset.relativePath).string();
}

void ReceiveImport::landed(const std::string& record, const std::string& path) {
  Settled settled;
  std::vector<std::string> all;
  {
    std::lock_guard<std::mutex> lock(mMovingLock);
    auto it = mMoving.find(record);
    if (it == mMoving.end()) return;
    if (!path.empty()) it->second.landed.push_back(path);
    if (--it->second.outstanding > 0 || !it->second.watched) return;
    all = std::move(it->second.landed);
    mMoving.erase(it);
    settled = mSettled;
  }
  if (settled) settled(record, std::move(all));
}

std::optional<std::vector<std::string>> ReceiveImport::landedOrWatch(const std::string& record) {
  std::lock_guard<std::mutex> lock(mMovingLock);
  auto it = mMoving.find(record);
  if (it == mMoving.end()) return std::vector<std::string>();
  if (it->second.outstanding > 0) {
    it->second.watched = true;
    return std::nullopt;
  }
  std::vector<std::string> all = std::move(it->second.landed);
  mMoving.erase(it);
  return all;
}

void ReceiveImport::drain(std::optional<std::chrono::steady_clock::time_point> deadline,
                          std::function<void()> done) {
  const bool idle = mPending.load() == 0 && BWMediaSaveService::defaultSaveService()->isIdle();
  if (idle || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
    // Answers already handed to the main loop are written before the run ends; a record
    // that did not end here (cancelled, cut short) still gets its line for what was
    // imported.
    auto self = shared_from_this();
    mRuntime.post([self, done = std::move(done)] {
      for (auto& [record, imports] : self->mRecords) {
        imports.ended = true;
        imports.pending = 0;
        self->tell(record);
      }
      done();
    });
    return;
  }
  auto self = shared_from_this();
  mRuntime.after(kDrainPoll, [self, deadline, done = std::move(done)]() mutable {
    self->drain(deadline, std::move(done));
  });
}

}  // namespace brindlow::cli
