/*
 * Converts between the rows of the table collection, BWCollectionRow values and the application's
 * albums and folders, and runs the statements that read and write those rows. The operations hand
 * the database agent a block or a statement and have prepareTable run first, so that the table is
 * there when the statement runs. The id look-ups share firstRow, which copies the row out of the
 * cursor. Writes sit in the functions taking a connection, so that insert and update can run them
 * alone while save joins them in one block.
 */
#include "app/library/BWContainerAgent.h"

#include "app/content/BWContentContainer.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/content/ContentType.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// Reads the first row of a query; the thumbnail path is turned into its stored form after the
// cursor is closed.
BWCollectionRowPtr firstRow(const std::string& sql, const BWDbArgs& args) {
  // Declared outside the block, which fills it by reference; it stays null when the query finds no
  // row.
  BWCollectionRowPtr container;
  agent().syncQuery(BWContainerAgent::prepareTable, sql, args, [&](BWResultSet& rs) {
    // One row is taken and the queries name no order, so when several devices share a collection
    // id the database decides which row comes first.
    if (rs.next()) container = BWContainerAgent::containerItemByResultSet(rs);
    rs.close();
    if (container) {
      container->thumbnailPath =
          BWRelativePathAgent::updateThumbilePathToRelative(container->thumbnailPath);
    }
  });
  return container;
}

}  // namespace

// The count is narrowed to a signed 32-bit value here; toContentContainer is the counterpart and
// turns a negative count into 0.
BWCollectionRow BWCollectionRow::fromContentContainer(const BWContentContainer& container) {
  BWCollectionRow row;
  row.setRowId(container.rowId());
  row.contentId = container.contentId();
  row.contentType = container.contentType();
  row.sourceDeviceId = container.sourceDeviceId();
  row.name = container.name();
  row.filePath = container.filePath();
  row.fileSize = container.fileSize();
  row.itemCount = static_cast<int32_t>(container.itemCount());
  row.version = container.version();
  row.hasThumbnail = container.hasThumbnail();
  row.thumbnailPath = container.thumbnailPath();
  return row;
}

BWContentContainerPtr BWCollectionRow::toContentContainer() const {
  BWContentContainerPtr container;
  // Types 0 to 2 give a BWAlbum. Another value, such as the row's default 5, gives a BWFolder,
  // which still receives the row's own contentType.
  if (isAlbum()) {
    container = std::make_shared<BWAlbum>(contentType);
  } else {
    container = std::make_shared<BWFolder>(contentType);
  }
  container->setRowId(rowId());
  container->setContentId(contentId);
  container->setSourceDeviceId(sourceDeviceId);
  // The base setter: a folder's own would read the folder, which the row already describes.
  container->BWContentObject::setFilePath(filePath);
  container->setName(name);
  container->setFileSize(fileSize);
  // A plain cast would turn a stored -1 into 4294967295; the test makes it 0, while 12 stays 12.
  container->setItemCount(itemCount > 0 ? static_cast<uint32_t>(itemCount) : 0);
  container->setVersion(version);
  container->setHasThumbnail(hasThumbnail);
  container->setThumbnailPath(thumbnailPath);
  return container;
}

bool BWContainerAgent::prepareTable() {
  // The table statement comes before the index statement, because an index cannot be created on a
  // table that does not exist. Both say IF NOT EXISTS, so an existing table keeps its columns:
  // editing kCreateTable alone does not change it.
  return agent().ensureSchema("collection", {kCreateTable, kCreateKeyIndex});
}

BWCollectionRowPtr BWContainerAgent::containerItemByResultSet(const BWResultSet& rs) {
  auto container = std::make_shared<BWCollectionRow>();
  int32_t kind = BWUtils::contentTypeFromNSString(rs.stringForColumn("collection_type"));
  // Only the three album types are kept. A type such as 1 stays 1, while 4 or -1 becomes
  // CONTENT_TYPE_FILE, so a row with another type name reads back as a folder.
  container->contentType = kind >= 0 && kind <= 2 ? kind : sdk::content::CONTENT_TYPE_FILE;
  container->sourceDeviceId = rs.stringForColumn("source_device_id");
  container->contentId = rs.stringForColumn("collection_id");
  container->fileSize = rs.unsignedLongLongIntForColumn("collection_size");
  container->filePath = rs.stringForColumn("collection_path");
  container->name = rs.stringForColumn("collection_name");
  container->hasThumbnail = rs.boolForColumn("thumbnail_status");
  container->thumbnailPath = rs.stringForColumn("thumbnail_path");
  container->version = rs.stringForColumn("version");
  container->itemCount = rs.intForColumn("collection_item_count");
  container->setRowId(rs.longLongIntForColumn("ROWID"));
  return container;
}

