/*
 * Sorts received files by kind, places them in the store for that kind, and brings the database
 * rows in line with where each file ended up. A typed song, video or photo goes straight to its
 * store; other records pass through a raw-file step that first works out the kind from the
 * declared types, the name and, where needed, the content. Successful placements meet in one
 * completion step, which updates the received item and history for a single-item record but
 * creates an item row for a collection member. Failed saves of raw files set the file aside and
 * repoint the rows instead. Saves to the photo library answer through callbacks, so these hold the
 * record by shared pointer until then. Manual import is a separate route, with no record and no
 * auto-import switches.
 */
#include "app/library/BWFileImporter.h"

#include <algorithm>
#include <cctype>

#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaAgent.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWReceivedContentAgent.h"
#include "app/library/BWShareRecord.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/content/ContentType.h"
#include "platform/media/ProbeScope.h"
#include "platform/photos/PhotoLibrary.h"

namespace {

// Type codes as records and item rows carry them. Their order matters: the completion step uses
// type <= kPhoto to mean song, video or photo. Code 3 has no name here, so a record of that type
// takes the default branch and is examined as a raw file.
constexpr int32_t kMusic = 0;
constexpr int32_t kVideo = 1;
constexpr int32_t kPhoto = 2;
constexpr int32_t kContact = 4;
constexpr int32_t kFile = 5;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes in a name.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Decides which tables follow an import: a single-item record updates its received item and
// history, a collection works on rows of the item table.
bool isCollection(const BWRecord& record) { return BWRecord::recordTypeOfRecord(record) == 1; }

// Empty for a single item, which the loader receives as no album name and the folder move as no
// sub-folder.
std::optional<std::string> albumOf(const BWRecord& record) {
  if (!isCollection(record)) return std::nullopt;
  return BWRecord::nameOfRecord(record);
}

// Accepts a stored or an absolute path; one that resolves to nothing counts as missing.
bool fileExists(const std::string& path) {
  const std::string absolute = BWUtils::absolutePath(path);
  return !absolute.empty() && BWFileManager::defaultManager().fileExistsAtPath(absolute);
}

// A file already gone is not an error, and a failed removal is not reported: callers carry on
// either way.
void removeFile(const std::string& path) {
  const std::string absolute = BWUtils::absolutePath(path);
  if (!absolute.empty() && BWFileManager::defaultManager().fileExistsAtPath(absolute)) {
    BWFileManager::defaultManager().removeItemAtPathError(absolute, nullptr);
  }
}

// Counts files that arrived untyped and were then imported as a known kind; typed records do not
// pass here. A plain file falls to default and is not counted.
void raiseCount(int32_t type) {
  switch (type) {
    case kMusic: BWUserDefaultUtils::increaseCountOfImportFileAsMusic(); break;
    case kVideo: BWUserDefaultUtils::increaseCountOfImportFileAsVideo(); break;
    case kPhoto: BWUserDefaultUtils::increaseCountOfImportFileAsPhoto(); break;
    case kContact: BWUserDefaultUtils::increaseCountOfImportFileAsContact(); break;
    default: break;
  }
}

// Whether path lies inside folder (both in any form): folder itself plus "/" must begin it,
// so "Received/music2/x" is not inside "Received/music".
bool insideFolder(const std::string& path, const std::string& folder) {
  const std::string p = BWUtils::absolutePath(path);
  std::string f = BWUtils::absolutePath(folder);
  if (p.empty() || f.empty()) return false;
  // A slash is added just when the folder lacks one, so a folder given with its trailing slash
  // does not end in two and match nothing.
  if (f.back() != '/') f += '/';
  // A path shorter than the prefix simply compares unequal, so the folder itself, given without
  // its slash, is not inside itself.
  return p.compare(0, f.size(), f) == 0;
}

}  // namespace

// Built on first use and kept until the program ends, which the callbacks below rely on: they
// capture this without owning it.
BWFileImporter& BWFileImporter::defaultImporter() {
  static BWFileImporter importer;
  return importer;
}

BWFileImporter::BWFileImporter() = default;

// Combines two opinions, the type its extension suggests and the media type found for the file,
// and lets kindOfMediaType settle them. This may read the file, which is why getReceivedType tries
// to avoid it.
int32_t BWFileImporter::getPossibleType(const std::string& path) {
  const int32_t core =
      static_cast<int32_t>(sdk::content::contentTypeFromExtension(lower(BWPathExtension(path))));
  // A picture by its name is filed as one whatever it holds, without being read.
  if (core == kPhoto) return kPhoto;
  return kindOfMediaType(core, BWMediaUtils::getMediaType(BWUtils::absolutePath(path)));
}

