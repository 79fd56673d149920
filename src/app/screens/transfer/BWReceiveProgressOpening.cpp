// The receive screen's work on what arrived: the automatic import of every stored item, the
// opening of completed records, the import of one contact on command and the unpacking of
// received archives.
//
// Imports and unpacking run on background jobs; every change they make to the screen's records,
// to the imported assets and to the views is handed back to the main loop.
#include <atomic>
#include <filesystem>

#include "app/cloud/BWConfig.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWArchiveUnpacker.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWMediaSaveService.h"
#include "app/library/BWReceivedFiling.h"
#include "app/media/BWMusicPlayList.h"
#include "app/screens/transfer/BWPersonViewController.h"
#include "app/screens/transfer/BWReceiveProgressController.h"
#include "app/screens/transfer/BWTransferSharing.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/screens/viewers/BWViewAlbumControllerInput.h"
#include "app/ui/base/BWViewCategories.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "app/ui/dialogs/AlertView.h"
#include "core/channel/share/ShareRecord.h"
#include "core/common/DisplayText.h"
#include "core/content/ContentType.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;
namespace fs = std::filesystem;
using sdk::content::CONTENT_TYPE_CONTACT;
using sdk::content::CONTENT_TYPE_FILE;
using sdk::content::CONTENT_TYPE_MUSIC;
using sdk::content::CONTENT_TYPE_PHOTO;
using sdk::content::CONTENT_TYPE_VIDEO;

namespace {

// The music alert is shown once per process.
std::atomic<bool> gMusicAlertShown{false};

// The file of a library asset.
std::optional<std::string> assetFile(const BWAssetPtr& asset) {
  // Yields nothing when the asset, its library or its relative path is missing, so callers can
  // chain value_or on it. The path is only joined from library root and relative path; whether the
  // file is on disk is not checked here.
  if (!asset || !asset->library || asset->asset.relativePath.empty()) return std::nullopt;
  return (asset->library->root() / asset->asset.relativePath).string();
}

void plainAlert(const std::string& message) {
  auto alert = std::make_shared<ui::Alert>("", message);
  alert->addAction({BWLocalizedString("ok"), ui::AlertActionStyle::Cancel, {}});
  alert->show();
}

// Just two answers are possible: an asset of any kind other than Video counts as a photo.
int32_t assetContentType(const BWAsset& asset) {
  return asset.asset.kind == platform::photos::AssetKind::Video ? CONTENT_TYPE_VIDEO
                                                                : CONTENT_TYPE_PHOTO;
}

// Record, archive and item names pass through here before they go into a toast, an alert or a
// viewer title.
std::string shownName(const std::string& name) { return sdk::common::escapeForDisplay(name); }

}  // namespace

// An empty result means that no import noted an asset under this history id. Callers turn that
// into a null pointer, which assetFile in turn reads as "no file", so the missing entry needs no
// check of its own.
std::optional<BWAssetPtr> BWReceiveProgressController::importedAsset(
    const std::string& historyId) const {
  auto it = mImportedAssets.find(historyId);
  if (it == mImportedAssets.end()) return std::nullopt;
  return it->second;
}

