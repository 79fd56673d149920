// Importing received contacts into the address book, from a received record or from a
// history entry.
#include "app/content/BWContactItem.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWReceivedItem.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWShareRecord.h"
#include "app/service/BWShareService.h"
#include "core/content/ContentType.h"

// Both early checks answer without touching the address book: a missing record or item is a
// failure, while an item already marked imported counts as success, so a repeated call does not
// import the cards a second time.
bool BWShareService::importContactByBWRocord(const BWRecordPtr& record) {
  if (!record || !record->receivedItem()) return false;
  BWReceivedItem& item = *record->receivedItem();
  if (item.imported()) return true;
  return BWContactLoader::importReceivedItem(item);
}

bool BWShareService::importContactByBWShareRocord(const BWShareRecordPtr& entry) {
  if (!entry) return false;
  auto item = std::dynamic_pointer_cast<BWContactItem>(entry->contentItem());
  if (!item) return false;
  if (item->itemExist()) return true;
  const std::string stored = item->filePath().value_or("");
  if (stored.empty()) return false;
  BWContactItemPtr first = BWContactLoader::contactItemBySingleVCardFilePath(BWUtils::absolutePath(stored));
  // Without a first contact and its id the import counts as failed, and the received file and the
  // history row stay as they were.
  if (!first || !first->contentId()) return false;
  // Every card is in the address book now: the received file has served.
  std::error_code ignored;
  // A failed removal does not undo the import, so its error is dropped and the call goes on.
  BWFileManager::defaultManager().removeItemAtPathError(stored, &ignored);
  // From here the path field holds the address book's contact id instead of a file path. The
  // setters must run before the row is built from the item, and the exist mark makes the next call
  // return at once.
  item->setFilePath(first->contentId());
  item->setItemExist(1);
  item->setRawExt(first->rawExt());
  BWItemRow row = BWItemRow::fromContentItem(*item);
  return BWContentAgent().saveWithSourceIdWithContentId(row, row.sourceDeviceId.value_or(""),
                                                        row.contentId.value_or(""));
}