// A cheaper getPossibleType for files just received. The tests run from cheapest to dearest, and
// the || stops at the first that holds, so the start of the file is read only when neither the
// sent types nor the name point to audio or video. When none holds, the extension alone decides.
int32_t BWFileImporter::getReceivedType(const std::string& path,
                                        const std::vector<int32_t>& sentTypes) {
  // One matching entry is enough: sent types {5, 1}, a file with subtype video, lead to the full
  // check.
  const bool sentAsMedia = std::any_of(sentTypes.begin(), sentTypes.end(),
                                       [](int32_t t) { return t == kMusic || t == kVideo; });
  // A misnamed song or film still begins like one: those few are read as before.
  if (sentAsMedia || BWMediaUtils::nameMayBeAudioOrVideo(path) ||
      platform::media::startsLikeAudioOrVideo(BWUtils::absolutePath(path))) {
    return getPossibleType(path);
  }
  const int32_t core =
      static_cast<int32_t>(sdk::content::contentTypeFromExtension(lower(BWPathExtension(path))));
  // What getPossibleType gives for a file that is not audio or video media.
  return kindOfMediaType(core, BWMediaUtils::mediaTypeFromExtension(BWPathExtension(path)));
}

// A photo extension wins outright; otherwise the media type decides, and a contact extension
// counts only when the media type is not one of the five listed. So core 1 (video) with media type
// 1 gives a song, core 4 with media type 0 gives a contact, and core 1 with media type 0 gives a
// plain file: a video extension alone is not enough.
int32_t BWFileImporter::kindOfMediaType(int32_t core, int32_t mediaType) {
  if (core == kPhoto) return kPhoto;
  switch (mediaType) {
    case 1: return kMusic;
    case 2:
    case 3: return kVideo;
    case 4: return kPhoto;
    case 5: return kContact;
    default: return core == kContact ? kContact : kFile;
  }
}

// Moves a file into the folder of its kind, or a collection's sub-folder of it, and returns the
// path where the file is afterwards: the new one after a move, the given one when no move was
// needed or it failed. Callers can therefore store the result without checking for an error.
std::string BWFileImporter::MoveFileToSpecificFoldeContainerName(
    const std::string& path, int32_t type, const std::optional<std::string>& container) {
  std::string folder = BWUtils::dirOfRemoteStoreMedia(type);
  if (container) {
    // A collection name comes from a peer: one safe component, or no sub-folder at all.
    const std::string safe = platform::photos::PhotoLibrary::safeAlbumName(*container);
    if (!safe.empty()) folder = BWUtils::dirBaseSubPath(folder, safe);
  }
  // With no folder for the kind there is nowhere to move to, so the file stays put.
  if (folder.empty()) return path;
  // A file already below the target keeps its name and place. With a collection the target is the
  // sub-folder, so a file lying directly in the kind's folder is still moved down into it.
  const std::string newPath = insideFolder(path, folder)
                                  ? path
                                  : BWUtils::filePathWithDirNameExt(
                                        folder, BWUtils::getFileName(path), BWPathExtension(path));
  const std::string from = BWUtils::absolutePath(path);
  const std::string to = BWUtils::absolutePath(newPath);
  // Compared in absolute form because the two paths may spell the same file differently; the
  // caller gets its own spelling back.
  if (from == to) return path;
  std::error_code ec;
  return BWFileManager::defaultManager().moveItemAtPathToPathError(from, to, &ec) ? newPath : path;
}

