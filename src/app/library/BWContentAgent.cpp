/*
 * Stores and reads the rows of the table item, turns them into content items and back, and decides
 * whether an item recorded earlier is still present. Rows are copied out of the cursor by
 * contentItemByResultSet, and insert and update share detailArguments for their common values.
 * Statements run through the database agent with prepareTable ahead of them. The presence checks
 * work in two steps: the query copies the rows, and after its block rowIsPresent asks the file
 * system or the installed asset lookup, which is shared state under a mutex.
 */
#include "app/library/BWContentAgent.h"

#include <mutex>

#include "app/content/BWAssetItem.h"
#include "app/content/BWContactItem.h"
#include "app/content/BWContentItem.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/content/ContentType.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// Guards gAssetLookup, which one thread may replace while another is checking items.
std::mutex gAssetLookupMutex;
BWContentAgent::AssetLookup gAssetLookup;

bool lookUpAsset(const std::string& url) {
  BWContentAgent::AssetLookup lookup;
  {
    std::lock_guard<std::mutex> lock(gAssetLookupMutex);
    // The function is copied under the lock and called after its release. A slow lookup therefore
    // does not hold up setAssetLookup, and a lookup that itself calls setAssetLookup does not
    // deadlock on this non-recursive mutex.
    lookup = gAssetLookup;
  }
  // Without an installed lookup the answer is false, so photos and videos flagged as existing
  // count as absent.
  return lookup && lookup(url);
}

// The type is not part of this key: saving an item whose type has changed updates its row instead
// of adding a second one.
const char* kSelectByKey = "SELECT *, ROWID FROM item WHERE source_device_id = ? AND item_id = ?";

}  // namespace

BWItemRow BWItemRow::fromContentItem(const BWContentItem& item) {
  BWItemRow row;
  row.setRowId(item.rowId());
  row.sourceDeviceId = item.sourceDeviceId();
  row.contentType = item.contentType();
  row.contentId = item.contentId();
  row.fileSize = item.fileSize();
  row.filePath = item.filePath();
  row.name = item.name();
  row.itemExist = item.itemExist();
  row.hasThumbnail = item.hasThumbnail();
  row.thumbnailPath = item.thumbnailPath();
  row.version = item.version();
  row.rawExt = item.rawExt();
  row.data1 = item.data1();
  row.data2 = item.data2();
  row.data3 = item.data3();
  row.data4 = item.data4();
  row.data5 = item.data5();
  return row;
}

BWContentItemPtr BWItemRow::toContentItem() const {
  // A received file the sender's history typed by its extension reads back as that kind.
  const int32_t itemKind = kind();
  BWContentItemPtr item;
  switch (itemKind) {
    case sdk::content::CONTENT_TYPE_PHOTO:
      item = std::make_shared<BWPhotoItem>();
      break;
    case sdk::content::CONTENT_TYPE_VIDEO:
      item = std::make_shared<BWVideoItem>();
      break;
    case sdk::content::CONTENT_TYPE_MUSIC:
      item = std::make_shared<BWMediaItem>();
      break;
    case sdk::content::CONTENT_TYPE_CONTACT:
      item = std::make_shared<BWContactItem>();
      break;
    case sdk::content::CONTENT_TYPE_FILE:
      item = std::make_shared<BWFileItem>();
      break;
    default:
      // A package (or any kind without a class of its own) stays a plain item of its kind;
      // stored again it becomes a file row.
      item = std::make_shared<BWContentItem>(itemKind);
      break;
  }
  item->setRowId(rowId());
  // Set to the derived kind so that the item's type agrees with its class; the row's own
  // contentType may still say file.
  item->setContentType(itemKind);
  item->setSourceDeviceId(sourceDeviceId);
  item->setContentId(contentId);
  item->setFileSize(fileSize);
  // The base setter: a path item's own would read the file, which the row already describes.
  item->BWContentObject::setFilePath(filePath);
  item->setName(name);
  item->setItemExist(itemExist);
  item->setHasThumbnail(hasThumbnail);
  item->setThumbnailPath(thumbnailPath);
  item->setVersion(version);
  item->setRawExt(rawExt);
  item->setData1(data1);
  item->setData2(data2);
  item->setData3(data3);
  item->setData4(data4);
  item->setData5(data5);
  return item;
}

// Only a file row looks at data1: with a video's type name there it counts as a video, without
// data1 it stays a file. Other types ignore data1. The test is for presence, so whatever text is
// there goes through the conversion.
int32_t BWItemRow::kind() const {
  if (contentType == sdk::content::CONTENT_TYPE_FILE && data1) {
    return BWUtils::contentTypeFromNSString(data1);
  }
  return contentType;
}

