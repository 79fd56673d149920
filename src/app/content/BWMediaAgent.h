// The media table: the index of local files that reached the application from outside
// (uploaded by a browser, received and imported). Songs have full rows (tags, duration,
// thumbnail path); files of media types 2 to 10 have short rows (path and type). A local
// song's content id is "i.music.loc." and its media_id.
//
// Paths are stored paths compared as exact strings. Folder operations reach the folder
// itself and the paths under folder + "/", nothing else (not "AB" for "A", not "a").
//
// Stateless: every operation runs its statements as one block on the database thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWMediaItem.h"

class BWDatabaseConnection;
class BWFileItem;

class BWMediaAgent {
 public:
  static BWMediaAgent& sharedInstance();

  std::vector<BWMediaItemPtr> medias();
  std::vector<BWMediaItemPtr> mediasByType(int32_t type);
  BWMediaItemPtr mediaByFilePath(const std::string& path);
  // The rows read as songs (media type 1, a 0 or NULL type included).
  static std::vector<BWMediaItemPtr> localSongs();

  // Updates the row of the item's path, else inserts a full row (the next media_id, which
  // becomes the item's content id).
  bool save(BWMediaItem& item);
  bool insert(BWMediaItem& item);
  bool update(BWMediaItem& item);
  bool insertWithDb(BWMediaItem& item, BWDatabaseConnection& db);
  bool updateWithDb(BWMediaItem& item, BWDatabaseConnection& db);

  // Deletes the row by media id; history rows of the file's item get error 2001.
  bool deleteByMedia(const BWMediaItem& item);
  // A local song: its file (to the trash where its place has one; *trashed says so;
  // announced), then its row and its thumbnail. True when the row and the file are gone (the
  // thumbnail is best effort). A library song: false.
  bool removeMedia(const BWMediaItem& item, bool* trashed = nullptr);

  bool saveFile(const std::string& path, int32_t type);
  // The item of FILE_ADDED: types 2..10 a short row; 1 a full row from the file's tags;
  // others nothing.
  void receiveAFile(const BWFileItem& item);
  bool deleteAFile(const std::string& path);
  bool deleteDirectory(const std::string& folder);
  bool renameFile(const std::string& from, const std::string& to);
  bool renameDirectory(const std::string& from, const std::string& to);
  bool createDirecrory(const std::string& folder) const;

  static bool findNewMusics();
  static void resetNewMusics();

  static bool prepareTable();
};
