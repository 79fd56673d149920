/*
 * Serves the contacts of a folder-based address book as content items, sections and full cards,
 * and imports received vCard files into it. Work on the book starts at createAddressBookRef, which
 * picks the folder and opens its book once. For reading, a person becomes an item in
 * contactItemFromPerson, and groupsOfItems sorts the items into sections. For importing,
 * importFile adds a file's cards, and the first record id then stands for the file. One lock
 * guards both the chosen folder and the table of open books.
 */
#include "app/library/BWContactLoader.h"

#include <unicode/alphaindex.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/content/BWContentItemUtils.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWReceivedItem.h"
#include "app/foundation/system/BWSettings.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/library/BWContactExporter.h"
#include "app/library/BWReceivedContentAgent.h"
#include "app/library/BWRecord.h"
#include "core/common/Log.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentType.h"
#include "platform/files/FileOps.h"
#include "platform/paths/AppHome.h"

namespace contacts = platform::contacts;

namespace {

constexpr const char* kTag = "BWContactLoader";

// Guards chosenFolder and openBooks together. It is not recursive: code that holds it must not
// call contactsFolder or createAddressBookRef, which take it themselves.
std::mutex& folderLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::filesystem::path>& chosenFolder() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

// One address book per folder for the life of the process: its listing cache and its
// record of imported files belong to the folder.
std::map<std::filesystem::path, std::shared_ptr<contacts::AddressBook>>& openBooks() {
  static std::map<std::filesystem::path, std::shared_ptr<contacts::AddressBook>> books;
  return books;
}

// Record ids start above zero; an id text that yields zero or less names no person, and the
// callers then answer none without a look-up in the book.
std::optional<int32_t> recordIdOf(const std::string& contentId) {
  const int32_t id = BWContactItem::integerValue(contentId);
  if (id <= 0) return std::nullopt;
  return id;
}

// The view borrows the bytes, so the vector must outlive it.
std::string_view asText(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

icu::UnicodeString unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

// Imports every card of the file at the absolute path; the ids of all its people (the
// first answers for the file) and of those this import added.
struct Imported {
  std::vector<int32_t> ids;
  std::vector<int32_t> added;
};

std::optional<Imported> importFile(contacts::AddressBook& book, const std::string& absolutePath) {
  std::optional<std::vector<uint8_t>> data =
      platform::files::readFile(absolutePath, contacts::kMaxVCardFileBytes);
  if (!data) return std::nullopt;
  Imported imported;
  std::optional<std::vector<int32_t>> ids =
      book.importCards(asText(*data), [] { return generateUuid(); }, &imported.added);
  // A file that yields no person counts as a failed import. Callers rely on this when they take
  // ids.front() without a check.
  if (!ids || ids->empty()) return std::nullopt;
  imported.ids = std::move(*ids);
  return imported;
}

}  // namespace

void BWContactLoader::setContactsFolder(const std::optional<std::filesystem::path>& folder) {
  std::lock_guard<std::mutex> guard(folderLock());
  // Books already opened for an earlier folder stay in the table; the new folder takes effect with
  // the next createAddressBookRef, while pointers handed out before keep the old book.
  chosenFolder() = folder;
}

std::filesystem::path BWContactLoader::contactsFolder() {
  {
    // The lock covers just the copy of the override and is released before the settings and the
    // environment are read.
    std::lock_guard<std::mutex> guard(folderLock());
    if (chosenFolder()) return *chosenFolder();
  }
  if (std::optional<std::string> setting = BWSettings::stored(kFolderKey)) return *setting;
  // A relative XDG_DATA_HOME is passed over, as the XDG rules ask, and the home folder decides
  // instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "contacts";
  }
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the result is "/.local/share/contacts".
  return std::filesystem::path(home && *home ? home : "/") / ".local/share/contacts";
}

std::filesystem::path BWContactLoader::indexFileOfFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // Resolves links and dot segments even when the end of the path does not exist yet, so two
  // spellings of one folder lead to the same index file. If that fails, the path is only tidied as
  // text.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = folder.lexically_normal();
  // The folder's path names its index; a hash keeps any path to one short file name.
  const std::string key = BWString::stringOfMD5(resolved.string()).value_or("root");
  return platform::AppHome::applicationSupport() / kIndexFolderName / (key + ".ids");
}