void BWContentAgent::setAssetLookup(AssetLookup lookup) {
  // Waits only for a copy in progress, not for a running lookup: a thread that copied the former
  // function may still call it after this returns, so what that function captures must live long
  // enough.
  std::lock_guard<std::mutex> lock(gAssetLookupMutex);
  gAssetLookup = std::move(lookup);
}

bool BWContentAgent::prepareTable() {
  // The table must exist before its key index can be created, hence the order of the two
  // statements.
  return agent().ensureSchema("item", {kCreateTable, kCreateKeyIndex});
}

// Thirteen values in the column order from file_size to data5. The INSERT and the UPDATE below
// both splice this list in, so a change of order or number here has to be made in both statements.
BWDbArgs BWContentAgent::detailArguments(const BWItemRow& item) {
  return {static_cast<int64_t>(item.fileSize),
          BWDbText(item.filePath),
          BWDbText(item.name),
          int64_t{item.itemExist},
          int64_t{item.hasThumbnail ? 1 : 0},
          BWDbText(item.thumbnailPath),
          BWDbText(item.version),
          BWDbText(item.rawExt),
          BWDbText(item.data1),
          BWDbText(item.data2),
          BWDbText(item.data3),
          BWDbText(item.data4),
          BWDbText(item.data5)};
}

// The cursor must stand on a row, that is, next() has just answered true. Everything is copied, so
// the result remains usable after the cursor is closed.
BWItemRowPtr BWContentAgent::contentItemByResultSet(const BWResultSet& rs) {
  auto item = std::make_shared<BWItemRow>();
  item->sourceDeviceId = rs.stringForColumn("source_device_id");
  item->contentType = BWUtils::contentTypeFromNSString(rs.stringForColumn("item_type"));
  item->contentId = rs.stringForColumn("item_id");
  item->fileSize = rs.unsignedLongLongIntForColumn("file_size");
  item->filePath = rs.stringForColumn("file_path");
  item->name = rs.stringForColumn("name");
  item->itemExist = rs.intForColumn("item_exist");
  item->hasThumbnail = rs.boolForColumn("thumbnail_status");
  item->thumbnailPath = rs.stringForColumn("thumbnail_path");
  item->version = rs.stringForColumn("version");
  item->rawExt = rs.stringForColumn("rawExt");
  item->data1 = rs.stringForColumn("data1");
  item->data2 = rs.stringForColumn("data2");
  item->data3 = rs.stringForColumn("data3");
  item->data4 = rs.stringForColumn("data4");
  item->data5 = rs.stringForColumn("data5");
  item->setRowId(rs.longLongIntForColumn("ROWID"));
  return item;
}

// Rewrites both paths of the given row in place. Callers must have closed their cursor first; the
// presence checks further down do not call this and use the paths as stored.
void BWContentAgent::migratePaths(BWItemRow& item) {
  item.filePath = BWRelativePathAgent::updateFilePathToRelative(item.filePath);
  item.thumbnailPath = BWRelativePathAgent::updateThumbilePathToRelative(item.thumbnailPath);
}

BWItemRowPtr BWContentAgent::contentItemByIdWithContentTypeAndSourceId(const std::string& contentId,
                                                                      int32_t contentType,
                                                                      const std::string& sourceId) {
  BWItemRowPtr item;
  // The type is part of this condition, unlike in kSelectByKey, so an item stored under the same
  // device and id with another type gives null.
  agent().syncQuery(
      prepareTable,
      "SELECT *, ROWID FROM item WHERE source_device_id = ? AND item_type = ? AND item_id = ?",
      {sourceId, BWUtils::contentTypeToNSString(contentType), contentId}, [&](BWResultSet& rs) {
        if (rs.next()) item = contentItemByResultSet(rs);
        // The cursor is closed before the path rewrite touches the table.
        rs.close();
        if (item) migratePaths(*item);
      });
  return item;
}

bool BWContentAgent::insertWithDb(BWItemRow& item, BWDatabaseConnection* db) {
  // Three key values followed by the thirteen of detailArguments fill the sixteen placeholders.
  // The key comes from the item itself, which is why saveWithSourceIdWithContentId sets it before
  // calling this.
  return BWDatabaseAgent::insertRow(
      db, item,
      "INSERT INTO item (source_device_id, item_type, item_id, file_size, file_path, name, "
      "item_exist, thumbnail_status, thumbnail_path, version, rawExt, data1, data2, data3, data4, "
      "data5) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      BWDbConcat({{BWDbText(item.sourceDeviceId), BWUtils::contentTypeToNSString(item.contentType),
                   BWDbText(item.contentId)},
                  detailArguments(item)}));
}