// Entry for one received item: dispatches on the type the record declares, checking that kind's
// switch before any work. The callback's path tells where the file lies when the import did not
// happen, and is empty when that is not known.
void BWFileImporter::ImportBWRecordRawItemIdItemPathOnCompletion(const BWRecordPtr& record,
                                                                 const std::string& rawItemId,
                                                                 const std::string& itemPath,
                                                                 AppComplete onCompletion) {
  // No kind can be read without a record, so the failure is reported as a plain file. The inner
  // record is needed too: the history row is built from it later.
  if (!record || !record->getRecord()) {
    if (onCompletion) onCompletion(false, kFile, std::nullopt, nullptr);
    return;
  }
  const int32_t kind = BWRecord::contentTypeOfRecord(*record);
  const std::optional<std::string> album = albumOf(*record);
  auto app = onCompletion;
  // Everything is captured by value because the loader may answer after this method has returned.
  // A null result counts as a failure with no path.
  auto success = [this, record, kind, rawItemId, app](const BWContentItemPtr& result) {
    if (result) {
      onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(result, std::nullopt, record, kind,
                                                                 rawItemId, app);
    } else if (app) {
      app(false, kind, std::nullopt, nullptr);
    }
  };
  // A failed save tells where the file was moved aside, when it was.
  auto failure = [kind, app](const BWError& error) {
    if (app) app(false, kind, error.filePath(), nullptr);
  };
  // With its switch off a kind is left where it was received; the caller hears so once.
  auto off = [&] {
    // The unchanged path tells the caller that the file is still where it was received. This
    // lambda captures by reference, so it must be called before the method returns and not be
    // handed to the loader.
    if (app) app(false, kind, itemPath, nullptr);
  };
  auto loader = BWAssetsLoader::defaultAssetsLoader();
  switch (kind) {
    case kMusic:
      if (!autoImportMusic()) return off();
      // The wrapper turns the media pointer into the content-item pointer success expects; a null
      // one stays null and is reported as a failure.
      importMusicFileMediaItemIdFilePathComplete(
          record, rawItemId, itemPath, [success](const BWMediaItemPtr& media) { success(media); });
      return;
    case kVideo:
      if (!autoImportVideo()) return off();
      // A video file that is gone is answered here at once, without being handed to the loader.
      if (!fileExists(itemPath)) {
        if (app) app(false, kVideo, std::nullopt, nullptr);
        return;
      }
      // A video of an album goes into that album, as its photos do.
      loader->saveVideoFileToSystemWithAlbumNameOnCompletionOnError(itemPath, album, success,
                                                                    failure);
      return;
    case kPhoto:
      if (!autoImportPhoto()) return off();
      loader->savePhotoFileToSystemWithAlbumNameOnCompletionOnError(itemPath, album, success,
                                                                    failure);
      return;
    // onCompletion is not called on this branch, so a caller must not wait for it.
    case kContact:
      // A typed contact waits for the user's own command.
      return;
    default:
      // The switches are not checked yet, since the kind that picks the switch is worked out in
      // there.
      importRawFileRawItemIdItemPathComplete(record, rawItemId, itemPath, app);
      return;
  }
}