void BWReceiveProgressController::importShareRecordContentIdReceivedRawFile(
    const BWRecordPtr& record, const std::string& contentId, const std::string& path) {
  // Nothing is filed and no completion follows for a record without its underlying share record.
  if (!record || !record->getRecord()) return;
  const int32_t kind = BWRecord::recordTypeOfRecord(*record);
  const std::string historyId = BWRecord::historyIdOfRecord(*record);
  // The jobs hold the screen weakly, so a long import does not keep a closed screen alive; each
  // step on the main loop must lock it again.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Marks the listed record's received item on the main loop.
  auto markImported = [weak, historyId, record](bool imported, std::optional<std::string> itemPath,
                                                std::optional<BWAssetPtr> asset) {
    // All values are captured by copy because this runs after the caller has gone on. The row is
    // looked up afresh by history id, since the list may hold another object for the same item. If
    // the screen is gone or the row is no longer listed, the record itself takes the mark.
    BWThreadUtils::mainAsyncRun([weak, historyId, record, imported, itemPath, asset] {
      auto self = std::static_pointer_cast<BWReceiveProgressController>(weak.lock());
      auto row = self ? self->getRecordByHistoryId(historyId) : nullptr;
      if (!row) row = record;
      if (auto received = row->receivedItem()) {
        received->setImported(imported);
        if (itemPath) received->setImportedFilePath(*itemPath);
      }
      // The asset map and the table belong to the screen, so this part needs it alive. Both the
      // optional and the pointer inside it are tested, as either may be empty.
      if (self && asset && *asset) {
        self->mImportedAssets[historyId] = *asset;
        row->setThumbnail(BWAssetItem(*asset, assetContentType(**asset)).thumbnail());
        if (auto ip = self->indexPathByShareRecord(*row))
          self->tableView->reloadRowsAtIndexPaths({*ip});
      }
    });
  };

  // Received before: the listed item shows where that receive filed it (an item still filed
  // is not filed again; one whose asset left the library is filed anew).
  auto before = [&](const BWReceivedFiling::Earlier& earlier) {
    // This callback holds the function's locals by reference, so it may be called only while this
    // function is still running. markImported by contrast owns copies and can finish later.
    if (kind != 0) return;
    // The flag is false in just one case: inLibrary is true and stillFiled is false, meaning the
    // asset has left the library and will be filed again. With stillFiled true, or with an item
    // that was not in the library, it is true.
    markImported(earlier.stillFiled || !earlier.inLibrary, earlier.row.filePath,
                 earlier.asset ? std::optional<BWAssetPtr>(earlier.asset) : std::nullopt);
  };
  // The completion hops to the main loop before it touches the screen, and its result is dropped
  // if the screen has closed by then. The path handed in here arrives in onImportCompletion as
  // storedPath, to be compared with where the item ended up.
  BWReceivedFiling::file(
      record, contentId, path, before,
      [weak, record, historyId, path](bool success, int32_t usedType,
                                      const std::optional<std::string>& resultPath,
                                      const BWContentItemPtr& result) {
        BWThreadUtils::mainAsyncRun(
            [weak, record, historyId, path, success, usedType, resultPath, result] {
              auto self = std::static_pointer_cast<BWReceiveProgressController>(weak.lock());
              if (self)
                self->onImportCompletion(record, historyId, success, usedType, resultPath, result,
                                         path);
            });
      });
}

void BWReceiveProgressController::onImportCompletion(const BWRecordPtr& reported,
                                                     const std::string& historyId, bool success,
                                                     int32_t type,
                                                     const std::optional<std::string>& path,
                                                     const BWContentItemPtr& result,
                                                     const std::string& storedPath) {
  // Plain files leave here whether they succeeded or failed, so they cause neither a row update
  // nor a failure toast.
  if (type == CONTENT_TYPE_FILE) return;
  // The listed row takes the changes so that the table shows them; the reported record stands in
  // when the row is no longer listed.
  auto row = getRecordByHistoryId(historyId);
  if (!row) row = reported;
  const bool item = BWRecord::recordTypeOfRecord(*reported) == 0;
  // A success without a result item is handled as a failure further down.
  if (success && result) {
    if (item) {
      if (auto received = row->receivedItem()) {
        received->setImported(true);
        if (path) received->setImportedFilePath(*path);
        // Music brings its thumbnail as a path in the result, whereas photos and videos get theirs
        // from the library asset below.
        if (type == CONTENT_TYPE_MUSIC) received->UpdatethumbnailPath(result->thumbnailPath());
      }
      if (type == CONTENT_TYPE_PHOTO || type == CONTENT_TYPE_VIDEO) {
        // A result that is not a library asset leaves the map alone. The photo viewer and the
        // video opening depend on this entry to turn an asset URL into a real file.
        if (auto assetItem = std::dynamic_pointer_cast<BWAssetItem>(result)) {
          if (auto asset = assetItem->asset()) {
            mImportedAssets[historyId] = asset;
            row->setThumbnail(assetItem->thumbnail());
          }
        }
      }
      // The reload comes after the imported mark, path and thumbnail are set, because the cell is
      // rebuilt from them.
      if (auto ip = indexPathByShareRecord(*row)) tableView->reloadRowsAtIndexPaths({*ip});
    }
    // Music is handled outside the item branch, so tracks of a container are also reported to the
    // file manager.
    if (type == CONTENT_TYPE_MUSIC) {
      if (path) BWFileManager::defaultManager().onReceivedFile(*path);
      // exchange sets the flag and returns its old value in one step, so only the first caller
      // sees false and shows the alert.
      if (!gMusicAlertShown.exchange(true)) {
        auto alert = std::make_shared<ui::Alert>("", BWLocalizedString("alert_import_music"));
        alert->addAction({"OK", ui::AlertActionStyle::Cancel, {}});
        alert->show();
      }
    }
    return;
  }
  // With automatic import switched off, the failure stays silent, but the path below is still
  // updated.
  if (BWConfig::defaultConfig()->autoImport()) {
    ui::Toast::show(nullptr, bwtransfer::format("import_fail_error",
                                                {shownName(BWRecord::nameOfRecord(*reported))}));
  }
  // The import failed, yet the file now has another path than the one it was stored under. The
  // record follows it so that a later opening looks in the right place; the imported mark stays as
  // it was.
  if (item && (type == CONTENT_TYPE_PHOTO || type == CONTENT_TYPE_VIDEO) && path &&
      *path != storedPath) {
    if (auto received = row->receivedItem()) received->setImportedFilePath(*path);
  }
}