bool BWContentAgent::insert(BWItemRow& item) {
  return agent().syncUpdate(prepareTable,
                            [&](BWDatabaseConnection& db) { return insertWithDb(item, &db); });
}

bool BWContentAgent::updateWithSourceIdWithContentIdWithDb(const BWItemRow& item,
                                                          const std::string& sourceId,
                                                          const std::string& contentId,
                                                          BWDatabaseConnection* db) {
  if (!db) return false;
  // One type, thirteen details and two key values make sixteen arguments. The row is selected by
  // the key passed in, not by the item's own ids, and its device and item id columns are left
  // unchanged.
  return db->executeUpdate(
      "UPDATE item SET item_type = ?, file_size = ?, file_path = ?, name = ?, item_exist = ?, "
      "thumbnail_status = ?, thumbnail_path= ?, version = ?, rawExt = ?, data1 = ?, data2 = ?, "
      "data3 = ?, data4 = ?, data5 = ? WHERE source_device_id = ? AND item_id = ?",
      BWDbConcat({{BWUtils::contentTypeToNSString(item.contentType)},
                  detailArguments(item),
                  {sourceId, contentId}}));
}

bool BWContentAgent::saveWithSourceIdWithContentId(BWItemRow& item, const std::string& sourceId,
                                                   const std::string& contentId) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    // Copies of the item's ids, taken before the insert branch can overwrite them. For an item of
    // device A saved under device B, an update leaves the item saying A, a successful insert
    // leaves it saying B, and a failure brings A back.
    const BWItemRow::OptString sourceBefore = item.sourceDeviceId;
    const BWItemRow::OptString contentBefore = item.contentId;
    // The lookup, the update and the insert all use the one key given.
    bool ok = BWDatabaseAgent::saveByKey(
        db, item, kSelectByKey, {sourceId, contentId},
        [&] { return updateWithSourceIdWithContentIdWithDb(item, sourceId, contentId, &db); },
        [&] {
          item.sourceDeviceId = sourceId;
          item.contentId = contentId;
          return insertWithDb(item, &db);
        });
    if (!ok) {
      // An insert that was undone changed nothing of the item (its row id is back as well).
      item.sourceDeviceId = sourceBefore;
      item.contentId = contentBefore;
    }
    return ok;
  });
}

bool BWContentAgent::save(BWItemRow& item) {
  // The key takes plain strings, so a missing id is replaced by a fixed text; if the row is
  // inserted, the item carries that text afterwards instead of none.
  return saveWithSourceIdWithContentId(item, item.sourceDeviceId.value_or(""),
                                       item.contentId.value_or(""));
}

bool BWContentAgent::deleteWithRowId(int64_t rowId) {
  // The delete by row id has no prepare step of its own, so the table is made ready here first.
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteWithRowIdWithTable(rowId, "item");
}

bool BWContentAgent::deleteWithItemIdAndSourceDeviceId(const std::string& contentId,
                                                       const std::string& sourceDeviceId) {
  return agent().syncExecuteUpdate(prepareTable,
                                   "DELETE FROM item WHERE item_id = ? AND source_device_id = ?",
                                   {contentId, sourceDeviceId});
}

bool BWContentAgent::deleteReceiveFileWithPathLocalDeviceId(const std::string& path,
                                                            const std::string& localDeviceId) {
  // No row is removed: the flag is cleared on each row with this path that came from another
  // device, and the local device's rows keep theirs. By SQL's rules a row whose device is NULL
  // does not match != and stays as it is. A photo or video with the flag at 0 is then looked for
  // as a file, not as an asset.
  return agent().syncExecuteUpdate(
      prepareTable, "UPDATE item SET item_exist = 0 WHERE file_path = ? AND source_device_id != ?",
      {path, localDeviceId});
}

bool BWContentAgent::deleteAll() {
  agent().syncExecuteBlock([] { prepareTable(); });
  return agent().deleteAll("item");
}

bool BWContentAgent::markPlacedWithSourceIdWithContentId(const std::string& sourceId,
                                                         const std::string& contentId,
                                                         const std::string& path) {
  // Path and flag change in one statement, so no reader sees the new path with the old flag. For a
  // photo or video the flag 1 makes rowIsPresent pass this path to the asset lookup, so it must be
  // a value the lookup knows.
  return agent().syncExecuteUpdate(
      prepareTable,
      "UPDATE item SET file_path = ?, item_exist = 1 WHERE source_device_id = ? AND item_id = ?",
      {path, sourceId, contentId});
}

bool BWContentAgent::replaceFilePathToPath(const std::string& oldPath, const std::string& newPath) {
  // Compares the whole path: moving /a to /b changes rows holding exactly /a, not /a/x. Every row
  // with the old path is changed, whatever its device, and the existence flags stay as they are.
  return agent().syncExecuteUpdate(
      prepareTable, "UPDATE item SET file_path = ? WHERE file_path = ?", {newPath, oldPath});
}

