/*
 * Builds a song item from the system library, a local file or an item received from a peer, and
 * turns it back into the item sent to a peer. The content id steers the rest: for a library id,
 * size, cover and address come from the library or the exported file, otherwise from the item's
 * own paths. Builders for local songs look up the media-table row by stored path, so the row must
 * exist beforehand if the item is to carry its id. Durations are seconds here and milliseconds in
 * the peer's item.
 */
#include "app/content/BWMediaItem.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWLocalFileStore.h"
#include "app/content/BWMediaAgent.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/content/BWReceivedItem.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/channel/share/RemoteFileStore.h"
#include "core/common/FileUtils.h"
#include "core/content/ContentType.h"
#include "platform/music/MusicLibrary.h"

BWMediaItem::BWMediaItem() : BWContentItem(sdk::content::CONTENT_TYPE_MUSIC) {}

// Takes the first of title, file name and localized text that is there; an empty string counts as
// missing.
std::string BWMediaItem::shownName(const std::optional<std::string>& title,
                                   const std::optional<std::string>& path) {
  if (title && !title->empty()) return *title;
  if (path) {
    const std::string file = BWUtils::getFileName(*path);
    if (!file.empty()) return file;
  }
  return BWLocalizedString("unknown_title");
}

std::string BWMediaItem::itemIdWithPersistentID(int64_t persistentId) {
  return BWContentItemUtils::itemIdWithPersistentID(persistentId);
}

std::string BWMediaItem::itemIdWithMediaId(int64_t mediaId) {
  return BWContentItemUtils::itemIdWithMediaId(mediaId);
}

// Hands out -1, -2, -3 and so on. insertWithDb refuses ids of 0 or less, so these never meet the
// id of a row it wrote. fetch_sub answers the value before the change, which gives two threads
// different numbers. They are unique within this run of the process only, so they must not be
// stored.
int64_t BWMediaItem::processUniqueMediaId() {
  static std::atomic<int64_t> next{-1};
  return next.fetch_sub(1);
}

std::string BWMediaItem::filePathWithNameExt(const std::string& name, const std::string& ext) {
  const std::string safe = BWString::stringWithwstring(sdk::common::toSafeFileName(BWString::getwstring(name), L"song"));
  const std::string safeExt =
      BWString::stringWithwstring(sdk::common::toSafeFileName(BWString::getwstring(ext), L"bin"));
  const std::string folder = LocalFileStoreImpl::dirOfExportedMusic();
  BWFileManager& files = BWFileManager::defaultManager();
  // Tries "a.mp3", then "a-1.mp3", "a-2.mp3" and so on until no file has the name. Nothing is
  // created here: until the file exists, the same name gives the same path again.
  for (int counter = 0;; ++counter) {
    const std::string file =
        counter == 0 ? safe + "." + safeExt : safe + "-" + std::to_string(counter) + "." + safeExt;
    const std::string candidate = (!folder.empty() && folder.back() == '/') ? folder + file : folder + "/" + file;
    if (!files.fileExistsAtPath(candidate)) return candidate;
  }
}

BWMediaItemPtr BWMediaItem::initWithMediaItem(const platform::music::Song& song) {
  auto item = std::make_shared<BWMediaItem>();
  item->setContentId(itemIdWithPersistentID(song.persistentId));
  if (song.title) item->setName(BWMediaUtils::cleanTagText(*song.title));
  item->setDuration(song.duration);
  // extension() includes the dot, so ".mp3" becomes "mp3". The empty case is kept apart because
  // substr(1) throws on an empty string.
  const std::string ext = song.path.extension().string().empty() ? "" : song.path.extension().string().substr(1);
  item->setRawExt(ext);
  const std::string base = item->name().value_or(song.path.stem().string());
  // This is the place the song will be exported to, not the library's own file. A song without a
  // title takes the stem of its library file for the path, while its name stays unset.
  item->setFilePath(filePathWithNameExt(base, ext));
  if (song.artist) item->setArtist(BWMediaUtils::cleanTagText(*song.artist));
  if (song.album) item->setAlbum(BWMediaUtils::cleanTagText(*song.album));
  if (song.genre) item->setGenre(BWMediaUtils::cleanTagText(*song.genre));
  item->setFileSize(song.size);
  item->mContentProtected = false;  // the library lists exportable songs only
  return item;
}

