// Data access of the table item: the catalogue of single items that took part in a transfer,
// one row per (source device, content id). The device an item comes from is the peer for a
// received item and this device for a sent one.
//
// Rows travel as BWItemRow values: every column of the table with the row id. Stateless;
// every operation runs as one block on the database thread and may be called from any thread;
// the operations taking a connection run on the database thread only (inside a block).
// Failures come back as false / null results; BWDatabaseAgent::lastError() tells why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/foundation/database/BWDatabaseModel.h"

class BWContentItem;
using BWContentItemPtr = std::shared_ptr<BWContentItem>;

// One row of the item table.
class BWItemRow : public BWDatabaseModel {
 public:
  using OptString = std::optional<std::string>;

  OptString sourceDeviceId;  // source_device_id
  int32_t contentType = 0;   // item_type, by its name; an app item is stored as "file"
  OptString contentId;       // item_id
  uint64_t fileSize = 0;     // file_size
  OptString filePath;        // file_path: a stored path, an asset URL or a contact record id
  OptString name;
  int32_t itemExist = 0;     // 0 a received file was deleted; 1 placed into its system store
  bool hasThumbnail = false;  // thumbnail_status
  OptString thumbnailPath;
  OptString version;
  OptString rawExt;
  OptString data1;  // on a "file" row: the content type name of what the file holds
  OptString data2;
  OptString data3;
  OptString data4;
  OptString data5;

  // The row of an application item: its fields as the table keeps them (row id included).
  static BWItemRow fromContentItem(const BWContentItem& item);
  // The application item the row describes, of its kind() (photo, video, song, contact, file;
  // a plain item of its kind for a package) with that kind as its type, every column's value
  // and the row id. A photo or video gets no library asset here: the caller that needs one loads it.
  BWContentItemPtr toContentItem() const;

  // The kind the row reads back as: its type, or for a file the type data1 names (when
  // data1 is set; a text that names no type gives file again).
  int32_t kind() const;
};

using BWItemRowPtr = std::shared_ptr<BWItemRow>;

class BWContentAgent {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS item (source_device_id TEXT,item_type TEXT,item_id TEXT,"
      "file_size LONG,file_path TEXT,name TEXT,item_exist INTEGER,thumbnail_status INTEGER,"
      "thumbnail_path TEXT,version TEXT,rawExt TEXT,data1 TEXT,data2 TEXT,data3 TEXT,"
      "data4 TEXT,data5 TEXT)";
  // Rows are looked up by their key on every transfer; the index keeps that from scanning.
  static constexpr const char* kCreateKeyIndex =
      "CREATE INDEX IF NOT EXISTS item_key_idx ON item (source_device_id, item_id)";

  // The row of (source device, type name, content id); null when none. Its paths come back in
  // stored form (rows still holding absolute paths are rewritten, see BWRelativePathAgent).
  BWItemRowPtr contentItemByIdWithContentTypeAndSourceId(const std::string& contentId,
                                                        int32_t contentType,
                                                        const std::string& sourceId);

  // Inserts the item, or updates the row of its own key (source device id, content id), in one
  // transaction. The item's row id becomes its row's.
  bool save(BWItemRow& item);
  // The same under the given key: the row of (sourceId, contentId) is looked up, updated, or
  // inserted with these ids (which the item then takes as its own).
  bool saveWithSourceIdWithContentId(BWItemRow& item, const std::string& sourceId,
                                     const std::string& contentId);
  // Inserts a row with the item's own ids; on success the item's row id becomes the new row's,
  // a failed insert leaves it as it was.
  bool insert(BWItemRow& item);
  bool insertWithDb(BWItemRow& item, BWDatabaseConnection* db);
  // Rewrites every column but the key of the rows of (sourceId, contentId); true also when no
  // row has that key. The item's row id is left alone.
  bool updateWithSourceIdWithContentIdWithDb(const BWItemRow& item, const std::string& sourceId,
                                             const std::string& contentId, BWDatabaseConnection* db);

  bool deleteWithRowId(int64_t rowId);
  bool deleteWithItemIdAndSourceDeviceId(const std::string& contentId,
                                         const std::string& sourceDeviceId);
  // Marks the rows of that file which came from another device as no longer present
  // (item_exist 0); the rows of this device stay as they are.
  bool deleteReceiveFileWithPathLocalDeviceId(const std::string& path,
                                              const std::string& localDeviceId);
  bool deleteAll();
  // Marks the row of (sourceId, contentId) as placed in its store at path (item_exist 1); true
  // also when no row has that key.
  bool markPlacedWithSourceIdWithContentId(const std::string& sourceId, const std::string& contentId,
                                           const std::string& path);
  // Points every row of the old path at the new one.
  bool replaceFilePathToPath(const std::string& oldPath, const std::string& newPath);

  // Whether the item of (type name, source device, content id) is here: photos and videos by
  // their asset (an asset URL when itemExist is set, found through the asset lookup, whose
  // URL is then appended to assets when given) or their file; contacts never; other kinds
  // by their file.
  bool existOfTypeDeviceIdContentIdObj(int32_t contentType, const std::string& deviceId,
                                       const std::string& contentId,
                                       std::vector<std::string>* assets);
  // Of the content ids, those of items of the type from the source device that are here,
  // each judged as existOfTypeDeviceIdContentIdObj judges one; read in a few queries.
  std::set<std::string> existingOfTypeDeviceIdContentIds(int32_t contentType,
                                                         const std::string& deviceId,
                                                         const std::vector<std::string>& contentIds);

  // How photo-library asset URLs are looked up (installed by the photo-library loader). Without
  // one, no asset is found.
  using AssetLookup = std::function<bool(const std::string& url)>;
  static void setAssetLookup(AssetLookup lookup);

  // The row under a cursor selected with "*, ROWID", paths as stored (no rewrite).
  static BWItemRowPtr contentItemByResultSet(const BWResultSet& rs);
  // Turns the row's absolute paths into their stored form, rewriting the tables that hold them.
  static void migratePaths(BWItemRow& item);
  // Creates the table and its index when this connection has not seen them (database thread).
  static bool prepareTable();
  // The arguments of the thirteen columns from file_size to data5, in column order.
  static BWDbArgs detailArguments(const BWItemRow& item);
};