bool BWReceiveProgressController::previewOrOpen(const std::string& path) {
  // A desktop application opens in a window of its own; the built-in player (a video's
  // preview) is a screen over this one, which stays the receive delegate meanwhile.
  mContinueObserve = true;
  const bool shown = BWUtils::previewOrOpenFile(path);
  // No screen was put over this one, whether the file opened in its own window or was refused, so
  // the flag must not stay set. If a player is presented, it stays true.
  if (!presentedViewController()) mContinueObserve = false;
  return shown;
}

// Chooses how a tapped record opens. Record type 1 is a container and is handled at the end as an
// album; other types go by their effective content type, and each helper falls back to
// previewOrOpen where its own viewer is not available.
void BWReceiveProgressController::viewShareRecord(const BWRecordPtr& record) {
  if (!record || !record->getRecord()) return;
  if (BWRecord::recordTypeOfRecord(*record) != 1) {
    auto received = record->receivedItem();
    switch (bwtransfer::effectiveContentType(*record)) {
      case CONTENT_TYPE_MUSIC:
        playMusic(record);
        return;
      case CONTENT_TYPE_VIDEO:
        viewVideo(record);
        return;
      case CONTENT_TYPE_PHOTO:
        viewPhoto(record);
        return;
      case CONTENT_TYPE_CONTACT:
        // A contact that already exists opens in the person viewer; otherwise the tap offers to
        // import it.
        if (received && received->itemExist()) {
          viewContact(record);
        } else {
          importContact(record);
        }
        return;
      case sdk::content::CONTENT_TYPE_APP:
      case CONTENT_TYPE_FILE: {
        if (!received) return;
        const std::string filePath = received->filePath();
        // A leading slash marks a path as absolute already; others are resolved first, as the
        // unpacker and the message for an unopened file are given the full path.
        const std::string absolute =
            filePath.rfind('/', 0) == 0 ? filePath : BWUtils::absolutePath(filePath);
        // Only the last extension counts, dot included: "a.tar.zip" gives ".zip" and is offered
        // for unpacking, while "a.tar.gz" gives ".gz" and is opened like any other file.
        const std::string ext = fs::path(absolute).extension().string();
        if (ext == ".zip" || ext == ".rar" || ext == ".7z") {
          offerArchive(absolute);
        } else if (!previewOrOpen(filePath)) {
          ui::Toast::show(view().get(), BWNotOpenedText(absolute));
        }
        return;
      }
      default:
        return;
    }
  }
  auto container = BWRecord::contentContainerOfRecord(*record);
  const int32_t type = BWRecord::contentTypeOfRecord(*record);
  if (!container || (type != CONTENT_TYPE_PHOTO && type != CONTENT_TYPE_VIDEO)) return;
  // An album still being saved under this name is not opened; the user is told so instead.
  if (BWMediaSaveService::defaultSaveService()->isSaving(container->name().value_or(""))) {
    ui::Toast::show(view().get(), BWLocalizedString("can_not_view_album"));
    return;
  }
  if (ui::Storyboard::shared().hasTransition(className(), "receiver_view_album")) {
    mContinueObserve = true;
    // The sender is the address of the local shared pointer, and prepareForSegue casts it back to
    // exactly that type. Change the two together, and do not keep the address beyond the call.
    performSegueWithIdentifier("receiver_view_album", &container);
  } else if (const std::string folder = container->filePath().value_or("");
             !previewOrOpen(folder)) {
    ui::Toast::show(view().get(), BWNotOpenedText(BWUtils::absolutePath(folder)));
  }
}