BWMediaItemPtr BWMediaItem::initWithLocalFile(const std::string& path) {
  auto item = std::make_shared<BWMediaItem>();
  // The media table compares paths as exact text, so the look-up needs the stored form; tags, type
  // and size are read through the path as given.
  const std::string stored = BWUtils::relativePath(path);
  BWMediaUtils tags{std::optional<std::string>(path)};
  // The media-table row of the file gives the id a peer will ask for; a file without a
  // row gets an id no row can have, so a request never reaches another song.
  BWMediaItemPtr row = BWMediaAgent().mediaByFilePath(stored);
  item->setContentId(itemIdWithMediaId(row ? row->persistentID() : processUniqueMediaId()));
  if (row) item->setRowId(row->rowId());
  item->setMediaType(BWMediaUtils::getMediaType(path));
  item->setName(shownName(tags.title(), stored));
  item->setDuration(tags.duration());
  const std::string ext = BWPathExtension(path);
  if (!ext.empty()) item->setRawExt(ext);
  item->setFilePath(stored);
  item->setArtist(tags.artist());
  item->setAlbum(tags.album());
  item->setGenre(tags.genre());
  item->setFileSize(BWUtils::getFileSize(path));
  // The thumbnail path is derived from the stored path alone, so the same file leads to the same
  // picture each time and the existence test below can find the earlier one.
  const std::wstring device = L"local";
  const std::wstring id = BWString::getwstring(stored);
  const std::string thumbnail = BWString::stringWithwstring(sdk::channel::RemoteFileStore::getRemoteItemThumbnail(
                                    &device, sdk::content::CONTENT_TYPE_MUSIC, &id)) +
                                ".png";
  // ".png" alone has 4 characters; anything longer means the core gave a path. Otherwise the item
  // stays without a thumbnail path.
  if (thumbnail.size() > 4) {
    // Set even when the tags hold no picture, so a path here does not prove that there is an
    // image; thumbnail() has to be asked.
    item->setThumbnailPath(thumbnail);
    const std::string absolute = BWUtils::absolutePath(thumbnail);
    std::error_code ec;
    if (tags.thumbnail() && !std::filesystem::exists(absolute, ec)) {
      std::filesystem::create_directories(std::filesystem::path(absolute).parent_path(), ec);
      tags.thumbnail()->savePng(absolute);  // written once, never replacing
    }
  }
  return item;
}

BWMediaItemPtr BWMediaItem::initWithBWReceivedItem(const BWReceivedItem& received) {
  const sdk::content::ContentItemPtr& core = received.getContentItemPtr();
  auto music = std::dynamic_pointer_cast<sdk::content::MusicItem>(core);
  // The cast also gives null for a missing core item. In both cases the file's own tags describe
  // the song.
  if (!music) return initWithLocalFile(received.filePath());
  auto item = std::make_shared<BWMediaItem>();
  item->setFilePath(received.filePath());
  item->setThumbnailPath(received.thumbnailPath());
  BWMediaItemPtr row = BWMediaAgent().mediaByFilePath(received.filePath());
  // The same rule as in initWithLocalFile: the row's id, or a negative one that no row has.
  item->setContentId(itemIdWithMediaId(row ? row->persistentID() : processUniqueMediaId()));
  // Milliseconds to seconds: 215500 becomes 215.5. Dividing by 1000.0 keeps the fraction, which
  // integer division would drop.
  item->setDuration(static_cast<double>(music->getDuration()) / 1000.0);
  item->setArtist(BWString::stringWithwstring(music->getArtist()));
  item->setAlbum(BWString::stringWithwstring(music->getAlbum()));
  item->setGenre(std::string());
  const std::string name = received.name();
  item->setName(shownName(name.empty() ? std::nullopt : std::optional<std::string>(name),
                          received.filePath()));
  return item;
}

// A MusicItem brings its own duration, album and artist; for another kind of item they are read
// from the file's tags, with filePath() asked after the base constructor has run.
BWMediaItem::BWMediaItem(const sdk::content::ContentItemPtr& cppItem) : BWContentItem(cppItem) {
  if (!cppItem) {
    mContentType = sdk::content::CONTENT_TYPE_MUSIC;
    return;
  }
  if (auto music = std::dynamic_pointer_cast<sdk::content::MusicItem>(cppItem)) {
    setDuration(static_cast<double>(music->getDuration()) / 1000.0);
    setAlbum(BWString::stringWithwstring(music->getAlbum()));
    setArtist(BWString::stringWithwstring(music->getArtist()));
  } else {
    BWMediaUtils tags{filePath()};
    setDuration(tags.duration());
    setAlbum(tags.album());
    setArtist(tags.artist());
  }
  // Set last, so the item counts as music whatever type the core item had.
  mContentType = sdk::content::CONTENT_TYPE_MUSIC;
}

// The value lives as text in data1. Missing text, or text std::stod cannot read, gives 0, so 0 can
// also mean an unknown length.
double BWMediaItem::duration() const {
  if (!data1()) return 0;
  try {
    return std::stod(*data1());
  } catch (...) {
    return 0;
  }
}

void BWMediaItem::setDuration(double seconds) {
  // "%f" writes six decimals: 215.5 is kept as "215.500000".
  char text[64];
  std::snprintf(text, sizeof text, "%f", seconds);
  setData1(std::string(text));
}

