// Brings the item-table row of a received item up to date from the item's current values:
// after a receive finished, after the file was imported or moved to the unimported files,
// after a received contact was imported. The row itself is made when the history records the
// received share (BWContentAgent); this agent keys it the same way, by (sending device,
// content id), and leaves the stored type name as it is.
//
// The item's values come as a BWReceivedItem (the received-item view) or as a BWItemRow whose
// sourceDeviceId is the sending device and contentId the item's id. Stateless; every operation
// is one block on the database thread.
#pragma once

#include "app/library/BWContentAgent.h"

class BWReceivedItem;

class BWReceivedContentAgent {
 public:
  // The values of a received item as a row of the item table.
  static BWItemRow rowOfReceivedItem(const BWReceivedItem& item);
  bool save(const BWReceivedItem& item) { return save(rowOfReceivedItem(item)); }
  bool update(const BWReceivedItem& item) { return update(rowOfReceivedItem(item)); }

  // Updates the row of the item's key, or inserts one, in one transaction.
  bool save(const BWItemRow& item);
  // The same, except that a row already marked present in its store (item_exist set: a file
  // imported into the photo library, the music folder, ...) stays as it is. The test is made
  // in the transaction of the write, so an import that finished a moment before is never
  // undone by the older values of the received item. True when written or kept.
  bool saveUnlessPlaced(const BWReceivedItem& item) { return saveUnlessPlaced(rowOfReceivedItem(item)); }
  bool saveUnlessPlaced(const BWItemRow& item);
  bool insert(const BWItemRow& item);
  bool insertWithDb(const BWItemRow& item, BWDatabaseConnection* db);
  // Rewrites the thirteen value columns (file_size to data5) of the row of (sourceDeviceId,
  // contentId). False when the statement failed or when no row has that key: the caller
  // learns that nothing was recorded.
  bool update(const BWItemRow& item);
  bool updateWithDb(const BWItemRow& item, BWDatabaseConnection* db);
};