// The track is wrapped in a playlist of one for the music screen. Where the storyboard has no such
// transition, the file is opened by previewOrOpen instead.
void BWReceiveProgressController::playMusic(const BWRecordPtr& record) {
  auto received = record->receivedItem();
  if (!received) return;
  if (ui::Storyboard::shared().hasTransition(className(), "receiver_play_music")) {
    auto list = BWMusicPlayList::initWithMusics({BWMediaItem::initWithBWReceivedItem(*received)});
    list->setCycleMode(2);
    mContinueObserve = true;
    performSegueWithIdentifier("receiver_play_music", &list);
  } else if (!previewOrOpen(received->filePath())) {
    ui::Toast::show(view().get(), BWNotOpenedText(BWUtils::absolutePath(received->filePath())));
  }
}

void BWReceiveProgressController::viewPhoto(const BWRecordPtr& record) {
  // These are the same conditions by which prepareForSegue collects the photos, so a listed record
  // that passes here is also found there and its index is right.
  if (BWRecord::statusOfRecord(*record) != sdk::channel::STATUS_COMPLETED ||
      BWRecord::recordTypeOfRecord(*record) != 0 ||
      bwtransfer::effectiveContentType(*record) != CONTENT_TYPE_PHOTO) {
    return;
  }
  auto received = record->receivedItem();
  if (!received) return;
  // The viewer draws its pictures from library files, so a photo that has not been imported is
  // opened from its received file instead.
  if (received->imported() &&
      ui::Storyboard::shared().hasTransition(className(), "receiver_view_photo")) {
    // The sender is the bare record pointer, which prepareForSegue compares by address to find the
    // tapped photo.
    performSegueWithIdentifier("receiver_view_photo", record.get());
    return;
  }
  // Without the viewer, a photo in the library opens as its library file.
  std::string file = received->filePath();
  // An asset URL is not a path on disk, so it is swapped for the library file. If the asset is not
  // known to this screen, the URL itself is passed on.
  if (BWReceivedFiling::isAssetUrl(file)) {
    auto asset = importedAsset(BWRecord::historyIdOfRecord(*record));
    file = assetFile(asset.value_or(nullptr)).value_or(file);
  }
  if (previewOrOpen(file)) return;
  sayNotOpened(*received, file, "can_not_view_image");
}

// The saving argument is the text key used while the import is still running. That state is asked
// for by the item's own stored path, not by the resolved file, because the two differ for library
// assets.
void BWReceiveProgressController::sayNotOpened(const BWReceivedItem& received,
                                               const std::string& file, const char* saving) {
  // Still on its way into the library, or (by the name it was received under) gone or refused
  // by every program.
  ui::Toast::show(view().get(),
                  BWMediaSaveService::defaultSaveService()->isImporting(received.filePath())
                      ? BWLocalizedString(saving)
                      : BWNotOpenedText(BWUtils::absolutePath(file), received.name()));
}

void BWReceiveProgressController::viewVideo(const BWRecordPtr& record) {
  auto received = record->receivedItem();
  if (!received) return;
  std::string file = received->filePath();
  // An imported video is first tried in the built-in player; one not yet imported goes straight to
  // previewOrOpen below.
  if (received->imported()) {
    if (BWReceivedFiling::isAssetUrl(file))
      file = assetFile(importedAsset(BWRecord::historyIdOfRecord(*record)).value_or(nullptr))
                 .value_or("");
    // The player is a screen over this one: the screen stays the receive delegate meanwhile.
    mContinueObserve = true;
    if (!file.empty() && BWUtils::playVideo(file)) return;
    // The player did not start, so the flag is taken back before previewOrOpen sets and clears it
    // for its own attempt.
    mContinueObserve = false;
  }
  if (BWReceivedFiling::isAssetUrl(file))
    file = assetFile(importedAsset(BWRecord::historyIdOfRecord(*record)).value_or(nullptr))
               .value_or(file);
  if (previewOrOpen(file)) return;
  sayNotOpened(*received, file, "can_not_view_video");
}

