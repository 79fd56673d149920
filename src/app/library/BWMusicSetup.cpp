/*
 * Connects the song classes to the general content and file code by handing over callbacks. After
 * install, an added file is described by describeAddedFile, and the content look-ups reach the
 * exporter, the media table and the music loader through the lambdas set here. The loaders are
 * started separately by startLoaders.
 */
#include "app/library/BWMusicSetup.h"

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaAgent.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/library/BWMusicExporter.h"
#include "platform/music/MusicLibrary.h"

namespace {

// The type found from the path is set on the item as well, so both halves of the answer agree. A
// song without a media-table row keeps whatever thumbnail path its item began with.
BWFileManager::AddedFile describeAddedFile(const std::string& path) {
  BWFileManager::AddedFile added;
  added.type = BWMediaUtils::getMediaType(path);
  BWFileItemPtr item = BWFileItem::initWithFilePath(path);
  item->setType(added.type);
  if (added.type == BWMediaType::Music) {
    if (BWMediaItemPtr row = BWMediaAgent().mediaByFilePath(path)) item->setThumbnailPath(row->thumbnailPath());
  }
  added.item = item;
  return added;
}

}  // namespace

void BWMusicSetup::install() {
  BWFileManager::setAddedFileDescriber(describeAddedFile);
  // This is a local copy: the assignments below take effect only with setSources.
  BWContentItemUtils::Sources sources = BWContentItemUtils::sources();
  // The return type is spelled out because nullptr and the media item's pointer would otherwise
  // deduce different types.
  sources.librarySong = [](int64_t persistentId) -> BWContentItemPtr {
    const platform::music::Song* song = BWMediaQueryLoader::mpMediaItem(persistentId);
    if (!song) return nullptr;
    return BWMediaItem::initWithMediaItem(*song);
  };
  // The exporter is asked at each look-up, so songs exported after install are found too.
  sources.exportedMusicPath = [](const std::string& contentId) {
    return BWMusicExporter::defaultInstance().exportedPath(contentId);
  };
  sources.localMedias = [] {
    // The media table holds every local song with a row; a song listed before its row
    // was written (a process-unique id) is found in the loader's list.
    std::vector<BWContentItemPtr> songs;
    // Table rows come first, and nothing removes duplicates: a song known to both places is listed
    // twice.
    for (const auto& song : BWMediaAgent::localSongs()) songs.push_back(song);
    for (const auto& song : BWMediaQueryLoader::defaultMediaQueryLoader()->localMedias()) songs.push_back(song);
    return songs;
  };
  BWContentItemUtils::setSources(std::move(sources));
  // Passes the function itself, not a folder read now.
  platform::music::MusicLibrary::setChosenFolder(chosenLibraryFolder);
}

std::optional<std::filesystem::path> BWMusicSetup::chosenLibraryFolder() {
  std::optional<std::string> stored = BWSettings::stored(kBWSettingMusicFolder);
  if (!stored) return std::nullopt;
  return std::filesystem::path(*stored);
}

void BWMusicSetup::setLibraryFolder(const std::string& folder) { platform::music::MusicLibrary::setFolder(folder); }

void BWMusicSetup::startLoaders() {
  // The returned loaders are ignored; the calls matter for creating the shared instances.
  BWFileLoader::defaultLoader();
  BWMediaQueryLoader::defaultMediaQueryLoader();
}