// Imports a file whose record names no media kind. Once the kind is known, its switch is checked;
// when off, the answer is false with the untouched path. Otherwise the file is placed, the count
// raised and the completion step called, which gives the final answer.
void BWFileImporter::importRawFileRawItemIdItemPathComplete(const BWRecordPtr& record,
                                                            const std::string& rawItemId,
                                                            const std::string& itemPath,
                                                            AppComplete complete) {
  const std::optional<std::string> album = albumOf(*record);
  // An mp4 in any letter case is completed as a plain file before its kind is examined: no switch
  // is consulted and no count raised.
  if (lower(BWPathExtension(itemPath)) == "mp4") {
    onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(nullptr, itemPath, record, kFile,
                                                               rawItemId, complete);
    return;
  }
  // Both the declared type and the subtype are passed on, as either may mark the file as audio or
  // video. Without a received item the list stays empty and the name and first bytes decide.
  std::vector<int32_t> sent;
  if (const auto& received = record->receivedItem(); received && received->getContentItemPtr()) {
    sent = {static_cast<int32_t>(received->getContentItemPtr()->getContentType()),
            static_cast<int32_t>(received->getContentItemPtr()->getSubType())};
  }
  const int32_t type = getReceivedType(itemPath, sent);
  // Gathers the check for a missing callback in one place and copies the callback, so that the
  // loader's later answers can still use it.
  auto answer = [complete](bool ok, int32_t t, const std::optional<std::string>& path,
                           const BWContentItemPtr& result) {
    if (complete) complete(ok, t, path, result);
  };
  switch (type) {
    case kMusic: {
      if (!autoImportMusic()) return answer(false, kMusic, itemPath, nullptr);
      importMusicFileMediaItemIdFilePathComplete(
          record, rawItemId, itemPath, [this, record, rawItemId, complete, answer](const BWMediaItemPtr& media) {
            if (!media) return answer(false, kMusic, std::nullopt, nullptr);
            raiseCount(kMusic);
            onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(media, std::nullopt, record,
                                                                       kMusic, rawItemId, complete);
          });
      return;
    }
    case kVideo:
    case kPhoto: {
      if (!(type == kVideo ? autoImportVideo() : autoImportPhoto())) {
        return answer(false, type, itemPath, nullptr);
      }
      auto done = [this, record, rawItemId, complete, answer, type, itemPath](const BWContentItemPtr& item) {
        if (!item) return answer(false, type, std::nullopt, nullptr);
        // The received file goes only after the loader has handed back an item, so a failed save
        // does not lose it. The completion step then works from the item's own path, not from this
        // one.
        removeFile(itemPath);
        raiseCount(type);
        onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(item, std::nullopt, record, type,
                                                                   rawItemId, complete);
      };
      // Three outcomes: the loader reports where it has put the file; the file is still at
      // itemPath and is moved to its kind's folder here; or it is in neither place and the answer
      // carries no path.
      auto failed = [this, record, answer, type, itemPath, album](const BWError& error) {
        std::optional<std::string> now;
        if (error.filePath()) {
          // The save queue has filed it already (a final write failure) and moved the item
          // rows with it.
          now = error.filePath();
          // A single item still needs its received item and history updated, which the moved item
          // rows do not cover.
          if (!isCollection(*record)) updateUnimportPathForAssetFromPathToPath(record, itemPath, *now);
        } else if (fileExists(itemPath)) {
          // If this move fails the old path comes back, so the rows and the answer still name the
          // place where the file lies.
          now = MoveFileToSpecificFoldeContainerName(itemPath, type, album);
          updateUnimportPathForAssetFromPathToPath(record, itemPath, *now);
        }
        answer(false, type, now, nullptr);
      };
      auto loader = BWAssetsLoader::defaultAssetsLoader();
      if (type == kVideo) {
        loader->saveVideoFileToSystemWithAlbumNameOnCompletionOnError(itemPath, album, done, failed);
      } else {
        loader->savePhotoFileToSystemWithAlbumNameOnCompletionOnError(itemPath, album, done, failed);
      }
      return;
    }
    case kContact: {
      if (!autoImportContact()) return answer(false, kContact, itemPath, nullptr);
      // Every card of the file goes into the address book; the first one answers.
      BWContentItemPtr item =
          BWContactLoader::contactItemBySingleVCardFilePath(BWUtils::absolutePath(itemPath));
      // A file that yields no contact is kept, and its path is returned with the failure.
      if (!item) return answer(false, kContact, itemPath, nullptr);
      removeFile(itemPath);
      raiseCount(kContact);
      onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(item, std::nullopt, record,
                                                                 kContact, rawItemId, complete);
      return;
    }
    default:
      onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(nullptr, itemPath, record, kFile,
                                                                 rawItemId, complete);
      return;
  }
}