void BWReceiveProgressController::viewContact(const BWRecordPtr& record) {
  auto item = BWRecord::contentItemOfRecord(*record);
  int32_t recordId = -1;
  // For a contact the file path holds the address book record number as text, so "12" gives 12.
  // stoi throws on empty, non-numeric or too large input, and all of these end as -1, which is
  // refused below without asking the viewer.
  try {
    recordId = std::stoi(item ? item->filePath().value_or("") : std::string());
  } catch (...) {
    recordId = -1;
  }
  // Set ahead of the call because the person screen is presented inside it; cleared again when
  // nothing was shown.
  mContinueObserve = true;
  if (recordId < 0 || !BWPersonViewController::viewForRecordIdForViewController(recordId, *this)) {
    mContinueObserve = false;
    ui::Toast::show(view().get(), BWLocalizedString("not_open"));
  }
}

// Runs in four steps: the address book permission, the user's consent, the import on a background
// job, and the outcome on the main loop. Each step after the first locks the screen again, as it
// may have been closed meanwhile.
void BWReceiveProgressController::importContact(const BWRecordPtr& record) {
  if (!BWContactLoader::addressBookGranted()) {
    plainAlert(BWLocalizedString("contact_denied"));
    return;
  }
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  auto confirmed = [weak, record](const std::any&) {
    auto self = std::static_pointer_cast<BWReceiveProgressController>(weak.lock());
    if (!self) return;
    auto busy = ui::Toast::show(self->view().get(), "", 0, true);
    BWThreadUtils::backAsyncRun([weak, record, busy] {
      auto sharing = BWTransferSharing::current();
      // An unset import function counts as a failed import, so the user still gets an answer.
      const bool ok = sharing.importContact && sharing.importContact(record);
      BWThreadUtils::mainAsyncRun([weak, record, busy, ok] {
        // Hidden before the screen is checked, so the busy sign also goes away when the screen has
        // been closed.
        busy->hide();
        auto screen = std::static_pointer_cast<BWReceiveProgressController>(weak.lock());
        if (!screen) return;
        ui::Toast::show(screen->view().get(),
                        BWLocalizedString(ok ? "toast_import_contact_success"
                                             : "toast_import_contact_failure"));
        // After a failure the contact stays in the panel's list, where it can be tried again.
        if (!ok) return;
        if (auto row = screen->getIndexForRecord(*record)) {
          // The table may have no cell for a row that is scrolled out of view; the cast then gives
          // null and the button update is skipped.
          if (auto cell = std::dynamic_pointer_cast<BWReceiveProgressCell>(
                  screen->tableView->cellForRowAtIndexPath({0, *row}))) {
            cell->updateBtn();
          }
        }
        // Imported: it leaves the panel's list whether or not its row is on screen.
        screen->importView->removeShareRecord(record);
      });
    });
  };
  auto alert = AlertView::initWithTitle(
      BWUtils::systemDisplayName(), BWLocalizedString("confirm_import_contact"),
      BWLocalizedString("cancel"), {}, {}, {{BWLocalizedString("ok"), confirmed, {}}});
  alert->show();
}

// Asks before unpacking. The target is the archive's path without its last extension, next to the
// archive: "/in/pics.zip" unpacks to "/in/pics".
void BWReceiveProgressController::offerArchive(const std::string& absolutePath) {
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  const std::string name = fs::path(absolutePath).filename().string();
  auto unpack = [weak, absolutePath](const std::any&) {
    auto self = std::static_pointer_cast<BWReceiveProgressController>(weak.lock());
    if (self)
      self->unArchiveDestinationPath(absolutePath,
                                     fs::path(absolutePath).replace_extension().string());
  };
  auto alert = AlertView::initWithTitle(
      BWUtils::systemDisplayName(),
      bwtransfer::format("decompress_file_confirm", {shownName(name)}), BWLocalizedString("cancel"),
      {}, {}, {{BWLocalizedString("ok"), unpack, {}}});
  alert->show();
}

void BWReceiveProgressController::unArchiveDestinationPath(
    const std::string& archive, const std::optional<std::string>& destination) {
  auto busy = ui::Toast::show(view().get(), "", 0, true);
  const std::string name = shownName(fs::path(archive).filename().string());
  // The job does not capture the screen, so unpacking continues and its result is announced even
  // after the screen has closed. The name was already escaped for display and serves only the
  // message.
  BWThreadUtils::backAsyncRun([archive, destination, busy, name] {
    const bool ok = BWArchiveUnpacker::unpack(archive, destination);
    BWThreadUtils::mainAsyncRun([busy, ok, name] {
      busy->hide();
      auto done = AlertView::initWithTitle(
          BWUtils::systemDisplayName(),
          bwtransfer::format(ok ? "decompress_file_complete_in_receive" : "decompress_file_error",
                             {name}),
          BWLocalizedString("ok"), {}, {}, {});
      done->show();
    });
  });
}