std::shared_ptr<contacts::AddressBook> BWContactLoader::createAddressBookRef() {
  // Must come before the guard: contactsFolder takes the same lock, and calling it with the lock
  // held would deadlock.
  const std::filesystem::path folder = contactsFolder();
  std::lock_guard<std::mutex> guard(folderLock());
  auto& books = openBooks();
  if (auto found = books.find(folder); found != books.end()) return found->second;
  // Opened with the lock held, so two threads asking at once cannot open two books for one folder.
  std::shared_ptr<contacts::AddressBook> book =
      contacts::AddressBook::open(folder, indexFileOfFolder(folder));
  // A failed opening is not remembered; the next call tries again.
  if (book) books.emplace(folder, book);
  return book;
}

// Access counts as granted when the book can be opened. The check is not passive: a book opened
// here stays open for later calls.
bool BWContactLoader::addressBookGranted() { return createAddressBookRef() != nullptr; }

BWContactLoader::Telephones BWContactLoader::telephonesFromPerson(const contacts::VCard& card) {
  Telephones telephones;
  // Keeps the card's order, since contactItemFromPerson takes the first entry as the contact's
  // number.
  for (const contacts::VCardValue& value : card.telephones) {
    telephones.emplace_back(contacts::telephoneLabelCode(value), value.value);
  }
  return telephones;
}

BWContactItemPtr BWContactLoader::contactItemFromPerson(const contacts::Person& person) {
  auto item = std::make_shared<BWContactItem>();
  item->setLocateInSystem(true);
  // The record id as decimal text, which recordIdOf turns back into the number when the item is
  // looked up again.
  item->setContentId(std::to_string(person.recordId));
  item->setRawExt(std::string("vcf"));
  // Set without asking the book for a photo, which spares a read for each person in a long list;
  // thumbnailForRecordId may still answer none.
  item->setHasThumbnail(true);
  item->setLastModifiled(0);
  item->setFileSize(person.length);
  item->setName(person.card.compositeName());
  Telephones telephones = telephonesFromPerson(person.card);
  if (!telephones.empty()) item->setTelephoneNumber(telephones.front().right());
  return item;
}

BWContactItemPtr BWContactLoader::contactItemByContentId(const std::string& contentId) {
  std::optional<int32_t> id = recordIdOf(contentId);
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!id || !book) return nullptr;
  std::optional<contacts::Person> person = book->person(*id);
  return person ? contactItemFromPerson(*person) : nullptr;
}

std::optional<std::vector<uint8_t>> BWContactLoader::vcardDataByContentId(
    const std::string& contentId) {
  std::optional<int32_t> id = recordIdOf(contentId);
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!id || !book) return std::nullopt;
  // BWContactExporter calls this for each contact that it merges into one file.
  return book->vcardData(*id);
}

std::optional<std::vector<uint8_t>> BWContactLoader::thumbnailDataForRecordId(int32_t recordId) {
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!book || recordId <= 0) return std::nullopt;
  return book->photo(recordId);
}

std::optional<platform::Image> BWContactLoader::thumbnailForRecordId(int32_t recordId) {
  std::optional<std::vector<uint8_t>> data = thumbnailDataForRecordId(recordId);
  if (!data) return std::nullopt;
  return platform::Image::decode(*data);
}

std::optional<std::vector<BWContactItemPtr>> BWContactLoader::allContactItems(
    std::optional<BWError>* error) {
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!book) {
    // None means that the book could not be opened; an open book without people gives an empty
    // list and leaves the error untouched. The error pointer may be null.
    if (error) *error = BWError(BWErrorCode::SysAuthFailed);
    return std::nullopt;
  }
  std::vector<BWContactItemPtr> items;
  // Holding the shared pointer keeps this list alive for the whole loop, whatever the book does
  // with its own reference.
  std::shared_ptr<const std::vector<contacts::Person>> people = book->people();
  items.reserve(people->size());
  for (const contacts::Person& person : *people) items.push_back(contactItemFromPerson(person));
  return items;
}