// Last step of a successful import; it answers true. Here type is what the file was imported as,
// while the record's own kind is what it was sent as: a song recognised in a raw file has type 0
// and record kind 5.
void BWFileImporter::onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(
    const BWContentItemPtr& result, const std::optional<std::string>& resultPath,
    const BWRecordPtr& record, int32_t type, const std::string& rawItemId, AppComplete appComplete) {
  // Needs an item or a path; the callers here pass one of them. With neither, nothing is written
  // and nothing answered.
  if (!result && !resultPath) return;
  auto answer = [&](const std::optional<std::string>& path, const BWContentItemPtr& item) {
    if (appComplete) appComplete(true, type, path, item);
  };
  const std::optional<std::string> path =
      (type == kMusic || type == kVideo || type == kPhoto) && result ? result->filePath()
                                                                     : std::nullopt;
  const std::string deviceId = BWRecord::deviceIdOfRecord(*record);
  const int32_t recordKind = BWRecord::contentTypeOfRecord(*record);
  BWContentAgent items;
  // Looks up by the record's kind, not by type, because the type name is part of the lookup and a
  // song sent as a file is stored under file.
  auto rowExists = [&] {
    return items.contentItemByIdWithContentTypeAndSourceId(rawItemId, recordKind, deviceId) != nullptr;
  };
  if (!isCollection(*record)) {
    const BWReceivedItemPtr& received = record->receivedItem();
    if (type == kFile) {
      if (received && received->getContentItemPtr()) {
        // Notes on the received item that it was judged a plain file. Nothing was placed
        // elsewhere, so the answer carries neither path nor item.
        received->getContentItemPtr()->setSubType(sdk::content::CONTENT_TYPE_FILE);
        BWReceivedContentAgent().update(*received);
      }
      return answer(std::nullopt, nullptr);
    }
    if (received) {
      if (type == kMusic && path) received->setImportedFilePath(path);
      received->setImported(true);
    }
    if ((type == kPhoto || type == kVideo) && path) {
      // The save queue points the rows of the received file at the asset; the item's own row
      // follows by its key as well, whatever path it held when the save was queued.
      items.markPlacedWithSourceIdWithContentId(deviceId, rawItemId, *path);
    }
    if (auto history = BWShareRecord::initWithCShareRecord(record->getRecord())) {
      BWShareRecordAgent().update(*history);
    }
    // Codes 0, 1 and 2 pass and return their path; a contact (4) answers with its item alone.
    // Renumbering the kinds would break this test.
    return answer(type <= kPhoto ? path : std::nullopt, result);
  }
  // A collection's member: a row is made only when none exists; an existing one stays.
  if (type == kFile) {
    if (!rowExists() && resultPath) {
      BWFileItem file(*resultPath);
      file.loadFileInfo();
      file.setSourceDeviceId(deviceId);
      file.setContentId(rawItemId);
      // Not placed in any system store: the member remains an ordinary file at its path.
      file.setItemExist(0);
      file.setHasThumbnail(false);
      BWItemRow row = BWItemRow::fromContentItem(file);
      items.save(row);
    }
    return answer(std::nullopt, nullptr);
  }
  if (type == kMusic || type == kVideo || type == kPhoto) {
    if (!rowExists() && result) {
      BWItemRow row;
      // A member sent as a file keeps a file row, with the real kind named in data1. A video, for
      // example, is stored with type 5 and the name of type 1 in data1, and BWItemRow::kind()
      // reads it back as a video.
      if (recordKind == kFile) {
        BWFileItem file(result->filePath().value_or(""));
        file.loadFileInfo();
        file.setSourceDeviceId(deviceId);
        file.setContentId(rawItemId);
        file.setItemExist(1);
        if (type == kMusic) file.setThumbnailPath(result->thumbnailPath());
        file.setData1(BWUtils::contentTypeToNSString(type));
        row = BWItemRow::fromContentItem(file);
      } else {
        row = BWItemRow::fromContentItem(*result);
        row.sourceDeviceId = deviceId;
        // A photo or video is keyed by rawItemId, the id rowExists looks for, and its path is the
        // one the loader returned.
        if (type != kMusic) {
          row.contentId = rawItemId;
          row.itemExist = 1;
          row.filePath = path;
        }
      }
      items.save(row);
    }
    return answer(path, result);
  }
  // A contact from a collection gets no item row; just the item is returned.
  answer(std::nullopt, result);
}

// Moves a song to the music folder, builds its media item, aligns an existing item row and saves
// the media row. It runs straight through: complete is called once, before the method returns,
// with null when no media item could be built.
void BWFileImporter::importMusicFileMediaItemIdFilePathComplete(
    const BWRecordPtr& record, const std::string& rawItemId, const std::string& filePath,
    const std::function<void(const BWMediaItemPtr&)>& complete) {
  const std::string newPath = MoveFileToSpecificFoldeContainerName(filePath, kMusic, std::nullopt);
  const bool itemRecord = !isCollection(*record);
  const BWReceivedItemPtr& received = record->receivedItem();
  BWMediaItemPtr media;
  if (itemRecord && received) {
    // Set first, because the media item is built from the received item and is given no path of
    // its own.
    received->setImportedFilePath(newPath);
    media = BWMediaItem::initWithBWReceivedItem(*received);
  } else {
    media = BWMediaItem::initWithLocalFile(newPath);
  }
  if (!media) {
    if (complete) complete(nullptr);
    return;
  }
  media->setMediaType(1);
  // Taken before setThumbnailPath below can change it, as it is the target of the thumbnail move.
  const auto mediaThumbnail = media->thumbnailPath();
  // Collection members are skipped: the completion step makes their row when there is none.
  if (itemRecord) {
    const int32_t recordKind = BWRecord::contentTypeOfRecord(*record);
    BWContentAgent items;
    if (auto row = items.contentItemByIdWithContentTypeAndSourceId(
            rawItemId, recordKind, BWRecord::deviceIdOfRecord(*record))) {
      std::optional<std::string> thumbnail = row->thumbnailPath;
      // Brings the item's thumbnail to the path the media item uses. With a.jpg on the row and
      // b.jpg on the media item, a successful move leaves the received item, row and media item
      // all naming b.jpg; after a failed move the row and media item both name a.jpg, where the
      // file still is.
      if (row->thumbnailPath && mediaThumbnail && *row->thumbnailPath != *mediaThumbnail &&
          fileExists(*row->thumbnailPath)) {
        std::error_code ec;
        if (BWFileManager::defaultManager().moveItemAtPathToPathError(
                BWUtils::absolutePath(*row->thumbnailPath), BWUtils::absolutePath(*mediaThumbnail),
                &ec)) {
          if (received) received->UpdatethumbnailPath(mediaThumbnail);
          thumbnail = mediaThumbnail;
        }
      }
      // The row must keep the type it was sent with, since the lookup above goes by the record's
      // kind and would miss a row retyped as a song.
      if (recordKind == kFile) row->contentType = kFile;
      row->filePath = newPath;
      row->thumbnailPath = thumbnail;
      row->itemExist = 1;
      items.save(*row);
      media->setThumbnailPath(thumbnail);
    }
  }
  // Saved last, once the thumbnail path is settled, and for collection members as well.
  BWMediaAgent::sharedInstance().save(*media);
  if (complete) complete(media);
}

