/*
 * Writes the values of received items into the item table, where the sending device and the item
 * id together find the row. The public operations run their work through syncUpdate on the shared
 * database agent, while the WithDb forms take a connection already in use. That split lets save
 * and saveUnlessPlaced look up the row and write it inside one transaction.
 */
#include "app/library/BWReceivedContentAgent.h"

#include "app/content/BWReceivedItem.h"
#include "app/foundation/database/BWDatabaseAgent.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

}  // namespace

bool BWReceivedContentAgent::insertWithDb(const BWItemRow& item, BWDatabaseConnection* db) {
  // The item's own row id is not touched: a received item is not a stored object.
  BWItemRow copy = item;
  return BWContentAgent().insertWithDb(copy, db);
}

bool BWReceivedContentAgent::insert(const BWItemRow& item) {
  return agent().syncUpdate(BWContentAgent::prepareTable,
                            [&](BWDatabaseConnection& db) { return insertWithDb(item, &db); });
}

bool BWReceivedContentAgent::updateWithDb(const BWItemRow& item, BWDatabaseConnection* db) {
  if (!db) return false;
  // Placeholders bind by position: detailArguments must give its thirteen values in the order of
  // the SET list, followed by the two key values, fifteen in all. A new column has to be added in
  // both places.
  bool ok = db->executeUpdate(
      "UPDATE item SET file_size = ?, file_path = ?, name = ?, item_exist = ?, "
      "thumbnail_status = ?, thumbnail_path= ?, version = ?, rawExt = ?, data1 = ?, data2 = ?, "
      "data3 = ?, data4 = ?, data5 = ? WHERE source_device_id = ? AND item_id = ?",
      BWDbConcat({BWContentAgent::detailArguments(item),
                  {BWDbText(item.sourceDeviceId), BWDbText(item.contentId)}}));
  // An UPDATE that matches no row still succeeds as SQL, so the change count is what reveals a
  // missing row. The noted error gives that failure a cause.
  if (ok && db->changes() == 0) {
    db->noteError(BWDatabaseErrorKind::Other, "no item row for the received item");
    return false;
  }
  return ok;
}

bool BWReceivedContentAgent::update(const BWItemRow& item) {
  return agent().syncUpdate(BWContentAgent::prepareTable,
                            [&](BWDatabaseConnection& db) { return updateWithDb(item, &db); });
}

bool BWReceivedContentAgent::save(const BWItemRow& item) {
  return agent().syncUpdate(BWContentAgent::prepareTable, [&](BWDatabaseConnection& db) {
    return db.inTransaction([&] {
      std::optional<int64_t> found = db.rowIdOfFirstRow(
          "SELECT ROWID FROM item WHERE source_device_id = ? AND item_id = ?",
          {BWDbText(item.sourceDeviceId), BWDbText(item.contentId)});
      // The look-up has three outcomes: no value ends the block with false, 0 means no row and
      // leads to an insert, and another id, such as 42, leads to an update.
      if (!found) return false;
      return *found != 0 ? updateWithDb(item, &db) : insertWithDb(item, &db);
    });
  });
}

bool BWReceivedContentAgent::saveUnlessPlaced(const BWItemRow& item) {
  return agent().syncUpdate(BWContentAgent::prepareTable, [&](BWDatabaseConnection& db) {
    return db.inTransaction([&] {
      // Clears what earlier work left, so that the lastError test below speaks for this query.
      db.clearError();
      BWResultSet rs = db.executeQuery(
          "SELECT item_exist FROM item WHERE source_device_id = ? AND item_id = ?",
          {BWDbText(item.sourceDeviceId), BWDbText(item.contentId)});
      const bool found = rs.next();
      // The column is read only when a row was found. A stored 0 leads to an update, a stored 1
      // keeps the row.
      const bool placed = found && rs.intForColumn("item_exist") != 0;
      rs.close();
      // next() is also false when the query failed. Without this test a failed read would pass for
      // a missing row and cause an insert.
      if (db.lastError()) return false;
      if (placed) return true;
      return found ? updateWithDb(item, &db) : insertWithDb(item, &db);
    });
  });
}

namespace {

// Keeps an absent text apart from a present one, as the row's optional fields expect.
std::optional<std::string> textOrNone(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// The device id and media id become the key that the update and look-up statements search by, so
// they must match those of the row already recorded.
BWItemRow BWReceivedContentAgent::rowOfReceivedItem(const BWReceivedItem& item) {
  BWItemRow row;
  row.sourceDeviceId = item.deviceId();
  row.contentType = item.contentType();
  row.contentId = item.mediaId();
  row.fileSize = item.fileSize();
  row.filePath = textOrNone(item.filePath());
  row.name = textOrNone(item.name());
  row.itemExist = item.itemExist() ? 1 : 0;
  row.hasThumbnail = item.hasThumbnail();
  row.thumbnailPath = textOrNone(item.thumbnailPath());
  row.version = textOrNone(item.version());
  row.rawExt = textOrNone(item.rawExt());
  row.data1 = item.data1();
  row.data2 = item.data2();
  row.data3 = item.data3();
  row.data4 = item.data4();
  row.data5 = item.data5();
  return row;
}