bool BWMediaItem::isSystemSource() const {
  return BWContentItemUtils::isSystemMusic(contentId().value_or(""));
}

int64_t BWMediaItem::persistentID() const {
  return BWContentItemUtils::fetchMusicId(contentId().value_or(""));
}

uint64_t BWMediaItem::fileSize() const {
  // A library song is sent as its exported file, whose tags may differ in size from the
  // library file's: once exported, the exported file's size is the song's.
  if (isSystemSource() && filePath()) {
    // The error_code form does not throw. Before the export there is no file, ec is set, and the
    // size stored from the library is used below.
    std::error_code ec;
    const auto exported = std::filesystem::file_size(BWUtils::absolutePath(*filePath()), ec);
    if (!ec) return exported;
  }
  const uint64_t stored = BWContentItem::fileSize();
  // A stored 0 means the size was not filled in, as for items read from the media table, so the
  // file is measured then.
  if (stored != 0 || !filePath()) return stored;
  return BWUtils::getFileSize(*filePath());
}

// The first success is cached through setThumbnail and answers later calls. A failure is not kept,
// so the next call tries again. Both sources are limited to kCoverMaxSide on each side.
std::optional<platform::Image> BWMediaItem::thumbnail() {
  if (auto cached = BWContentObject::cachedThumbnail()) return cached;
  std::optional<platform::Image> image;
  if (isSystemSource()) {
    image = BWMediaQueryLoader::thumbnail(persistentID());
    if (image) image = image->fitWithin(kCoverMaxSide, kCoverMaxSide);
  } else if (thumbnailPath() && !thumbnailPath()->empty()) {
    image = platform::Image::decodeFileAtSize(BWUtils::absolutePath(*thumbnailPath()),
                                              kCoverMaxSide, kCoverMaxSide);
  }
  if (image) setThumbnail(image);
  return image;
}

void BWMediaItem::freeImage() { BWContentItem::freeImage(); }

std::string BWMediaItem::url() const {
  if (isSystemSource()) {
    // When the loader finds no such song, the pointer is null and the address is empty.
    if (const platform::music::Song* song = BWMediaQueryLoader::mpMediaItem(persistentID())) {
      return song->assetUrl();
    }
    return std::string();
  }
  return BWFileURL(BWUtils::absolutePath(filePath().value_or("")));
}

// Compares the numbers, not paths or tags; an object of another class is unequal. Two items built
// from one file without a row have different negative numbers and so are unequal too.
bool BWMediaItem::isEqual(const BWContentObject& other) const {
  const auto* media = dynamic_cast<const BWMediaItem*>(&other);
  return media && media->persistentID() == persistentID();
}

sdk::content::ContentItemPtr BWMediaItem::toCppContentItem() {
  auto properties = std::make_shared<sdk::content::ContentProperties>();
  std::string sent = name().value_or("");
  // The extension is removed before it is added, so "Song.mp3" is sent as "Song.mp3" and not as
  // "Song.mp3.mp3", while a bare title "Song" gains it.
  if (rawExt()) sent = BWDeletingPathExtension(sent) + "." + *rawExt();
  properties->put(sdk::content::KEY_NAME, BWString::getwstring(sent));
  properties->put(sdk::content::KEY_FILE_SIZE, static_cast<long long>(fileSize()));
  properties->put(sdk::content::KEY_ID,
                  BWContentItemUtils::networkMetadataId(contentId().value_or("")));
  properties->put(sdk::content::KEY_FILE_PATH, BWString::getwstring(filePath().value_or("")));
  // Decided by loading the picture, because a thumbnail path may be set where there is no image.
  // This can decode a file, and the result stays cached in the item.
  const bool withThumbnail = thumbnail().has_value();
  properties->put(sdk::content::KEY_HAS_THUMBNAIL, withThumbnail);
  if (withThumbnail) {
    properties->put(sdk::content::KEY_THUMBNAIL_PATH, BWString::getwstring(thumbnailPath().value_or("")));
  }
  properties->put(sdk::content::KEY_LAST_TIME, static_cast<long long>(lastModifiled() * 1000));
  // Rounded, not cut off: a product that lands just below a whole millisecond would otherwise lose
  // one. 215.5 goes out as 215500.
  properties->put(sdk::content::KEY_DURATION, static_cast<long long>(std::llround(duration() * 1000)));
  properties->put(sdk::content::KEY_ALBUM, BWString::getwstring(album().value_or("")));
  properties->put(sdk::content::KEY_ARTIST, BWString::getwstring(artist().value_or("")));
  auto cppItem = std::make_shared<sdk::content::MusicItem>(properties);
  attachBackReference(cppItem);
  return cppItem;
}