BWCollectionRowPtr BWContainerAgent::containerById(const std::string& collectionId) {
  // SQLite's * does not include the row id, so ROWID is named as well; containerItemByResultSet
  // reads it by that name.
  return firstRow("SELECT *, ROWID FROM collection WHERE collection_id = ?", {collectionId});
}

BWCollectionRowPtr BWContainerAgent::containerByIdAndSourceId(const std::string& collectionId,
                                                              const std::string& sourceId) {
  // The arguments follow the placeholders, source device first, which is the reverse of the
  // parameter order. Both are strings, so a swap would compile and find nothing.
  return firstRow(
      "SELECT *, ROWID FROM collection WHERE source_device_id = ? AND collection_id = ?",
      {sourceId, collectionId});
}

// The ten arguments match the column list by position; a new column needs a name, a placeholder
// and an argument in the same place. The container is not const because insertRow stores the new
// row id in it.
bool BWContainerAgent::insertWithDb(BWCollectionRow& container, BWDatabaseConnection* db) {
  return BWDatabaseAgent::insertRow(
      db, container,
      "INSERT INTO collection (collection_id, collection_type, source_device_id, "
      "collection_name, collection_path, collection_size, collection_item_count, version, "
      "thumbnail_status, thumbnail_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {BWDbText(container.contentId), BWUtils::contentTypeToNSString(container.contentType),
       BWDbText(container.sourceDeviceId), BWDbText(container.name), BWDbText(container.filePath),
       static_cast<int64_t>(container.fileSize), int64_t{container.itemCount},
       BWDbText(container.version), int64_t{container.hasThumbnail ? 1 : 0},
       BWDbText(container.thumbnailPath)});
}

bool BWContainerAgent::insert(BWCollectionRow& container) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    return insertWithDb(container, &db);
  });
}

// The two key values come last because WHERE follows SET. They only select the row: this statement
// never changes a collection's device or id.
bool BWContainerAgent::updateWithDb(const BWCollectionRow& container, BWDatabaseConnection* db) {
  if (!db) return false;
  return db->executeUpdate(
      "UPDATE collection SET collection_type = ?, collection_name = ?, collection_path = ?, "
      "collection_size = ?, collection_item_count = ?, version = ?, thumbnail_status = ?, "
      "thumbnail_path = ? WHERE source_device_id = ? AND collection_id = ?",
      {BWUtils::contentTypeToNSString(container.contentType), BWDbText(container.name),
       BWDbText(container.filePath), static_cast<int64_t>(container.fileSize),
       int64_t{container.itemCount}, BWDbText(container.version),
       int64_t{container.hasThumbnail ? 1 : 0}, BWDbText(container.thumbnailPath),
       BWDbText(container.sourceDeviceId), BWDbText(container.contentId)});
}

bool BWContainerAgent::update(const BWCollectionRow& container) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    return updateWithDb(container, &db);
  });
}

bool BWContainerAgent::save(BWCollectionRow& container) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    // The look-up decides between the two lambdas. Both work on the connection of this block
    // instead of calling update() or insert(), which would each submit a block of their own and
    // fall outside the transaction.
    return BWDatabaseAgent::saveByKey(
        db, container,
        "SELECT ROWID FROM collection WHERE source_device_id = ? AND collection_id = ?",
        {BWDbText(container.sourceDeviceId), BWDbText(container.contentId)},
        [&] { return updateWithDb(container, &db); },
        [&] { return insertWithDb(container, &db); });
  });
}

bool BWContainerAgent::deleteWithRowId(int64_t rowId) {
  // deleteWithRowIdWithTable takes no prepare function, so the table is prepared in a block of its
  // own first; on a new database the delete would otherwise name a table that does not exist.
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteWithRowIdWithTable(rowId, "collection");
}

bool BWContainerAgent::deleteWithItemIdAndSourceDeviceId(const std::string& collectionId,
                                                         const std::string& sourceDeviceId) {
  // Here the collection id is bound first, unlike in the look-ups above; the argument order has to
  // follow this statement.
  return agent().syncExecuteUpdate(
      prepareTable, "DELETE FROM collection WHERE collection_id = ? AND source_device_id = ?",
      {collectionId, sourceDeviceId});
}

bool BWContainerAgent::deleteAll() {
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteAll("collection");
}

bool BWContainerAgent::existOfTypeDeviceIdCollectionId(int32_t contentType,
                                                       const std::string& sourceDeviceId,
                                                       const std::string& collectionId) {
  // The type name is part of the condition, so a collection stored under the same device and id
  // with another type is not found. Only the row counts; the folder on disk is not checked.
  bool found = false;
  agent().syncQuery(
      prepareTable,
      "SELECT ROWID FROM collection WHERE collection_type = ? AND source_device_id = ? AND "
      "collection_id = ?",
      {BWUtils::contentTypeToNSString(contentType), sourceDeviceId, collectionId},
      [&](BWResultSet& rs) { found = rs.next(); });
  return found;
}
