// The contact steps of send and receive: picking address-book contacts to send, and
// importing received contacts.
#include <algorithm>

#include "app/foundation/text/BWString.h"
#include "app/library/BWContactLoader.h"
#include "app/service/BWShareService.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"
#include "core/content/ContentType.h"

namespace brindlow::cli {

// Works all or nothing: the first entry that fails returns an empty list, dropping contacts
// already found. Otherwise the result keeps the order of wanted, and a contact named twice appears
// twice.
std::vector<std::shared_ptr<BWContentObject>> contactObjectsOf(const std::vector<std::string>& wanted,
                                                               std::string* error) {
  std::vector<std::shared_ptr<BWContentObject>> objects;
  // Nothing wanted is no failure: the address book is not read and error stays untouched, so an
  // empty result alone does not mean an error.
  if (wanted.empty()) return objects;
  std::optional<std::vector<BWContactItemPtr>> items = BWContactLoader::allContactItems(nullptr);
  if (!items) {
    *error = "the contacts folder " + BWContactLoader::contactsFolder().string() +
             " cannot be read and written (access denied)";
    return {};
  }
  for (const std::string& one : wanted) {
    // An entry made only of digits is looked up as a record id, never as a name: "12" matches the
    // contact with id 12, not one called "12".
    const bool byId = std::all_of(one.begin(), one.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::vector<BWContactItemPtr> matches;
    for (const BWContactItemPtr& item : *items) {
      if (byId ? item->contentId() == one
               : BWString::equalsIgnoreCase(item->name().value_or(""), one)) {
        matches.push_back(item);
      }
    }
    if (matches.empty()) {
      *error = "no contact " + (byId ? "with record id " + one : "named \"" + one + "\"");
      return {};
    }
    // Two contacts with ids 4 and 9 sharing a name give "4, 9" in the message, so the user can
    // repeat the command with one of them.
    if (matches.size() > 1) {
      std::string ids;
      for (const BWContactItemPtr& match : matches) {
        ids += (ids.empty() ? "" : ", ") + match->contentId().value_or("");
      }
      *error = "several contacts are named \"" + one + "\" (record ids " + ids +
               "); give the record id";
      return {};
    }
    objects.push_back(matches.front());
  }
  return objects;
}

void importReceivedContact(CliRuntime& runtime, const BWRecordPtr& view) {
  const auto& record = view ? view->getRecord() : nullptr;
  // A null view, a record of another type and an item that is not a contact all return silently,
  // with no event.
  if (!record || record->mRecordType != sdk::channel::kRecordTypeItem) return;
  const auto item = record->getItem();
  if (!item || item->getContentType() != sdk::content::CONTENT_TYPE_CONTACT) return;
  const bool imported = runtime.service()->importContactByBWRocord(view);
  Json::Value fields(Json::objectValue);
  fields["record"] = record->getUniqueId();
  fields["success"] = imported;
  std::string text;
  if (imported) {
    // Read only after the import succeeded: the received item's filePath then serves as the record
    // id. A failed import is still a "contact_import" event, with success false and no record_id,
    // and does not end the run.
    const std::string recordId = view->receivedItem() ? view->receivedItem()->filePath() : "";
    fields["record_id"] = BWContactItem::integerValue(recordId);
    text = "imported into the address book (record id " + recordId + ")";
  } else {
    text = "not imported into the address book: no readable card, or it cannot be written";
  }
  runtime.out().event("contact_import", fields, text);
}

}  // namespace brindlow::cli