std::vector<BWGroupPtr> BWContactLoader::groupsOfItems(std::vector<BWContactItemPtr> items) {
  UErrorCode status = U_ZERO_ERROR;
  // The C/POSIX locale (no LANG set) collates by code point, lower case after "Z": its
  // index is English, as text people read expects.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string(locale.getVariant()) == "POSIX" || std::string(locale.getLanguage()).empty()) {
    locale = icu::Locale("en");
  }
  // ICU calls do nothing once the status holds a failure, so the single check after the collator
  // covers all the steps from here on.
  icu::AlphabeticIndex builder(locale, status);
  builder.setUnderflowLabel(unicode("#"), status);
  builder.setOverflowLabel(unicode("#"), status);
  builder.setInflowLabel(unicode("#"), status);
  std::unique_ptr<icu::AlphabeticIndex::ImmutableIndex> index(builder.buildImmutableIndex(status));
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !index || !collator) {
    LogMgr::warn(kTag, "no alphabetic index for the locale: one section");
    auto group = std::make_shared<BWGroup>();
    group->setTitle(std::string("#"));
    // Without an index the items keep the order they came in, and an empty input still gives no
    // section at all.
    for (BWContactItemPtr& item : items) group->addChild(item);
    return items.empty() ? std::vector<BWGroupPtr>{} : std::vector<BWGroupPtr>{group};
  }
  // Sections by label: the under-, in- and overflow sections share "#", shown last.
  std::vector<std::string> labels;
  for (int32_t i = 0; i < index->getBucketCount(); ++i) {
    std::string label;
    index->getBucket(i)->getLabel().toUTF8String(label);
    // Buckets labelled "#", "A", "B", "#" leave "A", "B" here; the "#" appended after the loop
    // then appears once and last.
    if (label != "#" && std::find(labels.begin(), labels.end(), label) == labels.end()) {
      labels.push_back(label);
    }
  }
  labels.push_back("#");
  // Each name is converted and keyed once: the sections by the index, the order within a
  // section by the collation's sort key.
  struct Entry {
    std::string sortKey;
    BWContactItemPtr item;
  };
  std::map<std::string, std::vector<Entry>> members;
  // One buffer serves all names and only grows, so most names need no allocation for their key.
  std::vector<uint8_t> key(256);
  for (BWContactItemPtr& item : items) {
    // The name is dereferenced below, so a nameless item needs one. This changes the shared item
    // itself: whoever holds it sees "#" as its name.
    if (!item->name()) item->setName(std::string("#"));
    const icu::UnicodeString name = unicode(*item->name());
    UErrorCode bucketStatus = U_ZERO_ERROR;
    const int32_t bucket = index->getBucketIndex(name, bucketStatus);
    // Stays "#" when the index cannot place the name, so the item is still listed.
    std::string label = "#";
    if (U_SUCCESS(bucketStatus) && bucket >= 0) {
      label.clear();
      index->getBucket(bucket)->getLabel().toUTF8String(label);
    }
    // The call returns the length the key needs even when the buffer is too small. A key of 300
    // bytes exceeds the first 256, so the buffer grows to 300 and the second call fills it.
    int32_t length = collator->getSortKey(name, key.data(), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
      key.resize(static_cast<std::size_t>(length));
      length = collator->getSortKey(name, key.data(), length);
    }
    // The length is passed explicitly because a sort key is raw bytes that end in a zero byte, not
    // plain text.
    members[label].push_back(
        Entry{std::string(reinterpret_cast<const char*>(key.data()), static_cast<std::size_t>(length)), item});
  }
  std::vector<BWGroupPtr> groups;
  // Walks the labels rather than the map, whose byte order would put "#" before "A" and ignore the
  // locale's order. Labels without members give no section.
  for (const std::string& label : labels) {
    auto found = members.find(label);
    if (found == members.end() || found->second.empty()) continue;
    std::vector<Entry>& entries = found->second;
    // std::string compares its bytes as unsigned values, which is the order sort keys are made
    // for. Items with equal keys keep their incoming order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.sortKey < b.sortKey; });
    auto group = std::make_shared<BWGroup>();
    group->setTitle(label);
    std::vector<BWGroup::Child> nodes;
    nodes.reserve(entries.size());
    // Moves the items out; the entries are not read again after this.
    for (Entry& entry : entries) nodes.push_back(std::move(entry.item));
    group->setChildren(std::move(nodes));
    groups.push_back(group);
  }
  return groups;
}

