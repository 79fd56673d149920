// Data access of the table collection: the albums and folders shared as one collection, one
// row per (source device, collection id). The items received in a collection are rows of the
// item table, not of this one.
//
// Rows travel as BWCollectionRow values. Stateless; every operation runs as one block on the
// database thread and may be called from any thread; the operations taking a connection run
// on the database thread only. Failures come back as false / null results;
// BWDatabaseAgent::lastError() tells why.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/foundation/database/BWDatabaseModel.h"

class BWContentContainer;
using BWContentContainerPtr = std::shared_ptr<BWContentContainer>;

// One row of the collection table.
class BWCollectionRow : public BWDatabaseModel {
 public:
  using OptString = std::optional<std::string>;

  OptString contentId;       // collection_id
  int32_t contentType = 5;   // collection_type by its name: music, video, photo album or file folder
  OptString sourceDeviceId;  // source_device_id
  OptString name;            // collection_name
  OptString filePath;        // collection_path, stored and read back as given
  uint64_t fileSize = 0;     // collection_size
  int32_t itemCount = 0;     // collection_item_count
  OptString version;
  bool hasThumbnail = false;  // thumbnail_status
  OptString thumbnailPath;

  // The row of an application container (row id included).
  static BWCollectionRow fromContentContainer(const BWContentContainer& container);
  // The application container the row describes: an album for music, video and photo, a
  // folder otherwise, with the row's values and id (the folder is not read from disk).
  BWContentContainerPtr toContentContainer() const;

  // An album (music, video or photo); any other type is a folder.
  bool isAlbum() const { return contentType >= 0 && contentType <= 2; }
};

using BWCollectionRowPtr = std::shared_ptr<BWCollectionRow>;

class BWContainerAgent {
 public:
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS collection (collection_id TEXT,collection_type TEXT,"
      "source_device_id TEXT,collection_name TEXT,collection_path TEXT,collection_size LONG,"
      "collection_item_count INTEGER,collection_tree TEXT,version TEXT,thumbnail_status INTEGER,"
      "thumbnail_path TEXT)";
  static constexpr const char* kCreateKeyIndex =
      "CREATE INDEX IF NOT EXISTS collection_key_idx ON collection (source_device_id, "
      "collection_id)";

  // The first row of the collection id, from any device; null when none.
  BWCollectionRowPtr containerById(const std::string& collectionId);
  // The row of (source device, collection id); null when none.
  BWCollectionRowPtr containerByIdAndSourceId(const std::string& collectionId,
                                              const std::string& sourceId);

  // Inserts a row; on success the container's row id becomes the new row's.
  bool insert(BWCollectionRow& container);
  bool insertWithDb(BWCollectionRow& container, BWDatabaseConnection* db);
  // Rewrites the rows of the container's own (source device, collection id); true also when
  // there is none.
  bool update(const BWCollectionRow& container);
  bool updateWithDb(const BWCollectionRow& container, BWDatabaseConnection* db);
  // Updates the row of the container's key, or inserts one, in one transaction; the
  // container's row id becomes its row's.
  bool save(BWCollectionRow& container);

  bool deleteWithRowId(int64_t rowId);
  bool deleteWithItemIdAndSourceDeviceId(const std::string& collectionId,
                                         const std::string& sourceDeviceId);
  bool deleteAll();

  // Whether the collection of (type name, source device, collection id) has a row.
  bool existOfTypeDeviceIdCollectionId(int32_t contentType, const std::string& sourceDeviceId,
                                       const std::string& collectionId);

  // The row under a cursor selected with "*, ROWID" (thumbnail path as stored, no rewrite).
  static BWCollectionRowPtr containerItemByResultSet(const BWResultSet& rs);
  static bool prepareTable();
};