// The type behind sender depends on the identifier: a record, a playlist pointer or a container
// pointer. Each caller must pass the matching one, since a void pointer cannot be checked here.
void BWReceiveProgressController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == "receiver_view_photo") {
    // The completed photos in the order of their rows.
    mPreviewPhotoIndex = 0;
    // The list is rebuilt for each opening and then stays fixed, so the viewer's indexes remain
    // valid while new records arrive in the table.
    mPreviewPhotos.clear();
    for (const auto& id : mHistoryIds) {
      auto record = getRecordByHistoryId(id);
      if (!record || BWRecord::recordTypeOfRecord(*record) != 0 ||
          BWRecord::statusOfRecord(*record) != sdk::channel::STATUS_COMPLETED ||
          bwtransfer::effectiveContentType(*record) != CONTENT_TYPE_PHOTO) {
        continue;
      }
      // The index is taken before the push, so it equals the photo's place in the list. With rows
      // photo A, song B, photo C and a tap on C, the list is A, C and the index is 1. An unlisted
      // sender leaves it at 0.
      if (record.get() == sender) mPreviewPhotoIndex = static_cast<int32_t>(mPreviewPhotos.size());
      mPreviewPhotos.push_back(record);
    }
    // viewPhoto does not set this flag itself and relies on it being set here.
    mContinueObserve = true;
    if (auto* viewer = dynamic_cast<BWViewPhotoControllerInput*>(segue.destination.get())) {
      viewer->setCurrentIndex(mPreviewPhotoIndex);
      viewer->setDatasource(
          std::dynamic_pointer_cast<BWViewPhotoControllerDatasource>(shared_from_this()));
    }
  } else if (segue.identifier == "receiver_play_music") {
    mContinueObserve = true;
    BWHandOverMusicPlayList(segue, sender);
  } else if (segue.identifier == "receiver_view_album") {
    mContinueObserve = true;
    const auto* container = static_cast<const BWContentContainerPtr*>(sender);
    // If the destination is no album viewer or the container is null, the transition still goes
    // ahead, only without these settings.
    if (auto* album = dynamic_cast<BWViewAlbumControllerInput*>(segue.destination.get());
        album && container && *container) {
      album->setShowImage((*container)->contentType() == CONTENT_TYPE_PHOTO);
      album->setShowVideo((*container)->contentType() == CONTENT_TYPE_VIDEO);
      album->setAlbumName((*container)->name().value_or(""));
    }
  }
  BWViewController::prepareForSegue(segue, sender);
}

// This and the two methods below serve the viewer from the list that prepareForSegue collected,
// not from the live table.
uint32_t BWReceiveProgressController::viewPhotoControllerNumberOfPhoto() {
  return static_cast<uint32_t>(mPreviewPhotos.size());
}

std::string BWReceiveProgressController::viewPhotoControllerTitleForIndex(uint32_t index) {
  if (index >= mPreviewPhotos.size()) return {};
  auto received = mPreviewPhotos[index]->receivedItem();
  return received ? shownName(received->name()) : std::string();
}

std::optional<platform::Image> BWReceiveProgressController::viewPhotoControllerImageForIndex(
    uint32_t index) {
  if (index >= mPreviewPhotos.size()) return std::nullopt;
  const auto& record = mPreviewPhotos[index];
  // A missing map entry, a null asset and a file that cannot be decoded all end in the same toast
  // and an empty image. Decoding at 2048 by 2048 keeps large photos from being held at full size.
  auto file = assetFile(importedAsset(BWRecord::historyIdOfRecord(*record)).value_or(nullptr));
  if (file) {
    if (auto image = platform::Image::decodeFileAtSize(*file, 2048, 2048)) return image;
  }
  ui::Toast::show(nullptr, bwtransfer::format("import_fail_error",
                                              {shownName(BWRecord::nameOfRecord(*record))}));
  return std::nullopt;
}