void BWContactLoader::loadAllContactItemsOnCompletion(
    std::function<void(std::optional<std::vector<BWContactItemPtr>>)> completion,
    std::function<void(const BWError&)> error) {
  BWThreadUtils::backAsyncRun([completion = std::move(completion), error = std::move(error)] {
    std::optional<BWError> failure;
    std::optional<std::vector<BWContactItemPtr>> items = allContactItems(&failure);
    if (failure) {
      // The error goes to the main queue, whereas the completion below runs on the background
      // thread. A caller that touches main-thread state in the completion has to switch over
      // itself.
      if (error) BWThreadUtils::mainAsyncRun([error, code = *failure] { error(code); });
      return;
    }
    // An empty book reaches the completion as none, the same as no list, and does not count as an
    // error.
    if (items && items->empty()) items.reset();
    if (completion) completion(std::move(items));
  });
}

void BWContactLoader::loadGroupsOnCompletion(
    std::function<void(std::optional<std::vector<BWGroupPtr>>)> completion,
    std::function<void(const BWError&)> error) {
  loadAllContactItemsOnCompletion(
      [completion = std::move(completion)](std::optional<std::vector<BWContactItemPtr>> items) {
        std::optional<std::vector<BWGroupPtr>> groups;
        // Runs on the background thread that loaded the items, so collating a long list does not
        // block the main queue. Only the finished sections are posted there, and with an empty
        // book the completion gets none.
        if (items) groups = groupsOfItems(std::move(*items));
        if (completion) {
          BWThreadUtils::mainAsyncRun([completion, groups] { completion(groups); });
        }
      },
      std::move(error));
}

std::optional<BWAddressBook> BWContactLoader::addressBookFromRecordId(int32_t recordId) {
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!book) return std::nullopt;
  std::optional<contacts::Person> person = book->person(recordId);
  if (!person) return std::nullopt;
  BWAddressBook card = addressBookFromCard(person->card);
  // The record id and the photo are set here because they come from the book; addressBookFromCard
  // sees only the card and also works for one that is not stored.
  card.recordID = recordId;
  card.thumbnailData = book->photo(recordId);
  return card;
}

BWAddressBook BWContactLoader::addressBookFromCard(const contacts::VCard& v) {
  BWAddressBook card;
  card.personName.fullName = v.compositeName();
  // Turns an empty part into none, so that a missing value and an empty one look the same to the
  // reader of the card.
  auto present = [](const std::string& text) -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return text;
  };
  if (v.name) {
    // The parts follow the order of the vCard N property: family name, given name, middle name,
    // prefix.
    card.personName.lastName = present((*v.name)[0]);
    card.personName.firstName = present((*v.name)[1]);
    card.personName.middleName = present((*v.name)[2]);
    card.personName.prefix = present((*v.name)[3]);
  }
  card.nickname = v.nickname;
  card.tels = telephonesFromPerson(v);
  for (const contacts::VCardValue& email : v.emails) {
    card.emails.emplace_back(contacts::emailLabelCode(email), email.value);
  }
  for (const contacts::VCardValue& address : v.addresses) {
    BWAddress postal;
    // The parts follow the vCard ADR property, whose first two, post office box and extended
    // address, are not carried over. For ";;1 Main St;Springfield;;;" part 2 gives the street,
    // part 3 the locality, and the region, postal code and country become none.
    postal.streetAddress = present(address.parts[2]);
    postal.locality = present(address.parts[3]);
    postal.region = present(address.parts[4]);
    postal.postalCode = present(address.parts[5]);
    postal.countryName = present(address.parts[6]);
    card.addresses.emplace_back(contacts::addressLabelCode(address), postal);
  }
  return card;
}

