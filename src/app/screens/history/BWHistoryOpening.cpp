// The history screen opening what a record transferred: the viewers where they are registered,
// the desktop's preview or another application otherwise; contacts and their import.
#include <charconv>

#include "app/content/BWAssetItem.h"
#include "app/content/BWContactItem.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "app/media/BWMusicPlayList.h"
#include "app/screens/history/BWHistoryController.h"
#include "app/screens/viewers/BWViewAlbumControllerInput.h"
#include "app/ui/base/BWViewCategories.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "app/ui/dialogs/AlertView.h"
#include "core/content/ContentType.h"
#include "platform/files/FileOps.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;
using sdk::content::CONTENT_TYPE_PHOTO;
using sdk::content::CONTENT_TYPE_VIDEO;

namespace {

constexpr const char* kViewPhoto = "history_view_photo";
constexpr const char* kPlayMusic = "history_play_music";
constexpr const char* kViewAlbum = "history_view_album";

// The system's plain alert: no title, the message, one "ok" button.
void plainAlert(const std::string& key) {
  auto alert = std::make_shared<ui::Alert>("", BWLocalizedString(key));
  alert->addAction({BWLocalizedString("ok"), ui::AlertActionStyle::Cancel, {}});
  alert->show();
}

bool hasError(const BWShareRecord& record) { return record.errorCode() >= 0; }

// The file an item's record stands for: a library item's own file when its asset is here, else
// its stored path made absolute (empty when that path is refused).
std::string fileOfItem(const BWContentItem& item) {
  if (const auto* asset = dynamic_cast<const BWAssetItem*>(&item)) {
    if (std::optional<std::string> file = asset->assetFilePath()) return *file;
  }
  return BWUtils::absolutePath(item.filePath().value_or(""));
}

// An address-book record id as stored: decimal digits of a positive 32-bit number, nothing else.
std::optional<int32_t> recordIdOf(const std::string& text) {
  int32_t id = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, id);
  if (text.empty() || error != std::errc() || stop != end || id <= 0) return std::nullopt;
  return id;
}

}  // namespace

void BWHistoryController::previewOrOpen(const std::string& path,
                                        const std::optional<std::string>& name) {
  if (!path.empty() && BWUtils::previewOrOpenFile(path)) return;
  // Said with the file's name: gone (or out of reach: the same to the person), or there and
  // refused by every program.
  if (path.empty() || !platform::files::fileExists(path, nullptr)) {
    sayGone(name ? *name : path);
  } else if (isViewLoaded()) {
    ui::Toast::show(view().get(), BWNoProgramOpensText(path));
  }
}

void BWHistoryController::sayGone(const std::string& name) {
  if (!isViewLoaded()) return;
  // A record whose name has gone with its item's row has nothing left to name.
  ui::Toast::show(view().get(),
                  name.empty() ? BWLocalizedString("not_open") : BWFileGoneText(name));
}

void BWHistoryController::openRecord(const BWShareRecordPtr& record, std::size_t row) {
  const std::optional<std::string> name = record->name();
  if (record->recordType() == BWShareRecord::kRecordTypeCollection) {
    BWContentContainerPtr container = record->contentContainer();
    if (!container) {
      sayGone(name.value_or(""));  // its collection's row has gone
      return;
    }
    const int32_t type = container->contentType();
    if (type != CONTENT_TYPE_PHOTO && type != CONTENT_TYPE_VIDEO) return;
    if (ui::Storyboard::shared().hasTransition(className(), kViewAlbum)) {
      performSegueWithIdentifier(kViewAlbum, &container);
    } else {
      previewOrOpen(BWUtils::absolutePath(container->filePath().value_or("")), name);
    }
    return;
  }
  if (record->recordType() != BWShareRecord::kRecordTypeItem) return;
  const BWContentItemPtr item = record->contentItem();
  if (!item) {
    sayGone(name.value_or(""));  // its item's row has gone
    return;
  }
  const ui::IndexPath indexPath{0, static_cast<int>(row)};
  if (std::dynamic_pointer_cast<BWPhotoItem>(item)) {
    viewPhotoWithRow(indexPath);
  } else if (auto video = std::dynamic_pointer_cast<BWVideoItem>(item)) {
    const std::string file = fileOfItem(*video);
    // A video in the library plays in the player; one that cannot is offered like any file.
    if (video->itemExist() && !file.empty() && platform::files::fileExists(file) &&
        BWUtils::playVideo(file))
      return;
    previewOrOpen(file, name);
  } else if (std::dynamic_pointer_cast<BWMediaItem>(item)) {
    playMusicWithRow(indexPath);
  } else if (std::dynamic_pointer_cast<BWContactItem>(item)) {
    openContact(record);
  } else if (std::dynamic_pointer_cast<BWFileItem>(item)) {
    previewOrOpen(BWUtils::absolutePath(item->filePath().value_or("")), name);
  }
}

void BWHistoryController::viewItem(BWHistoryCell& cell) {
  const BWShareRecordPtr record = recordOfCell(cell);
  const std::optional<std::size_t> row = indexOfRecord(record, tableView->indexPathForCell(&cell));
  if (!row) return;
  if (record->shareType() == BWShareRecord::kShareTypeReceive &&
      record->status() != sdk::channel::STATUS_COMPLETED) {
    ui::Toast::show(view().get(), BWNotReceivedText(record->name().value_or("")));
    return;
  }
  openRecord(record, *row);
}

void BWHistoryController::importItem(BWHistoryCell& cell) {
  const BWShareRecordPtr record = recordOfCell(cell);
  if (!record) return;
  if (!BWContactLoader::addressBookGranted()) {
    plainAlert("contact_denied");
    return;
  }
  askImportContact(record);
}