namespace {
// Whether the row names an item that is here (see existOfTypeDeviceIdContentIdObj). Looks at
// files and assets only: called outside the database thread's block.
bool rowIsPresent(const BWItemRow& item, std::vector<std::string>* assets) {
  // Uses kind(), so a file row that data1 marks as a photo or video follows the asset rules.
  switch (item.kind()) {
    case sdk::content::CONTENT_TYPE_VIDEO:
    case sdk::content::CONTENT_TYPE_PHOTO: {
      if (!item.filePath || item.filePath->empty()) return false;
      // The flag tells what the path means: non-zero makes it an asset's url for the lookup, zero
      // a path on disk. Only a url that the lookup confirms is added to assets.
      if (item.itemExist != 0) {
        if (!lookUpAsset(*item.filePath)) return false;
        if (assets) assets->push_back(*item.filePath);
        return true;
      }
      return BWFileManager::defaultManager().fileExistsAtPath(*item.filePath);
    }
    case sdk::content::CONTENT_TYPE_CONTACT:
      // A contact is never taken as received before: it is imported anew each time.
      return false;
    default:
      // The flag is not consulted for the other kinds; the file on disk alone decides. A missing
      // or empty path is rejected before the file system is asked.
      return item.filePath && !item.filePath->empty() &&
             BWFileManager::defaultManager().fileExistsAtPath(*item.filePath);
  }
}
}  // namespace

bool BWContentAgent::existOfTypeDeviceIdContentIdObj(int32_t contentType,
                                                     const std::string& deviceId,
                                                     const std::string& contentId,
                                                     std::vector<std::string>* assets) {
  // Filled with the first matching row and null without one, which makes the answer false. The
  // list behind assets is appended to, never cleared, and may be null when the caller does not
  // need the urls.
  BWItemRowPtr item;
  agent().syncQuery(
      prepareTable,
      "SELECT *, ROWID FROM item WHERE item_type = ? AND source_device_id = ? AND item_id = ?",
      {BWUtils::contentTypeToNSString(contentType), deviceId, contentId},
      [&](BWResultSet& rs) {
        if (rs.next()) item = contentItemByResultSet(rs);
      });
  // The file and asset checks run after the block: they need no database.
  return item && rowIsPresent(*item, assets);
}

std::set<std::string> BWContentAgent::existingOfTypeDeviceIdContentIds(
    int32_t contentType, const std::string& deviceId, const std::vector<std::string>& contentIds) {
  // Well below the statement's limit on arguments.
  constexpr std::size_t kIdsPerQuery = 400;
  std::set<std::string> present;
  const std::string type = BWUtils::contentTypeToNSString(contentType);
  // With 1000 ids the batches are 0-399, 400-799 and 800-999. An empty list runs no query at all,
  // so the statement never has an empty IN list.
  for (std::size_t start = 0; start < contentIds.size(); start += kIdsPerQuery) {
    const std::size_t end = std::min(contentIds.size(), start + kIdsPerQuery);
    std::string sql =
        "SELECT *, ROWID FROM item WHERE item_type = ? AND source_device_id = ? AND item_id IN (";
    // Type and device go in first because their placeholders stand before the IN list; the ids
    // follow in the order of their question marks.
    BWDbArgs args{type, deviceId};
    for (std::size_t i = start; i < end; ++i) {
      // Three ids give "?,?,?". The ids themselves are bound as arguments and never become part of
      // the SQL text.
      sql += i == start ? "?" : ",?";
      args.emplace_back(contentIds[i]);
    }
    sql += ")";
    // One row per id is what existOfTypeDeviceIdContentIdObj reads: the first one found.
    std::vector<BWItemRowPtr> rows;
    // An id is marked as seen with its first row, even if that row later proves absent, so a
    // second row cannot change the answer. The set lasts for one batch; an id repeated in a later
    // batch is queried again, and the result set holds it once.
    std::set<std::string> seen;
    agent().syncQuery(prepareTable, sql, args, [&](BWResultSet& rs) {
      while (rs.next()) {
        BWItemRowPtr row = contentItemByResultSet(rs);
        if (row && row->contentId && seen.insert(*row->contentId).second) rows.push_back(row);
      }
    });
    // Runs after the block, so slow disk or asset checks do not occupy the database thread. The
    // contentId can be dereferenced because rows without one were left out above.
    for (const BWItemRowPtr& row : rows) {
      if (rowIsPresent(*row, nullptr)) present.insert(*row->contentId);
    }
  }
  return present;
}
