// Turning what a peer names - a content type name and a content id, as the core wrote
// them into an offer - back into a readable application item; the translation between
// a song's content id and the shorter id songs travel under; the contact item of a
// merged vCard file; the thumbnail the item reader serves.
//
// Songs, photo-library assets and address-book contacts come from their own libraries;
// each library installs its lookup in Sources. A lookup that is not installed finds
// nothing, which callers treat as an item that cannot be found. Files need no lookup.
//
// Music ids:
//   content id  "i.music.sys.<persistent id>" (a library song) or
//               "i.music.loc.<media-table id>" (a local music file)
//   network id  the same number followed by "1" (library) or "2" (local file)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentItem.h"

class BWContentItemUtils {
 public:
  struct Sources {
    // The music item of the library song with this persistent id; null when it is no
    // longer in the library.
    std::function<BWContentItemPtr(int64_t persistentId)> librarySong;
    // The path of the file a library song (by content id) was exported to; none when it
    // was not exported.
    std::function<std::optional<std::string>(const std::string& contentId)> exportedMusicPath;
    // The local music files, in the music loader's order.
    std::function<std::vector<BWContentItemPtr>()> localMedias;
    // The photo-library asset of the content id as an item of the type (1 video, 2
    // photo), loaded synchronously; null when it cannot be loaded.
    std::function<BWContentItemPtr(int32_t type, const std::string& contentId)> asset;
    // The address-book contact of the content id; null when it no longer exists.
    std::function<BWContentItemPtr(const std::string& contentId)> contact;
    // The merged vCard file made for sending under a "vcardfile..." id; none when unknown.
    std::function<std::optional<std::string>(const std::string& contentId)> batchVcardFile;
    // The vCard data of an address-book contact (by content id); none when it is gone.
    std::function<std::optional<std::vector<uint8_t>>(const std::string& contentId)> vcardData;
    // The address-book picture of the contact with this record id; none when it has none.
    std::function<std::optional<BWContentObject::Image>(int32_t recordId)> contactThumbnail;
  };

  BWContentItemUtils() = delete;

  // Installs the libraries' lookups (replacing all of them); an empty Sources removes them.
  static void setSources(Sources sources);
  static Sources sources();

  static constexpr const char* kSystemMusicPrefix = "i.music.sys.";
  static constexpr const char* kLocalMusicPrefix = "i.music.loc.";

  // Whether the id begins with "i.music.sys.".
  static bool isSystemMusic(const std::string& contentId);
  // The number after the prefix ("i.music.sys." for a library song, else the length of
  // "i.music.loc."): its leading decimal digits (with an optional sign) as a signed 64-bit
  // value; 0 when there are none or the id is shorter than the prefix.
  static int64_t fetchMusicId(const std::string& contentId);
  // The number followed by "1" for a library song, else "2".
  static std::string networkMetadataId(const std::string& contentId);
  // A library song's content id when the network id ends with "1", else a local file's;
  // the number is the id without its last character.
  static std::string musicContentIdWithNetworkMetadataId(const std::string& networkId);
  // "i.music.sys.<id>" and "i.music.loc.<id>".
  static std::string itemIdWithPersistentID(int64_t persistentId);
  static std::string itemIdWithMediaId(int64_t mediaId);

  // The music item of a network id: the library song (its file path the exported file,
  // none when not exported) or the first local music file with that content id; null
  // when none.
  static BWContentItemPtr generateMediaItemByConentId(const std::string& networkId);
  // A contact item (content type contact) of a merged vCard file: the given id and path,
  // the file's name without extension and its size, raw extension "vcf", thumbnail flag
  // set, modification time 0. It is read from its file.
  static BWContentItemPtr generateContactItemByBatchVcardFileAndContentId(
      const std::string& filePath, const std::string& contentId);
  // The item a type name and content id name: music by network id, video and photo from
  // the photo library, contacts (merged files for "vcardfile..." ids), null for "app",
  // and a file item with the id as its path for "file" and every other name.
  static BWContentItemPtr generateItemByTypeByContentId(const std::string& typeName,
                                                        const std::string& contentId);
  // The same item, made to be read at once: a file item looks nothing up on disk before
  // its reader opens it (BWFileItem::initWithFilePathToRead).
  static BWContentItemPtr generateItemToReadByTypeByContentId(const std::string& typeName,
                                                              const std::string& contentId);
  // The item's own thumbnail for music, video, photo, contact and file; none for apps and
  // other types.
  static std::optional<platform::Image> loadThumbnail(const BWContentItemPtr& item);
};