// ---------------------------------------------------------------------------- photos and songs

void BWHistoryController::viewPhotoWithRow(ui::IndexPath indexPath) {
  const std::size_t row = static_cast<std::size_t>(std::max(0, indexPath.row));
  const BWShareRecordPtr tapped = recordAt(row);
  if (!tapped) return;
  if (hasError(*tapped)) {
    toast("not_open");
    return;
  }
  if (!ui::Storyboard::shared().hasTransition(className(), kViewPhoto)) {
    const BWContentItemPtr item = tapped->contentItem();
    previewOrOpen(item ? fileOfItem(*item) : std::string(), tapped->name());
    return;
  }
  // Every photo of the loaded list, sent ones and received ones without an error, in list
  // order; the viewer starts at the tapped one.
  std::vector<int64_t> photos;
  uint32_t start = 0;
  for (std::size_t i = 0; i < mHistories.size(); ++i) {
    const RecordRow* entry = rowAt(i);
    if (!entry || !entry->photo) continue;
    if (entry->errorCode >= 0 && entry->shareType != BWShareRecord::kShareTypeSend) continue;
    if (i == row) start = static_cast<uint32_t>(photos.size());
    photos.push_back(entry->rowId);
  }
  PhotoList sender(start, std::move(photos));
  performSegueWithIdentifier(kViewPhoto, &sender);
}

void BWHistoryController::playMusicWithRow(ui::IndexPath indexPath) {
  const BWShareRecordPtr record = recordAt(static_cast<std::size_t>(std::max(0, indexPath.row)));
  if (!record) return;
  if (hasError(*record)) {
    toast("not_open");
    return;
  }
  auto song = std::dynamic_pointer_cast<BWMediaItem>(record->contentItem());
  if (!song) return;
  if (!ui::Storyboard::shared().hasTransition(className(), kPlayMusic)) {
    previewOrOpen(fileOfItem(*song), record->name());
    return;
  }
  BWMusicPlayListPtr list = BWMusicPlayList::initWithMusics({song});
  list->setCycleMode(2);  // the one song again
  performSegueWithIdentifier(kPlayMusic, &list);
}

void BWHistoryController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == kViewPhoto && sender) {
    const auto* list = static_cast<const PhotoList*>(sender);
    mPhotoDatasource = std::make_shared<BWPhotoDatasource>(list->right());
    if (auto* viewer = dynamic_cast<BWViewPhotoControllerInput*>(segue.destination.get())) {
      viewer->setCurrentIndex(static_cast<int32_t>(list->left()));
      viewer->setDatasource(mPhotoDatasource);
    }
  } else if (segue.identifier == kPlayMusic && sender) {
    BWHandOverMusicPlayList(segue, sender);
  } else if (segue.identifier == kViewAlbum && sender) {
    const auto* container = static_cast<const BWContentContainerPtr*>(sender);
    if (auto* album = dynamic_cast<BWViewAlbumControllerInput*>(segue.destination.get());
        album && *container) {
      album->setShowImage((*container)->contentType() == CONTENT_TYPE_PHOTO);
      album->setShowVideo((*container)->contentType() == CONTENT_TYPE_VIDEO);
      album->setAlbumName((*container)->name().value_or(""));
    }
  }
  BWViewController::prepareForSegue(segue, sender);
}

// ------------------------------------------------------------------------------- contacts

void BWHistoryController::openContact(const BWShareRecordPtr& record) {
  // The address book refuses only when its folder can be neither made, read nor written: a
  // book that does not exist yet is made, never taken for a refusal.
  if (!BWContactLoader::addressBookGranted()) {
    plainAlert("contact_denied");
    return;
  }
  const BWContentItemPtr item = record->contentItem();
  if (!item) return;
  if (record->shareType() != BWShareRecord::kShareTypeSend) {
    if (item->itemExist()) {
      viewContact(item->filePath().value_or(""));
    } else {
      askImportContact(record);
    }
    return;
  }
  viewContact(item->contentId().value_or(""));
}

void BWHistoryController::viewContact(const std::string& recordId) {
  const std::optional<int32_t> id = recordIdOf(recordId);
  auto show = services().viewContact;
  if (!id || !show || !show(*id, *this)) toast("not_open");
}

void BWHistoryController::askImportContact(const BWShareRecordPtr& record) {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto import = [weak, record](const std::any&) {
    if (auto self = std::static_pointer_cast<BWHistoryController>(weak.lock()))
      self->importContactShareRecord(record);
  };
  AlertView::initWithTitle(BWUtils::systemDisplayName(),
                           BWLocalizedString("confirm_import_contact"), BWLocalizedString("cancel"),
                           {}, {}, {{BWLocalizedString("ok"), import, {}}})
      ->show();
}

void BWHistoryController::importContactShareRecord(const BWShareRecordPtr& record) {
  auto import = services().importContact;
  const bool imported = import && record && import(record);
  toast(imported ? "toast_import_contact_success" : "toast_import_contact_failure");
  if (!imported) return;
  // The row now stands for a contact in the address book: it opens its card and its panel no
  // longer offers the import.
  if (std::optional<std::size_t> row = indexOfRecord(record, std::nullopt)) {
    // Its rows show the record as it was: they read it again.
    for (const auto& weak : mRecordCells) {
      auto cell = weak.lock();
      if (cell && cell->shareRecord() && cell->shareRecord()->rowId() == record->rowId())
        cell->setShareRecord(nullptr);
    }
    const ui::IndexPath ip{0, static_cast<int>(*row)};
    if (tableView->cellForRowAtIndexPath(ip)) tableView->reloadRowsAtIndexPaths({ip});
  }
}