bool BWContactLoader::importReceivedItem(BWReceivedItem& item) {
  // Either sign is enough: the contact content type or the extension "vcf". Anything else is
  // refused before the book is opened.
  if (item.contentType() != sdk::content::CONTENT_TYPE_CONTACT &&
      BWPathExtension(item.filePath()) != "vcf") {
    return false;
  }
  const std::string storedPath = item.filePath();
  if (storedPath.empty()) return false;
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!book) return false;
  // Reading needs the absolute path, while the removal below is given the path as stored.
  std::optional<Imported> imported = importFile(*book, BWUtils::absolutePath(storedPath));
  if (!imported) return false;
  // The received file goes only once every card is in the book; when it cannot be
  // removed, the cards this import added go again and the file stays for a retry.
  std::error_code error;
  if (!BWFileManager::defaultManager().removeItemAtPathError(storedPath, &error)) {
    LogMgr::warn(kTag, "received contact %s cannot be removed (%s): import undone",
                     storedPath.c_str(), error.message().c_str());
    // Takes back only the people in added. Someone in ids who was in the book before this import
    // is left alone.
    book->removeImported(imported->added);
    return false;
  }
  // The file is gone by now, but the contact lives on in the book, so the item still counts as
  // existing.
  if (item.getContentItemPtr()) item.getContentItemPtr()->setExist(true);
  // From here on the item's path is a record id such as "17", no longer a file path;
  // batchImportContacts looks the contact up by it.
  item.setImportedFilePath(std::to_string(imported->ids.front()));
  item.setImported(true);
  // A failed update is only logged and the import still counts, because the file has already been
  // removed and the cards are in the book.
  if (!BWReceivedContentAgent().update(item)) {
    LogMgr::warn(kTag, "the row of the imported contact %s was not updated",
                     storedPath.c_str());
  }
  return true;
}

BWContactItemPtr BWContactLoader::contactItemBySingleVCardFilePath(const std::string& absolutePath) {
  std::shared_ptr<contacts::AddressBook> book = createAddressBookRef();
  if (!book) return nullptr;
  // Imports all cards of the file though only the first person is returned. The file itself stays
  // where it is, and nothing is undone if that person cannot be read afterwards.
  std::optional<Imported> imported = importFile(*book, absolutePath);
  if (!imported) return nullptr;
  std::optional<contacts::Person> first = book->person(imported->ids.front());
  return first ? contactItemFromPerson(*first) : nullptr;
}

void BWContactLoader::batchImportContacts(
    std::vector<BWRecordPtr> records,
    std::function<void(int32_t remaining, std::optional<std::string> name)> progress) {
  BWThreadUtils::backAsyncRun([records = std::move(records), progress = std::move(progress)] {
    // Captures by reference, which holds because it is called only inside this task. The block
    // posted to the main queue runs later, so it takes its own copies.
    auto report = [&](int32_t remaining, std::optional<std::string> name) {
      if (progress) BWThreadUtils::mainAsyncRun([progress, remaining, name] { progress(remaining, name); });
    };
    if (!createAddressBookRef()) {
      // A report of 0 marks the end, so the caller is told even when no record could be tried.
      report(0, std::nullopt);
      return;
    }
    int32_t remaining = static_cast<int32_t>(records.size());
    for (const BWRecordPtr& record : records) {
      // The count includes the current record, and skipped records lower it without a report.
      // Three records that all import give 3, 2, 1 and then 0; if the second is skipped, the
      // reports are 3, 1 and 0.
      const int32_t now = remaining--;
      if (!record || !record->receivedItem()) continue;
      BWReceivedItem& item = *record->receivedItem();
      // A record imported earlier is passed over, since its path already holds a record id instead
      // of a file.
      if (item.imported() || !importReceivedItem(item)) continue;
      // Works only after the import, which has replaced the path with the first person's record
      // id.
      BWContactItemPtr first = contactItemByContentId(item.filePath());
      report(now, first ? first->name() : std::nullopt);
    }
    report(0, std::nullopt);
  });
}

void BWContactLoader::installItemSources() {
  // Starts from the sources now installed, so that replacing these four entries leaves the others
  // in place.
  BWContentItemUtils::Sources sources = BWContentItemUtils::sources();
  sources.contact = [](const std::string& contentId) -> BWContentItemPtr {
    return contactItemByContentId(contentId);
  };
  sources.vcardData = [](const std::string& contentId) { return vcardDataByContentId(contentId); };
  sources.contactThumbnail = [](int32_t recordId) { return thumbnailForRecordId(recordId); };
  // Takes a key that BWContactExporter gave out for a merged file, not a record id, and so never
  // opens the address book.
  sources.batchVcardFile = [](const std::string& contentId) {
    return BWContactExporter::defaultInstance().vcardFileByNetworkContactId(contentId);
  };
  BWContentItemUtils::setSources(std::move(sources));
}