// Records where a file lies after its save failed. A single item gets the new path on its received
// item, marked not imported, and its history rewritten; a collection has its item rows found by
// the old path, so fromPath must be the path they hold.
void BWFileImporter::updateUnimportPathForAssetFromPathToPath(const BWRecordPtr& record,
                                                              const std::string& fromPath,
                                                              const std::string& toPath) {
  if (!isCollection(*record)) {
    if (const BWReceivedItemPtr& received = record->receivedItem()) {
      received->setImportedFilePath(toPath);
      received->setImported(false);
      BWReceivedContentAgent().update(*received);
    }
    if (auto history = BWShareRecord::initWithCShareRecord(record->getRecord())) {
      BWShareRecordAgent().update(*history);
    }
    return;
  }
  BWContentAgent().replaceFilePathToPath(fromPath, toPath);
}

// Imports one file on demand: photos and videos through the loader, songs into the music folder.
// Rows are found by path, as there is no record to take a key from.
void BWFileImporter::manuaImportFileImportTypeComplete(const std::string& path, int32_t type,
                                                       ItemComplete complete) {
  if (type == kPhoto || type == kVideo) {
    auto done = [path, complete](const BWContentItemPtr& item) {
      if (item) {
        // Rows are pointed at the asset before the file is removed, so they do not name a deleted
        // file in between.
        if (auto to = item->filePath()) BWContentAgent().replaceFilePathToPath(path, *to);
        removeFile(path);
      }
      if (complete) complete(item);
    };
    // The file and its rows are left alone here, so the import can be tried again.
    auto failed = [complete](const BWError&) {
      if (complete) complete(nullptr);
    };
    auto loader = BWAssetsLoader::defaultAssetsLoader();
    if (type == kPhoto) {
      loader->savePhotoFileToSystemWithAlbumNameOnCompletionOnError(path, std::nullopt, done, failed);
    } else {
      loader->saveVideoFileToSystemWithAlbumNameOnCompletionOnError(path, std::nullopt, done, failed);
    }
    return;
  }
  // Other kinds have no manual import: the method returns without calling complete.
  if (type != kMusic) return;
  // Looked up before the move, while the old path is still the one on record; a song already known
  // keeps its media item, and a new one is built only when none is found.
  BWMediaItemPtr media = BWMediaAgent::sharedInstance().mediaByFilePath(path);
  if (!media) media = BWMediaItem::initWithLocalFile(BWUtils::absolutePath(path));
  if (!media) {
    if (complete) complete(nullptr);
    return;
  }
  const std::string newPath = MoveFileToSpecificFoldeContainerName(path, kMusic, std::nullopt);
  // An unchanged path means the song was already in the music folder or could not be moved. The
  // rows are left as they are, and the media item is still returned.
  if (newPath != path) {
    if (auto thumbnail = media->thumbnailPath(); thumbnail && fileExists(*thumbnail)) {
      removeFile(*thumbnail);
      media->setThumbnailPath(std::nullopt);
    }
    // Going through the absolute form gives the stored form whichever way newPath was spelled, so
    // the media row and the item rows receive the same text.
    const std::string stored = BWUtils::relativePath(BWUtils::absolutePath(newPath));
    media->setFilePath(stored);
    BWMediaAgent::sharedInstance().save(*media);
    BWContentAgent().replaceFilePathToPath(path, stored);
  }
  if (complete) complete(media);
}
